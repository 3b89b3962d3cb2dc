/*
 * Keeps two maps of failure records, one keyed by address and one by lower-cased code. An attempt
 * waits for whichever of its two records ends later, and each failure updates both. Fail restarts
 * a record that has been idle longer than `forget`, counts the failure, and from the `after`-th
 * failure on sets a wait that doubles. Prune runs only when a map has reached its bound.
 */
#include "server/chat/login_throttle.h"

#include <algorithm>

namespace {
// Codes are unique with ASCII case ignored: "ALICE" and "alice" share their record.
std::string CodeKey(const std::string& code) {
  std::string key = code;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::chrono::seconds Ceil(LoginThrottle::Clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d);
}
}  // namespace

std::chrono::seconds LoginThrottle::Left(const Records& records, const std::string& key,
                                         Clock::time_point now) const {
  auto it = records.find(key);
  // A finished wait counts as zero, but the failure count stays, so the next failure waits longer
  // still.
  if (it == records.end() || it->second.waitUntil <= now) return std::chrono::seconds(0);
  // Rounds up: 0.2 s left reports 1 s, so a running wait never reports zero.
  return Ceil(it->second.waitUntil - now);
}

std::chrono::seconds LoginThrottle::WaitBefore(const std::string& address, const std::string& code,
                                               Clock::time_point now) const {
  return std::max(Left(byAddress_, address, now), Left(byCode_, CodeKey(code), now));
}

std::chrono::seconds LoginThrottle::Fail(Records& records, const std::string& key,
                                         Clock::time_point now) {
  if (records.size() >= settings_.mostRecords) Prune(records, now);
  Record& r = records[key];
  // Checked before the increment, so a long-idle record starts again at one failure.
  if (r.failures > 0 && now - r.lastFailure > settings_.forget) r = Record{};
  ++r.failures;
  r.lastFailure = now;
  if (r.failures < settings_.after) return std::chrono::seconds(0);
  // 1 s at the limit, then 2, 4, ... up to the longest.
  const int doublings = std::min(r.failures - settings_.after, 30);
  const auto wait =
      std::min<std::chrono::seconds>(std::chrono::seconds(1LL << doublings), settings_.longest);
  r.waitUntil = now + wait;
  return wait;
}

std::chrono::seconds LoginThrottle::Failed(const std::string& address, const std::string& code,
                                           Clock::time_point now) {
  return std::max(Fail(byAddress_, address, now), Fail(byCode_, CodeKey(code), now));
}

void LoginThrottle::Succeeded(const std::string& code) { byCode_.erase(CodeKey(code)); }

void LoginThrottle::Prune(Records& records, Clock::time_point now) {
  // The first pass drops records idle longer than `forget`.
  for (auto it = records.begin(); it != records.end();)
    it = now - it->second.lastFailure > settings_.forget ? records.erase(it) : std::next(it);
  // Still full (a flood of fresh codes): keep only records that hold a wait now.
  if (records.size() >= settings_.mostRecords)
    for (auto it = records.begin(); it != records.end();)
      it = it->second.waitUntil <= now ? records.erase(it) : std::next(it);
}
