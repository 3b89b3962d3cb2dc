#pragma once
// Whether a chat line addresses the member. Texts are Big5: a double-byte character is one
// character, so its second byte never starts or ends a match even where it looks like an
// ASCII letter. ASCII letters compare without case.
//
// - The line begins with the member's code and a colon (what a click in the member list
//   writes), ASCII or full-width.
// - The code stands as a word of its own, when it has at least 4 characters and is no word
//   that a programmers' room uses all day ("java", "null"): shorter or common codes would
//   flag every other line.
// - The member's name stands as a word of its own. Where the name begins or ends with a Big5
//   character, that side must be a Big5 punctuation mark or symbol, an ASCII character that
//   is no letter, or the line's end: Chinese has no spaces, so a name inside a longer run of
//   characters is part of another word.

#include <string>

struct Addressee {
  std::string code;  // the member code, as typed at sign-in
  std::string name;  // the member's name from the member list; empty when not known
};

bool Mentions(const std::string& text, const Addressee& member);
