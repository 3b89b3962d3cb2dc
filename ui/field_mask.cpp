#include "ui/field_mask.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FieldMask::FieldMask(const std::string& mask) {
  // The format part ends at the first unescaped ';'; after it come the keep-separators flag
  // (our fields always keep them) and the blank character.
  std::size_t i = 0;
  if (i < mask.size() && mask[i] == '!') {
    fitRight = true;
    ++i;
  }
  for (; i < mask.size() && mask[i] != ';'; ++i) {
    char c = mask[i];
    if (c == '\\' && i + 1 < mask.size()) {
      places += mask[++i];
      isSlot += '0';
    } else {
      places += c;
      isSlot += (c == '9' || c == '0') ? '1' : '0';
    }
  }
  std::size_t second = mask.find(';', i + 1);
  if (second != std::string::npos && second + 1 < mask.size()) blank = mask[second + 1];
}

std::string FieldMask::Empty() const { return Fit(std::string()); }

std::string FieldMask::Fit(const std::string& text) const {
  std::string out;
  std::size_t in = 0;
  std::size_t i = 0;
  while (i < size()) {
    if (!slot(i)) {
      out += places[i++];
      continue;
    }
    std::size_t end = i;
    while (end < size() && slot(end)) ++end;
    const std::size_t width = end - i;
    // The part of the text for these places runs to the separator that follows them.
    std::string part;
    std::size_t sep = end < size() ? text.find(places[end], in) : std::string::npos;
    if (in < text.size()) part = text.substr(in, sep == std::string::npos ? sep : sep - in);
    in = sep == std::string::npos ? text.size() : sep + 1;
    if (part.size() > width)
      part = fitRight ? part.substr(part.size() - width) : part.substr(0, width);
    const std::string pad(width - part.size(), ' ');
    if (fitRight)
      part.insert(0, pad);
    else
      part += pad;
    for (char& c : part)
      if (!IsDigit(c)) c = ' ';
    out += part;
    i = end;
  }
  return out;
}

std::optional<std::size_t> FieldMask::FirstUnfilledRequired(const std::string& fieldText) const {
  for (std::size_t i = 0; i < size(); ++i)
    if (required(i) && (i >= fieldText.size() || !IsDigit(fieldText[i]))) return i;
  return std::nullopt;
}
