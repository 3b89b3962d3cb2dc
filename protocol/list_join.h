#pragma once
// Building the list payloads of "RL", "ML" and "RM": cells joined by #3 make a row, rows
// joined by #13 make the payload. The lists' decoders read them back; a row's last cell,
// when empty, does not come back, and an empty row is skipped.

#include <string>
#include <vector>

std::string JoinCells(const std::vector<std::string>& cells);
std::string JoinRows(const std::vector<std::string>& rows);
