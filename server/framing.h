#pragma once
// Cutting what a client sends into messages. Clients end nothing: each send is meant to
// arrive as one read. Two sends can still arrive glued in one read; every code has a known
// field count, so a read with more fields than its code takes, whose last expected field
// ends with a known code, is split there.

#include <string>
#include <vector>

#include "net/codec.h"

struct ClientMessages {
  std::vector<ComType> messages;  // complete messages, in order of arrival
  // A trailing message that still lacks fields (its code known): its bytes, to be joined
  // with the next read. Empty when nothing waits.
  std::string incomplete;
  int dropped = 0;  // pieces thrown away: unknown codes, wrong field counts
  // The last message ends where the bytes end: its last field may still be on its way.
  bool lastMayContinue = false;
};

// The field counts a code takes, field 0 included; empty for an unknown code.
std::vector<std::size_t> FieldCountsOf(const std::string& code);

ClientMessages CutClientMessages(const std::string& bytes);
