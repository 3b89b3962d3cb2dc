#pragma once
// Cutting what a client sends into messages. Clients end nothing: each send is meant to
// arrive as one read. Two sends can still arrive glued in one read; every code has a known
// field count, so a read with more fields than its code takes, whose last expected field
// ends with a known code, is split there.
//
// One pass over the bytes: a read of many glued messages costs no more than its size, and
// at most `maxMessages` come out of one cut.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"

struct CutRules {
  // Before login only "LI" is of any use: a cut takes that one message, and whatever else
  // the read holds is dropped uncut.
  bool signedIn = true;
  // Messages taken from one cut; what follows them is left uncut for the next.
  std::size_t maxMessages = 256;
  // Bytes just before these that formed no message: a run of such bytes goes on across reads.
  std::size_t junkBefore = 0;
};

struct ClientMessages {
  std::vector<ComType> messages;  // complete messages, in order of arrival
  // A trailing message that still lacks fields (its code known): its bytes, to be joined
  // with the next read. Empty when nothing waits.
  std::string incomplete;
  // How many bytes at the end were left uncut because `maxMessages` were taken: to be cut as
  // they stand once those messages were handled. 0 otherwise.
  std::size_t uncut = 0;
  int dropped = 0;  // pieces thrown away: unknown codes, wrong field counts
  // The last message ends where the bytes end: its last field may still be on its way.
  bool lastMayContinue = false;
  // Bytes that formed no message, in a row: the run at the end (`junkBefore` included when
  // no message broke it), and the longest run anywhere.
  std::size_t junkRun = 0;
  std::size_t longestJunkRun = 0;
};

// The field counts a code takes, field 0 included; empty for an unknown code.
std::vector<std::size_t> FieldCountsOf(const std::string& code);

ClientMessages CutClientMessages(std::string_view bytes, const CutRules& rules = {});
