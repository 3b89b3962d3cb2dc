/*
 * Joins list cells and rows with the protocol's cell and row separators.
 */
#include "protocol/list_join.h"

#include "protocol/codec.h"

namespace {

std::string JoinWith(const std::vector<std::string>& parts, char separator) {
  // One separator between each pair: {"a","bc"} reserves 1 + 1 + 2 = 4 bytes for "a#3bc"; an empty
  // list gives an empty string.
  std::size_t size = parts.empty() ? 0 : parts.size() - 1;
  for (const std::string& part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += separator;
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::string JoinCells(const std::vector<std::string>& cells) { return JoinWith(cells, kCellSep); }

std::string JoinRows(const std::vector<std::string>& rows) { return JoinWith(rows, kRowSep); }
