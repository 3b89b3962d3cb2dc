/*
 * FromSlot cuts a slot's text at each kFieldSep into fields. Reads past the end return a shared
 * empty string. DecimalOrZero parses scores and ranks strictly, falling back to 0.
 */
#include "net/message.h"

#include <charconv>

namespace {

const std::string kNotSent;

}  // namespace

int DecimalOrZero(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // One leading '+' is skipped because from_chars rejects it. Nothing after it, or a second '+',
  // gives 0. A '-' passes on to from_chars.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || *begin == '+') return 0;
  int value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  // Trailing text or overflow gives 0: "12x" gives 0.
  return ec == std::errc() && stop == end ? value : 0;
}

Message Message::FromSlot(const std::string& slot) {
  ComType fields;
  std::size_t start = 0;
  // Each separator closes one field, so two separators give two fields even when the second is
  // empty.
  for (std::size_t sep; (sep = slot.find(kFieldSep, start)) != std::string::npos; start = sep + 1)
    fields.emplace_back(slot, start, sep - start);
  // A slot ends in #2; should anything follow the last one, it is kept as a field too.
  if (start < slot.size()) fields.emplace_back(slot, start, std::string::npos);
  return Message(std::move(fields));
}

const std::string& Message::field(std::size_t i) const {
  // A static empty string, so the reference returned stays valid.
  return i < fields_.size() ? fields_[i] : kNotSent;
}

int Message::score() const { return DecimalOrZero(field(2)); }

int Message::rank() const { return DecimalOrZero(field(3)); }
