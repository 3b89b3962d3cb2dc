// Whatever a client sends, in reads split anywhere, cut the way a session cuts them (the
// unfinished rest carried into the next read, and a last message that may continue held
// back unless the client paused): every message has a known code and one of its field
// counts, no field holds a record end, a held message is exactly the bytes that ended the
// read, and what is carried over is one message of a known code, never more than the bytes
// that came in.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/framing.h"

namespace {

void CheckMessage(const ComType& m) {
  FUZZ_CHECK(!m.empty());
  const std::vector<std::size_t> counts = FieldCountsOf(m[0]);
  FUZZ_CHECK(!counts.empty());
  FUZZ_CHECK(std::find(counts.begin(), counts.end(), m.size()) != counts.end());
  for (const std::string& field : m) FUZZ_CHECK(field.find(kRecordEnd) == std::string::npos);
}

// One send of a well-formed message, alone in its read, comes out as itself.
void CheckOneSend(FuzzedDataProvider& in) {
  static const char* const kCodes[] = {"LI", "AL", "RE", "RM", "ME", "RO", "CR", "ER", "DR"};
  ComType m{kCodes[in.ConsumeIntegralInRange(0, 8)]};
  const std::vector<std::size_t> counts = FieldCountsOf(m[0]);
  const std::size_t n = counts[in.ConsumeIntegralInRange<std::size_t>(0, counts.size() - 1)];
  while (m.size() < n) {
    std::string field = in.ConsumeRandomLengthString(24);
    std::erase_if(field, [](char c) { return c == kFieldSep || c == kRecordEnd; });
    m.push_back(field);
  }
  const ClientMessages cut = CutClientMessages(JoinOutbound(m));
  FUZZ_CHECK(cut.messages.size() == 1 && cut.messages[0] == m);
  FUZZ_CHECK(cut.incomplete.empty() && cut.dropped == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CheckOneSend(in);
  std::string pending;
  std::size_t received = 0;
  while (in.remaining_bytes() > 0) {
    const std::string read = in.ConsumeRandomLengthString(512);
    received += read.size();
    pending += read;
    const std::string before = pending;
    ClientMessages cut = CutClientMessages(pending);
    for (const ComType& m : cut.messages) CheckMessage(m);
    FUZZ_CHECK(cut.dropped >= 0);

    pending = std::move(cut.incomplete);
    bool held = false;
    if (cut.lastMayContinue) {
      FUZZ_CHECK(pending.empty() && !cut.messages.empty());
      // Joined again with the next read, it must be the very bytes it was cut from.
      const std::string last = JoinOutbound(cut.messages.back());
      FUZZ_CHECK(before.size() >= last.size() &&
                 before.compare(before.size() - last.size(), last.size(), last) == 0);
      if (!in.ConsumeBool()) {  // no pause: held for its rest
        pending = last;
        held = true;
      }
    }
    FUZZ_CHECK(pending.size() <= before.size());
    FUZZ_CHECK(pending.size() <= received);
    if (!pending.empty()) {
      FUZZ_CHECK(pending.find(kRecordEnd) == std::string::npos);
      ComType f;
      SplitFields(pending, f);
      const std::vector<std::size_t> counts = FieldCountsOf(f[0]);
      FUZZ_CHECK(!counts.empty());
      if (held)
        FUZZ_CHECK(std::find(counts.begin(), counts.end(), f.size()) != counts.end());
      else
        FUZZ_CHECK(f.size() < counts.front());
    }
    // Nothing is made up: a cut never gives more messages than the bytes could hold.
    FUZZ_CHECK(cut.messages.size() <= before.size() / 2);
  }
  return 0;
}
