#pragma once
// Colour values as the client keeps and sends them: 24 bits, red in the lowest byte
// (0x00BBGGRR), with the platform's names for the standard ones.

#include <cstdint>

using TColor = std::uint32_t;
using ColorRef = TColor;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clGray = 0x00808080;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clYellow = 0x0000FFFF;
inline constexpr TColor clBlue = 0x00FF0000;
