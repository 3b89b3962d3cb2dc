#include "server/wire/framing.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

struct CodeShape {
  std::string_view code;
  std::vector<std::size_t> counts;  // the longer form first
};

const std::vector<CodeShape>& Shapes() {
  static const std::vector<CodeShape> kShapes = {
      {"LI", {4}}, {"AL", {1}}, {"RE", {4, 3}}, {"RM", {2}}, {"ME", {7}},
      {"RO", {1}}, {"CR", {6}}, {"ER", {7, 4}}, {"DR", {3}},
  };
  return kShapes;
}

constexpr std::size_t kMostFields = 7;
constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();

const std::vector<std::size_t>* CountsOf(std::string_view code) {
  for (const auto& s : Shapes())
    if (code == s.code) return &s.counts;
  return nullptr;
}

bool EndsWithKnownCode(std::string_view field) {
  return field.size() >= 2 && CountsOf(field.substr(field.size() - 2)) != nullptr;
}

bool EndsField(char c) { return c == kFieldSep || c == kRecordEnd; }

// Walks the bytes once, front to back. Fields are views into them until a message is taken,
// and no more than one message's fields are looked at ahead, so cutting off a message costs
// its own size, never that of what follows it; a cut that stops at its share of messages
// has looked at little beyond them.
class Cutter {
 public:
  Cutter(std::string_view bytes, const CutRules& rules, ClientMessages& out)
      : bytes_(bytes), rules_(rules), out_(out), carried_(rules.junkBefore) {}

  void Run() {
    std::size_t p = 0;
    for (;;) {
      // Clients send no #4, but one inside a read can only be a boundary: it must never reach
      // a field that is relayed to others, where it would end their record early.
      while (p < bytes_.size() && bytes_[p] == kRecordEnd) ++p;
      if (p == bytes_.size()) break;
      if (out_.messages.size() >= rules_.maxMessages) {
        out_.uncut = bytes_.size() - p;
        return Finish(p);
      }
      if (!rules_.signedIn && (!out_.messages.empty() || !IsLoginAt(p))) {
        ++out_.dropped;
        return Finish(bytes_.size());
      }
      // A code without fields glued to the next one ("ALRE"): the two letters alone.
      if (p + 2 < bytes_.size() && !EndsField(bytes_[p + 2]) && TakesOneField(p)) {
        Take({std::string(bytes_.substr(p, 2))}, p, p + 2);
        p += 2;
        continue;
      }
      const std::size_t headEnd = FieldEnd(p);
      const std::string_view head = bytes_.substr(p, headEnd - p);
      const std::vector<std::size_t>* counts = CountsOf(head);
      if (!counts) {
        ++out_.dropped;
        p = RecordEnd(headEnd);
        continue;
      }
      LookAhead(headEnd);
      const std::size_t fields = aheadCount_ < kMostFields || recordEnds_ ? aheadCount_ + 1 : kMany;
      if (std::find(counts->begin(), counts->end(), fields) != counts->end()) {
        ComType m{std::string(head)};
        for (std::size_t i = 0; i < aheadCount_; ++i) m.emplace_back(ahead_[i]);
        const std::size_t end = aheadCount_ ? EndOf(ahead_[aheadCount_ - 1]) : headEnd;
        Take(std::move(m), p, end);
        out_.lastMayContinue = end == bytes_.size();
        p = end;
        continue;
      }
      bool split = false;
      for (std::size_t n : *counts) {
        if (n < 2 || fields <= n || !EndsWithKnownCode(ahead_[n - 2])) continue;
        const std::string_view cutField = ahead_[n - 2];
        ComType m{std::string(head)};
        m.reserve(n);
        for (std::size_t i = 0; i + 2 < n; ++i) m.emplace_back(ahead_[i]);
        m.emplace_back(cutField.substr(0, cutField.size() - 2));
        const std::size_t next = EndOf(cutField) - 2;
        Take(std::move(m), p, next);
        p = next;
        split = true;
        break;
      }
      if (split) continue;
      const std::size_t scanned = aheadCount_ ? EndOf(ahead_[aheadCount_ - 1]) : headEnd;
      if (recordEnds_ && scanned == bytes_.size() && fields < counts->front()) {
        // Fewer fields than the code takes: the rest of this send is still on its way.
        out_.incomplete.assign(bytes_.substr(p));
        return Finish(p);
      }
      ++out_.dropped;
      p = RecordEnd(scanned);
    }
    Finish(bytes_.size());
  }

 private:
  std::size_t EndOf(std::string_view piece) const {
    return static_cast<std::size_t>(piece.data() - bytes_.data()) + piece.size();
  }

  // Where the field starting at `p` ends: at #2, #4 or the end of the bytes.
  std::size_t FieldEnd(std::size_t p) const {
    const std::size_t end = bytes_.find_first_of(kSeparators, p);
    return end == std::string_view::npos ? bytes_.size() : end;
  }

  // Where the record holding `p` ends: its #4 or the end of the bytes.
  std::size_t RecordEnd(std::size_t p) const {
    const std::size_t end = bytes_.find(kRecordEnd, p);
    return end == std::string_view::npos ? bytes_.size() : end;
  }

  bool IsLoginAt(std::size_t p) const {
    return bytes_.substr(p, 2) == "LI" && (p + 2 == bytes_.size() || EndsField(bytes_[p + 2]));
  }

  bool TakesOneField(std::size_t p) const {
    const std::vector<std::size_t>* counts = CountsOf(bytes_.substr(p, 2));
    return counts && counts->size() == 1 && counts->front() == 1;
  }

  // The fields after a head that ends at `headEnd`, as many as one message can use.
  void LookAhead(std::size_t headEnd) {
    aheadCount_ = 0;
    recordEnds_ = headEnd == bytes_.size() || bytes_[headEnd] == kRecordEnd;
    for (std::size_t at = headEnd; !recordEnds_ && aheadCount_ < kMostFields;) {
      const std::size_t end = FieldEnd(at + 1);
      ahead_[aheadCount_++] = bytes_.substr(at + 1, end - at - 1);
      recordEnds_ = end == bytes_.size() || bytes_[end] == kRecordEnd;
      at = end;
    }
  }

  // The run of bytes that formed no message ends where one begins, or where the cut ends.
  void EndJunkAt(std::size_t offset) {
    const std::size_t run = carried_ + (offset - junkFrom_);
    out_.longestJunkRun = std::max(out_.longestJunkRun, run);
    out_.junkRun = run;
  }

  void Finish(std::size_t consumed) { EndJunkAt(consumed); }

  void Take(ComType message, std::size_t from, std::size_t to) {
    EndJunkAt(from);
    carried_ = 0;
    junkFrom_ = to;
    out_.messages.push_back(std::move(message));
  }

  static constexpr char kSeparators[] = {kFieldSep, kRecordEnd, '\0'};

  std::string_view bytes_;
  const CutRules& rules_;
  ClientMessages& out_;
  std::size_t carried_;       // the run before these bytes, until a message ends it
  std::size_t junkFrom_ = 0;  // where the current run began in these bytes
  std::array<std::string_view, kMostFields> ahead_{};
  std::size_t aheadCount_ = 0;
  bool recordEnds_ = false;  // the look-ahead reached the end of the record
};

}  // namespace

std::vector<std::size_t> FieldCountsOf(const std::string& code) {
  const std::vector<std::size_t>* counts = CountsOf(code);
  return counts ? *counts : std::vector<std::size_t>{};
}

ClientMessages CutClientMessages(std::string_view bytes, const CutRules& rules) {
  ClientMessages out;
  Cutter(bytes, rules, out).Run();
  return out;
}
