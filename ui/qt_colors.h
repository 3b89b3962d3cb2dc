/*
 * Converts packed colours, red in the low byte, green next, blue in bits 16 to 23, to QColor and
 * back.
 */
#pragma once
// Colour values (ui/colors.h) to and from Qt's colours.

#include <QColor>

#include "ui/colors.h"

// Bits 24 and up are ignored.
inline QColor ToQColor(ColorRef c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

inline ColorRef FromQColor(const QColor& c) {
  return static_cast<ColorRef>(c.red()) | static_cast<ColorRef>(c.green()) << 8 |
         static_cast<ColorRef>(c.blue()) << 16;
}
