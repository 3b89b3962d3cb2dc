/*
 * Reads and writes single keys of an INI-style file, Natterly.INI, in the application folder.
 * Section and key names match regardless of ASCII letter case, and values are trimmed of spaces
 * and tabs. A write reads the whole file and replaces the key's line or adds it to its section,
 * appending the section if it is missing. Each line keeps its own ending, and the result is put in
 * place through a temporary file and a rename.
 */
#include "app/settings.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/session.h"

namespace {

// Only a to z are folded, so "host" matches "HOST", but bytes outside ASCII must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  // For example, "  a b \t" gives "a b"; a string of only blanks gives "".
  return s.substr(b, e - b + 1);
}

// A line without its end (LF, or CR LF).
struct Line {
  std::string text;
  std::string end;
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = content.substr(pos);
      pos = content.size();
    } else {
      l.text = content.substr(pos, nl - pos);
      l.end = "\n";
      pos = nl + 1;
    }
    // A CR counts as part of the ending only right before the LF or at the end of the content:
    // "a\r\nb" gives {"a", "\r\n"} and {"b", ""}, and content ending in LF yields no empty last
    // line.
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.end = "\r" + l.end;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

// The section name of a "[NAME]" line, or false.
bool SectionOf(const std::string& text, std::string& name) {
  std::string t = Trim(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  // "[ NATTERLY ]" gives "NATTERLY"; "[]" is a section with an empty name.
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

// The key of a "KEY=value" line (value through `value`), or false.
bool KeyOf(const std::string& text, std::string& key, std::string* value) {
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  std::string k = Trim(text.substr(0, eq));
  // A key starting with ; or # marks a comment line even if it holds "=".
  if (k.empty() || k[0] == ';' || k[0] == '#') return false;
  key = k;
  if (value) *value = Trim(text.substr(eq + 1));
  return true;
}

bool ReadWhole(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  content = ss.str();
  return true;
}

}  // namespace

std::string SettingsPath() { return AppDir + "Natterly.INI"; }

std::string ReadSetting(const std::string& section, const std::string& key) {
  return ReadSettingFile(SettingsPath(), section, key);
}

void WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  WriteSettingFile(SettingsPath(), section, key, value);
}

std::string ReadSettingFile(const std::string& path, const std::string& section,
                            const std::string& key) {
  std::string content;
  // A missing or unreadable file reads like an absent key: empty.
  if (!ReadWhole(path, content)) return {};
  bool inSection = false;
  std::string name, k, v;
  for (const Line& l : SplitLines(content)) {
    if (SectionOf(l.text, name)) {
      // Every header resets the match, so a section named twice is searched in both parts, and the
      // first matching key wins.
      inSection = SameName(name, section);
    } else if (inSection && KeyOf(l.text, k, &v) && SameName(k, key)) {
      // Values longer than kMaxSettingValue are cut to that length, never refused.
      if (v.size() > kMaxSettingValue) v.resize(kMaxSettingValue);
      return v;
    }
  }
  return {};
}

void WriteSettingFile(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value) {
  // A read-only settings file refuses the write, as it would be refused in place.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return;
  std::string content;
  // If the file cannot be read, content stays empty, and the write creates the section and key
  // from scratch.
  ReadWhole(path, content);
  std::vector<Line> lines = SplitLines(content);
  // New lines take the ending the file already uses.
  std::string eol = "\r\n";
  for (const Line& l : lines)
    if (!l.end.empty()) {
      eol = l.end;
      break;
    }
  const std::string entry = key + "=" + value;

  bool inSection = false, done = false;
  std::size_t sectionEnd = lines.size();  // after the last non-blank line of the section
  bool found = false;
  std::string name, k;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (SectionOf(lines[i].text, name)) {
      // The next header ends the search, so a key in a later repeat of the same section is never
      // replaced.
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) {
        found = true;
        sectionEnd = i + 1;
      }
    } else if (inSection) {
      if (KeyOf(lines[i].text, k, nullptr) && SameName(k, key)) {
        // Only the text changes, so the line keeps its own ending.
        lines[i].text = entry;
        done = true;
      } else if (!Trim(lines[i].text).empty()) {
        sectionEnd = i + 1;
      }
    }
  }
  if (!done) {
    // The old last line gains an ending, so the new lines do not join onto it.
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
    if (found) {
      // With "[NATTERLY]", "HOST=a", "" and "[X]", writing PORT gives sectionEnd 2, so PORT lands
      // after HOST and before the blank line.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), Line{entry, eol});
    } else {
      lines.push_back(Line{"[" + section + "]", eol});
      lines.push_back(Line{entry, eol});
    }
  }

  std::string out;
  for (const Line& l : lines) out += l.text + l.end;
  // Write beside the file, then rename: a crash never leaves a torn settings file.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return;
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    f.flush();
    if (!f) {
      f.close();
      std::remove(tmp.c_str());
      return;
    }
  }
  // If the rename fails, the old file stays as it was and the temporary copy is removed.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}
