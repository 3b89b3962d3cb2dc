#include "room/mentions.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The byte offsets at which characters begin; a lead byte takes its next byte with it.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    starts.push_back(i);
    if (IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  }
  return starts;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDoubleByte(const std::string& text, std::size_t at) {
  return IsLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size();
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character that continues an ASCII word: a letter, digit or "_".
bool IsWordCharacter(const std::string& text, std::size_t at) {
  const char c = text[at];
  return !IsDoubleByte(text, at) && (IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_');
}

// What may stand beside a Big5 character of a name: a Big5 punctuation mark or symbol
// (A140 to A3BF) or an ASCII character that is no letter.
bool SeparatesBig5(const std::string& text, std::size_t at) {
  if (IsDoubleByte(text, at)) {
    const unsigned code =
        static_cast<unsigned char>(text[at]) << 8 | static_cast<unsigned char>(text[at + 1]);
    return code >= 0xA140 && code <= 0xA3BF;
  }
  const auto c = static_cast<unsigned char>(text[at]);
  return c < 0x80 && !IsAsciiLetter(static_cast<char>(c));
}

// The word's characters at `at`, ASCII letters without case; the byte count matched, or 0.
std::size_t MatchAt(const std::string& text, std::size_t at, const std::string& word) {
  if (word.empty() || at + word.size() > text.size()) return 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (IsDoubleByte(word, k)) {
      // A lead byte meets a lead byte, so text and word run in step, character by character.
      if (text.compare(at + k, 2, word, k, 2) != 0) return 0;
      ++k;
    } else if (AsciiLower(text[at + k]) != AsciiLower(word[k])) {
      return 0;
    }
  }
  return word.size();
}

// Whether the character at `neighbour` lets a word whose edge character is at `edge` (of
// `word`) stand on its own there.
bool EdgeStands(const std::string& word, std::size_t edge, const std::string& text,
                std::size_t neighbour) {
  if (IsDoubleByte(word, edge)) return SeparatesBig5(text, neighbour);
  if (IsWordCharacter(word, edge)) return !IsWordCharacter(text, neighbour);
  return true;
}

// Whether `word` stands on its own somewhere in the text, starting on a character.
bool StandsAlone(const std::string& text, const std::vector<std::size_t>& starts,
                 const std::string& word) {
  if (word.empty()) return false;
  const std::vector<std::size_t> wordStarts = CharacterStarts(word);
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t at = starts[n];
    const std::size_t length = MatchAt(text, at, word);
    if (length == 0) continue;
    const std::size_t end = at + length;
    const auto next = std::lower_bound(starts.begin(), starts.end(), end);
    if (end < text.size() && (next == starts.end() || *next != end)) continue;  // mid-character
    if (n > 0 && !EdgeStands(word, wordStarts.front(), text, starts[n - 1])) continue;
    if (end < text.size() && !EdgeStands(word, wordStarts.back(), text, end)) continue;
    return true;
  }
  return false;
}

// Codes that are everyday words where members talk about programs.
constexpr std::string_view kCommonWords[] = {
    "auto",   "bash",   "bool",  "break", "byte", "case", "char",   "class",  "code",
    "const",  "data",   "debug", "echo",  "else", "enum", "error",  "exit",   "false",
    "float",  "func",   "html",  "http",  "init", "java", "json",   "kotlin", "linux",
    "list",   "long",   "loop",  "main",  "make", "node", "null",   "perl",   "print",
    "python", "return", "root",  "ruby",  "rust", "self", "static", "string", "struct",
    "swift",  "test",   "this",  "true",  "type", "user", "void",   "while",  "yaml"};

bool IsCommonWord(const std::string& code) {
  std::string lower;
  for (char c : code) lower += AsciiLower(c);
  return std::find(std::begin(kCommonWords), std::end(kCommonWords), lower) !=
         std::end(kCommonWords);
}

bool StartsWithCodeAndColon(const std::string& text, const std::string& code) {
  const std::size_t length = MatchAt(text, 0, code);
  if (length == 0) return false;
  const std::string_view rest = std::string_view(text).substr(length);
  return rest.starts_with(':') || rest.starts_with("\xa1\x47");  // "：" in Big5
}

}  // namespace

bool Mentions(const std::string& text, const Addressee& member) {
  if (text.empty()) return false;
  const std::string& code = member.code;
  if (!code.empty() && StartsWithCodeAndColon(text, code)) return true;
  const std::vector<std::size_t> starts = CharacterStarts(text);
  if (CharacterStarts(code).size() >= 4 && !IsCommonWord(code) && StandsAlone(text, starts, code))
    return true;
  return StandsAlone(text, starts, member.name);
}
