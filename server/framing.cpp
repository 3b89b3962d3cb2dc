#include "server/framing.h"

#include <algorithm>

namespace {

struct CodeShape {
  const char* code;
  std::vector<std::size_t> counts;  // the longer form first
};

const std::vector<CodeShape>& Shapes() {
  static const std::vector<CodeShape> shapes = {
      {"LI", {4}}, {"AL", {1}}, {"RE", {4, 3}}, {"RM", {2}}, {"ME", {7}},
      {"RO", {1}}, {"CR", {6}}, {"ER", {7, 4}}, {"DR", {3}},
  };
  return shapes;
}

bool IsKnown(const std::string& code) { return !FieldCountsOf(code).empty(); }

bool EndsWithKnownCode(const std::string& field) {
  return field.size() >= 2 && IsKnown(field.substr(field.size() - 2));
}

// Cuts one record (no #4 inside) into messages.
void CutRecord(const std::string& record, bool last, ClientMessages& out) {
  ComType f;
  SplitFields(record, f);
  while (!f.empty()) {
    const std::vector<std::size_t> counts = FieldCountsOf(f[0]);
    if (counts.empty()) {
      // A code without fields glued to the next one ("ALRE"): the two letters alone.
      const std::string head = f[0].substr(0, 2);
      if (f[0].size() > 2 && FieldCountsOf(head) == std::vector<std::size_t>{1}) {
        out.messages.push_back({head});
        f[0].erase(0, 2);
        continue;
      }
      ++out.dropped;
      return;
    }
    if (std::find(counts.begin(), counts.end(), f.size()) != counts.end()) {
      out.messages.push_back(std::move(f));
      out.lastMayContinue = last;
      return;
    }
    bool split = false;
    for (std::size_t n : counts) {
      if (n < 2 || f.size() <= n || !EndsWithKnownCode(f[n - 1])) continue;
      std::string next = f[n - 1].substr(f[n - 1].size() - 2);
      f[n - 1].resize(f[n - 1].size() - 2);
      ComType rest;
      rest.reserve(f.size() - n + 1);
      rest.push_back(std::move(next));
      for (std::size_t i = n; i < f.size(); ++i) rest.push_back(std::move(f[i]));
      f.resize(n);
      out.messages.push_back(std::move(f));
      f = std::move(rest);
      split = true;
      break;
    }
    if (split) continue;
    if (last && f.size() < counts.front()) {
      // Fewer fields than the code takes: the rest of this send is still on its way.
      out.incomplete = JoinOutbound(f);
      return;
    }
    ++out.dropped;
    return;
  }
}

}  // namespace

std::vector<std::size_t> FieldCountsOf(const std::string& code) {
  for (const auto& s : Shapes())
    if (code == s.code) return s.counts;
  return {};
}

ClientMessages CutClientMessages(const std::string& bytes) {
  ClientMessages out;
  // Clients send no #4, but one inside a read can only be a boundary: it must never reach
  // a field that is relayed to others, where it would end their record early.
  int position = 1;
  std::string record;
  std::vector<std::string> records;
  while (NextToken(bytes, kRecordEnd, position, record))
    if (!record.empty()) records.push_back(record);
  const bool endsWithRecordEnd = !bytes.empty() && bytes.back() == kRecordEnd;
  for (std::size_t i = 0; i < records.size(); ++i)
    CutRecord(records[i], i + 1 == records.size() && !endsWithRecordEnd, out);
  return out;
}
