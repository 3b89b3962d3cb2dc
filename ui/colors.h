#pragma once
// Colour values as the client keeps and sends them: 24 bits, red in the lowest byte
// (0x00BBGGRR), with names for the standard ones.

#include <cstdint>

using ColorRef = std::uint32_t;

namespace color {
inline constexpr ColorRef kBlack = 0x00000000;
inline constexpr ColorRef kGray = 0x00808080;
inline constexpr ColorRef kWhite = 0x00FFFFFF;
inline constexpr ColorRef kYellow = 0x0000FFFF;
inline constexpr ColorRef kBlue = 0x00FF0000;
}  // namespace color
