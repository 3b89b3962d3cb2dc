#pragma once
// How member codes and room passwords compare on both sides: ASCII letters fold, Big5
// characters stay as they are, and control bytes around a stored password do not count.

#include <string>

// Upper-cases ASCII letters only; every other byte stays, the second byte of a Big5
// character included (it can lie in a..z).
std::string AsciiUpper(std::string text);

// Removes leading and trailing bytes below 33.
std::string TrimControls(const std::string& text);
