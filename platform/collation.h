#pragma once
// Locale-aware order of Big5 texts, for the lists that keep their rows sorted.

#include <functional>
#include <string>
#include <vector>

// True when a comes before b in the current locale (Traditional Chinese where the locale
// is plain C, which orders by code point, no locale's order at all).
std::function<bool(const std::string& a, const std::string& b)> LocaleOrder();

// The same order for a whole list at once: the indices of `captions` in order, equal ones
// in their given order. Each caption is converted and given its collation key once.
std::function<std::vector<std::size_t>(const std::vector<const std::string*>& captions)>
LocaleArrange();
