/*
 * Chooses a row's text colour and whether text sits on a solid block: a drawn selection comes
 * first, otherwise the list kind decides, and message rows take their colour from the FC cell,
 * read as a signed 32-bit decimal.
 */
#include "ui/row_looks.h"

#include <charconv>

namespace {
// A whole decimal integer of 32 bits, with an optional sign: what a number in FC may be.
bool ReadDecimal(const std::string& text, std::int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars rejects a leading '+', so it is skipped here; "+" alone or empty text fails.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  const auto [end, error] = std::from_chars(first, last, value, 10);
  // Trailing characters or an out-of-range value fail, so "12a" is refused.
  return error == std::errc() && end == last;
}
}  // namespace

ColorRef MessageTextColor(const std::string& fc, const std::string& bc) {
  if ((fc.empty() && bc.empty()) || fc == bc) return color::kBlack;
  std::int32_t value = 0;
  if (!ReadDecimal(fc, value)) return color::kWhite;
  // A negative FC keeps its low 24 bits: -1 becomes 0x00FFFFFF.
  return static_cast<ColorRef>(value) & 0x00FFFFFF;
}

RowLook LookOfRow(ListKind kind, bool selected, bool listHasFocus, const std::string& fc,
                  const std::string& bc) {
  const bool drawnSelected = selected && (kind == ListKind::LobbyList || listHasFocus);
  if (drawnSelected) return {color::kYellow, true};
  switch (kind) {
    case ListKind::LobbyList:
      return {color::kBlue, false};
    case ListKind::RoomMembers:
      return {color::kBlack, false};
    case ListKind::MessageList:
      return {MessageTextColor(fc, bc), false};
  }
  return {color::kBlack, false};
}
