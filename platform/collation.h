#pragma once
// Locale-aware order of Big5 texts, for the lists that keep their rows sorted.

#include <functional>
#include <string>

// True when a comes before b in the current locale (Traditional Chinese where the locale
// is plain C, which orders by code point, no locale's order at all).
std::function<bool(const std::string& a, const std::string& b)> LocaleOrder();
