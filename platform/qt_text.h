#pragma once
// Big5 bytes to and from Qt strings, for showing cells and reading edit boxes.

#include <QString>
#include <string>

#include "protocol/big5.h"

inline QString FromBig5(const std::string& big5) {
  return QString::fromStdString(Big5ToUtf8(big5));
}

inline std::string ToBig5(const QString& text) { return Utf8ToBig5(text.toStdString()); }
