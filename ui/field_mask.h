#pragma once
// The layout of a masked field (a date or a time) and its fitting rules, without Qt.

#include <cstddef>
#include <optional>
#include <string>

// A masked field's layout, read from a mask such as "!9999/99/99;1;_": "9" an optional digit,
// "0" a required digit, a backslash makes the next character a separator, any other
// character is a separator kept in the text. A leading "!" fits parts to the right.
struct FieldMask {
  std::string places;  // per place: '9', '0' or the separator itself
  std::string isSlot;  // per place: '1' where a digit goes
  bool fitRight = false;
  char blank = '_';  // shown for an unfilled place; the text reads it as a space

  explicit FieldMask(const std::string& mask);
  std::size_t size() const { return places.size(); }
  bool slot(std::size_t i) const { return isSlot[i] == '1'; }
  bool required(std::size_t i) const { return slot(i) && places[i] == '0'; }
  // The text of the field with nothing filled in ("    /  /  ").
  std::string Empty() const;
  // The text the field holds after `text` is put into it: each part between separators
  // is padded with blanks or cut to its place, on the right-hand side with "!"; a
  // character that is not a digit leaves its place blank.
  std::string Fit(const std::string& text) const;
  // The first required place left blank in a field text, if any.
  std::optional<std::size_t> FirstUnfilledRequired(const std::string& fieldText) const;
};
