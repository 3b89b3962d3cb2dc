#pragma once
// A list payload ("RL", "ML", "RM") cut back into rows of cells, for checking what the
// server sent; empty rows are skipped.

#include <string>
#include <vector>

#include "protocol/codec.h"

using Rows = std::vector<std::vector<std::string>>;

inline Rows Decode(const std::string& payload) {
  Rows rows;
  int p = 1;
  std::string row;
  while (NextToken(payload, kRowSep, p, row)) {
    if (row.empty()) continue;
    std::vector<std::string> cells;
    int q = 1;
    std::string cell;
    while (NextToken(row, kCellSep, q, cell)) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}
