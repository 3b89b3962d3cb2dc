#pragma once
// Whether a chat line addresses the member: the line begins with the member's code and a
// colon (what a click in the member list writes), or holds the code as a word of its own
// (ASCII letters compared without case), or holds the member's name. Texts are Big5: a
// double-byte character is one character, so its second byte never starts or ends a match
// even where it looks like an ASCII letter.

#include <string>

struct Addressee {
  std::string code;  // the member code, as typed at sign-in
  std::string name;  // the member's name from the member list; empty when not known
};

bool Mentions(const std::string& text, const Addressee& member);
