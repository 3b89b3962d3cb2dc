#include "room/mentions.h"

#include <cstddef>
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

// A character that continues a member code: an ASCII letter, digit or "_". A Big5
// character is none.
bool IsCodeCharacter(const std::string& text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (IsLead(c) && at + 1 < text.size()) return false;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool SameIgnoringAsciiCase(const std::string& text, std::size_t at, const std::string& word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (AsciiLower(text[at + k]) != AsciiLower(word[k])) return false;
  return true;
}

}  // namespace

bool Mentions(const std::string& text, const Addressee& member) {
  if (text.empty()) return false;
  const std::string& code = member.code;
  if (!code.empty() && text.compare(0, code.size() + 1, code + ":") == 0) return true;
  const std::vector<std::size_t> starts = CharacterStarts(text);
  std::vector<bool> isStart(text.size() + 1, false);
  for (std::size_t s : starts) isStart[s] = true;
  isStart[text.size()] = true;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t at = starts[n];
    if (!code.empty() && SameIgnoringAsciiCase(text, at, code)) {
      const std::size_t end = at + code.size();
      const bool wordBefore = n > 0 && IsCodeCharacter(text, starts[n - 1]);
      const bool wordAfter = end < text.size() && isStart[end] && IsCodeCharacter(text, end);
      if (isStart[end] && !wordBefore && !wordAfter) return true;
    }
    if (!member.name.empty() && text.compare(at, member.name.size(), member.name) == 0 &&
        isStart[at + member.name.size()])
      return true;
  }
  return false;
}
