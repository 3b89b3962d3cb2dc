/*
 * The room permission rules as plain checks on score, rank and member codes.
 */
#include "protocol/room_rights.h"

bool MayCreateRoom(long long score, long long rank) { return score > 24 || rank > 1; }

bool MayChangeRoom(long long rank, std::string_view member, std::string_view initiator) {
  return rank >= 3 || SameIgnoringAsciiCase(member, initiator);
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Each byte folds on its own, so both bytes of a Big5 character are compared folded alike.
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}
