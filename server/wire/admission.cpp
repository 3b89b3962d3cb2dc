/*
 * Decides admission purely from a snapshot of occupants and counts. DecideAdmission first checks
 * the per-address limit on silent connections, only for a newcomer that has sent nothing, then the
 * total and the strangers' share; at either limit it asks ChooseEviction for a victim and refuses
 * only when none is found. FitToBudget scales the limits down to a descriptor budget.
 */
#include "server/wire/admission.h"

#include <algorithm>
#include <map>

namespace {

bool Evictable(const Occupant& o) { return !o.signedIn && !o.checkingLogin && !o.closed; }

}  // namespace

std::optional<Eviction> ChooseEviction(const std::vector<Occupant>& occupants, const char* why) {
  // Ordered, so that of addresses holding as many the choice does not depend on hashing.
  std::map<std::string_view, std::size_t> perKey;
  for (const auto& o : occupants)
    if (Evictable(o)) ++perKey[o.key];
  // Nothing evictable: the caller refuses the newcomer.
  if (perKey.empty()) return std::nullopt;
  // max_element keeps the first of equal counts, which in map order is the smallest key.
  const auto busiest =
      std::max_element(perKey.begin(), perKey.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  // occupants.size() stands for "none chosen yet"; busiest counts at least one evictable occupant,
  // so one is always found.
  std::size_t oldest = occupants.size();
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    const Occupant& o = occupants[i];
    if (o.key == busiest->first && Evictable(o) &&
        (oldest == occupants.size() || o.acceptedAt < occupants[oldest].acceptedAt))
      oldest = i;
  }
  return Eviction{oldest, std::string("the oldest not logged in, ") + why + " (" +
                              std::string(busiest->first) + " holds " +
                              std::to_string(busiest->second) + ")"};
}

Admission DecideAdmission(const std::vector<Occupant>& occupants, std::size_t awaitingProxyLine,
                          const AdmissionLimits& limits, const Newcomer& newcomer) {
  Admission out;
  if (!newcomer.heard) {
    std::size_t settled = 0, onProbation = 0;
    for (const auto& o : occupants)
      if (o.key == newcomer.key && !o.signedIn && !o.closed && !o.heard)
        ++(o.onProbation ? onProbation : settled);
    // With silentPerAddress 8: eight settled silent connections put the newcomer on probation, and
    // eight already on probation refuse it.
    if (settled >= limits.silentPerAddress) {
      if (onProbation >= limits.silentPerAddress) {
        out.verdict = Admission::Verdict::Refuse;
        out.refusal = "too many connections from this address that have sent nothing";
        return out;
      }
      out.verdict = Admission::Verdict::Probation;
    }
  }
  // Connections awaiting a PROXY line count both as held and as strangers.
  const std::size_t held = occupants.size() + awaitingProxyLine;
  std::size_t strangers = awaitingProxyLine;
  for (const auto& o : occupants) strangers += o.signedIn ? 0 : 1;
  const char* refusal = nullptr;
  if (held >= limits.connections) {
    out.evict = ChooseEviction(occupants, "to make room at the connection limit");
    refusal = "the connection limit is reached";
  } else if (strangers >= limits.connections - limits.reserveForMembers) {
    out.evict = ChooseEviction(occupants, "to keep the members' share free");
    refusal = "the connections not logged in hold their whole share";
  }
  // When an eviction was found the verdict stays Admit or Probation, and the caller closes the
  // victim first.
  if (refusal && !out.evict) {
    out.verdict = Admission::Verdict::Refuse;
    out.refusal = refusal;
  }
  return out;
}

AdmissionLimits FitToBudget(AdmissionLimits limits, std::size_t budget) {
  if (budget >= limits.connections) return limits;
  // Example: defaults with budget 500 give reserve 100*500/1000 = 50 and 500 connections; the
  // budget - 1 cap leaves room for at least one stranger.
  limits.reserveForMembers =
      std::min(limits.reserveForMembers * budget / limits.connections, budget - 1);
  limits.connections = budget;
  return limits;
}
