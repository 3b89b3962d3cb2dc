#include "session/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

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
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

// The key of a "KEY=value" line (value through `value`), or false.
bool KeyOf(const std::string& text, std::string& key, std::string* value) {
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  std::string k = Trim(text.substr(0, eq));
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

std::string Settings::ReadSetting(const std::string& section, const std::string& key) const {
  return ReadSettingFile(Path(), section, key);
}

void Settings::WriteSetting(const std::string& section, const std::string& key,
                            const std::string& value) const {
  WriteSettingFile(Path(), section, key, value);
}

std::string ReadSettingFile(const std::string& path, const std::string& section,
                            const std::string& key) {
  std::string content;
  if (!ReadWhole(path, content)) return {};
  bool inSection = false;
  std::string name, k, v;
  for (const Line& l : SplitLines(content)) {
    if (SectionOf(l.text, name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyOf(l.text, k, &v) && SameName(k, key)) {
      if (v.size() > kMaxSettingValue) v.resize(kMaxSettingValue);
      return v;
    }
  }
  return {};
}

namespace {

// A file marked read-only refuses the write, as it would be refused in place; the
// permission bits decide, so the refusal holds for every account alike.
bool RefusesWrites(const std::string& path, mode_t& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    mode = 0644;
    return false;
  }
  mode = st.st_mode & 07777;
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Writes the whole content to a new file and forces it to disk; false on any failure.
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t off = 0;
  while (ok && off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) off += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace

void WriteSettingFile(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& rawValue) {
  mode_t mode = 0;
  if (RefusesWrites(path, mode)) return;
  // A line break would end the entry early and let the rest pass for lines of its own.
  const std::string value = rawValue.substr(0, rawValue.find_first_of("\r\n"));
  std::string content;
  ReadWhole(path, content);
  std::vector<Line> lines = SplitLines(content);
  // New lines take the ending the file already uses. A lone CR ends no line when the
  // file is read again, so it never ends the lines added.
  std::string eol = "\r\n";
  for (const Line& l : lines)
    if (!l.end.empty() && l.end.back() == '\n') {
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
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) {
        found = true;
        sectionEnd = i + 1;
      }
    } else if (inSection) {
      if (KeyOf(lines[i].text, k, nullptr) && SameName(k, key)) {
        lines[i].text = entry;
        done = true;
      } else if (!Trim(lines[i].text).empty()) {
        sectionEnd = i + 1;
      }
    }
  }
  if (!done) {
    // The last line gains a line end. Reading takes one CR off a line's end, so a lone CR
    // stays in front of the LF: a text such as "[NAME]\r" must not turn into a section.
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
    if (!lines.empty() && lines.back().end == "\r") lines.back().end = "\r\n";
    if (found) {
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
  if (!WriteNewFile(tmp, out, mode)) return;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}
