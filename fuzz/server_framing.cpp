// Whatever a client sends, in reads split anywhere, cut the way a session cuts them (a
// share of messages at a time, the rest cut next; the unfinished rest carried into the next
// read; a last message that may continue held back unless the client paused; before login
// nothing but "LI"): every message has a known code and one of its field counts, no field
// holds a record end, a held message is exactly the bytes that ended the read, what is
// carried over is one message of a known code, never more than the bytes that came in, and
// the bytes that formed no message are counted. Reads may be large: a cut costs its size.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/wire/framing.h"

namespace {

// Where a session closes: a message, or a run of bytes that form none, longer than this.
constexpr std::size_t kMaxMessage = 64 * 1024;
// Reads come in pieces of at most this many bytes (and take no more room to build).
constexpr std::size_t kPiece = 256;
constexpr char kSeparators[] = {kFieldSep, kRecordEnd, '\0'};

void CheckMessage(const ComType& m) {
  FUZZ_CHECK(!m.empty());
  const std::vector<std::size_t> counts = FieldCountsOf(m[0]);
  FUZZ_CHECK(!counts.empty());
  FUZZ_CHECK(std::find(counts.begin(), counts.end(), m.size()) != counts.end());
  for (const std::string& field : m) FUZZ_CHECK(field.find(kRecordEnd) == std::string::npos);
}

std::size_t SizeOf(const ComType& m) {
  std::size_t n = m.size() - 1;
  for (const auto& f : m) n += f.size();
  return n;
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
  FUZZ_CHECK(cut.incomplete.empty() && cut.dropped == 0 && cut.uncut == 0);
  FUZZ_CHECK(cut.junkRun == 0 && cut.longestJunkRun == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CheckOneSend(in);
  CutRules rules;
  rules.signedIn = in.ConsumeBool();
  rules.maxMessages = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  std::string pending;
  std::size_t received = 0;
  bool lackingFields = false;
  while (in.remaining_bytes() > 0) {
    // One read: pieces that had all arrived, taken together up to just over the limit.
    const std::size_t old = pending.size();
    do {
      pending += in.ConsumeRandomLengthString(kPiece);
    } while (pending.size() <= kMaxMessage && in.remaining_bytes() > 0 && in.ConsumeBool());
    const std::string_view added = std::string_view(pending).substr(old);
    received += added.size();
    const bool paused = in.ConsumeBool();
    // A message still lacking fields is cut again only once a field or record may have ended.
    if (lackingFields && added.find_first_of(kSeparators) == std::string_view::npos &&
        pending.size() <= kMaxMessage)
      continue;
    bool closed = false;
    std::size_t from = 0;
    for (;;) {
      const std::string_view before = std::string_view(pending).substr(from);
      ClientMessages cut = CutClientMessages(before, rules);
      for (const ComType& m : cut.messages) CheckMessage(m);
      FUZZ_CHECK(cut.dropped >= 0);
      FUZZ_CHECK(cut.messages.size() <= rules.maxMessages);
      if (!rules.signedIn) {
        FUZZ_CHECK(cut.messages.size() <= 1);
        if (!cut.messages.empty()) FUZZ_CHECK(cut.messages[0][0] == "LI");
      }
      FUZZ_CHECK(cut.junkRun <= cut.longestJunkRun);
      FUZZ_CHECK(cut.longestJunkRun <= rules.junkBefore + before.size());
      std::size_t taken = 0;
      for (const ComType& m : cut.messages) taken += SizeOf(m);
      FUZZ_CHECK(taken + cut.incomplete.size() + cut.uncut <= before.size());
      // Nothing is made up: a cut never gives more messages than the bytes could hold.
      FUZZ_CHECK(cut.messages.size() <= before.size() / 2);
      rules.junkBefore = cut.junkRun;
      if (cut.longestJunkRun > kMaxMessage) closed = true;
      for (const ComType& m : cut.messages) {
        if (SizeOf(m) > kMaxMessage) closed = true;
        // A login went through: what follows is read as from a member.
        if (m[0] == "LI") rules.signedIn = true;
      }
      if (cut.uncut > 0) {
        // Its share taken, the rest is cut as it stands.
        FUZZ_CHECK(cut.messages.size() == rules.maxMessages);
        FUZZ_CHECK(cut.incomplete.empty() && !cut.lastMayContinue);
        FUZZ_CHECK(cut.uncut < before.size());
        if (closed) break;
        from += before.size() - cut.uncut;
        continue;
      }

      std::string next = std::move(cut.incomplete);
      bool held = false;
      if (cut.lastMayContinue) {
        FUZZ_CHECK(next.empty() && !cut.messages.empty());
        // Joined again with the next read, it must be the very bytes it was cut from.
        const std::string last = JoinOutbound(cut.messages.back());
        FUZZ_CHECK(before.size() >= last.size() &&
                   before.compare(before.size() - last.size(), last.size(), last) == 0);
        if (!paused) {  // held for its rest
          next = last;
          held = true;
        }
      }
      FUZZ_CHECK(next.size() <= before.size());
      FUZZ_CHECK(next.size() <= received);
      pending = std::move(next);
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
      lackingFields = !held && pending.find(kFieldSep) != std::string::npos;
      if (pending.size() > kMaxMessage) closed = true;
      break;
    }
    if (closed) {  // the session ends; a new one begins
      pending.clear();
      lackingFields = false;
      rules.junkBefore = 0;
      rules.signedIn = false;
    }
  }
  return 0;
}
