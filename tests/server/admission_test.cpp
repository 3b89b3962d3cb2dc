// Who the server lets in and whom it turns out, decided over plain descriptions of what it
// holds: no sockets, every limit and its edge in one table.
#include "server/wire/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Verdict = Admission::Verdict;
using namespace std::chrono_literals;

// The base time lies an hour past the clock's epoch, so every `at` is a plain count of seconds
// after it.
const auto kStart = std::chrono::steady_clock::time_point{} + 1h;

// An occupant from `key`, accepted `at` seconds after the start.
Occupant Silent(std::string_view key, int at) { return Occupant{key, kStart + at * 1s}; }
// Each maker builds on the one before. Talking marks the occupant as heard, Member as heard and
// signed in, and Checking as heard with a login check under way.
Occupant OnProbation(std::string_view key, int at) {
  Occupant o = Silent(key, at);
  o.onProbation = true;
  return o;
}
Occupant Talking(std::string_view key, int at) {
  Occupant o = Silent(key, at);
  o.heard = true;
  return o;
}
Occupant Member(std::string_view key, int at) {
  Occupant o = Talking(key, at);
  o.signedIn = true;
  return o;
}
Occupant Checking(std::string_view key, int at) {
  Occupant o = Talking(key, at);
  o.checkingLogin = true;
  return o;
}
Occupant Closed(Occupant o) {
  o.closed = true;
  return o;
}

// Builds n occupants of one address, accepted one second apart starting at `from`, so the first
// built is the oldest.
std::vector<Occupant> Repeat(std::size_t n, Occupant (*make)(std::string_view, int),
                             std::string_view key, int from = 0) {
  std::vector<Occupant> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(make(key, from + static_cast<int>(i)));
  return out;
}

// Joins occupant lists so a case can mix addresses; Expected.evicted indexes the joined list.
std::vector<Occupant> operator+(std::vector<Occupant> a, const std::vector<Occupant>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Expected {
  Verdict verdict;
  const char* refusal;                 // when refused
  std::optional<std::size_t> evicted;  // index among the occupants
  const char* reason;                  // the eviction's, when there is one
};

Expected Admitted(Verdict v = Verdict::Admit) { return {v, nullptr, std::nullopt, nullptr}; }
Expected Refused(const char* why) { return {Verdict::Refuse, why, std::nullopt, nullptr}; }
// An eviction still admits the newcomer, fully unless a verdict such as Probation is given.
Expected Evicting(std::size_t who, const char* reason, Verdict v = Verdict::Admit) {
  return {v, nullptr, who, reason};
}

struct Case {
  const char* name;
  std::vector<Occupant> occupants;
  // These connections are not in the occupant list but still count toward the connection limit.
  std::size_t awaitingProxyLine;
  AdmissionLimits limits;
  Newcomer newcomer;
  Expected expected;
};

// The fields are the silent share per address, the connection limit and the members' reserve, in
// the order FitToBudget's test confirms: 2 silent per address, 100 connections, 10 reserved.
constexpr AdmissionLimits kRoomy{2, 100, 10};

TEST(Admission, DecidesWhoIsAdmittedOnProbationRefusedAndEvicted) {
  // Some traced cases follow. With limits {8, 6, 1} and six occupants the limit is reached; B's
  // three strangers outnumber A's two, so B's oldest, accepted at 20 s and at index 2, goes. With
  // {8, 10, 7} only 3 places are left to strangers, and A's three fill them although five of ten
  // are in use. With {2, 3, 0} the newcomer is both put on probation and makes room.
  const std::vector<Case> cases = {
      {"an empty server admits a silent newcomer", {}, 0, kRoomy, {"A", false}, Admitted()},
      {"below the silent share a silent newcomer is admitted",
       Repeat(1, Silent, "A"),
       0,
       kRoomy,
       {"A", false},
       Admitted()},
      {"at the silent share a silent newcomer is on probation",
       Repeat(2, Silent, "A"),
       0,
       kRoomy,
       {"A", false},
       Admitted(Verdict::Probation)},
      {"at the silent share a newcomer that has talked is admitted",
       Repeat(2, Silent, "A"),
       0,
       kRoomy,
       {"A", true},
       Admitted()},
      {"another address's silent connections do not count",
       Repeat(2, Silent, "B"),
       0,
       kRoomy,
       {"A", false},
       Admitted()},
      {"connections that talked, signed in or closed are not silent",
       Repeat(1, Talking, "A") + Repeat(1, Member, "A") + std::vector{Closed(Silent("A", 3))},
       0,
       kRoomy,
       {"A", false},
       Admitted()},
      {"silent ones on probation do not fill the settled share",
       Repeat(1, Silent, "A") + Repeat(2, OnProbation, "A"),
       0,
       kRoomy,
       {"A", false},
       Admitted()},
      {"with both shares full a silent newcomer is refused",
       Repeat(2, Silent, "A") + Repeat(2, OnProbation, "A"),
       0,
       kRoomy,
       {"A", false},
       Refused("too many connections from this address that have sent nothing")},
      {"at the connection limit the oldest stranger of the busiest address makes way",
       Repeat(2, Talking, "A", 10) + Repeat(3, Talking, "B", 20) + Repeat(1, Member, "C"),
       0,
       {8, 6, 1},
       {"D", true},
       Evicting(2, "the oldest not logged in, to make room at the connection limit (B holds 3)")},
      {"connections whose proxy line is awaited count toward the limit",
       Repeat(2, Talking, "A") + Repeat(3, Member, "M"),
       1,
       {8, 6, 1},
       {"D", true},
       Evicting(0, "the oldest not logged in, to make room at the connection limit (A holds 2)")},
      {"a connection whose login is being checked is never evicted",
       std::vector{Checking("A", 0), Checking("A", 1), Talking("A", 5)} +
           Repeat(2, Talking, "B", 2),
       0,
       {8, 5, 1},
       {"C", true},
       Evicting(3, "the oldest not logged in, to make room at the connection limit (B holds 2)")},
      {"the oldest of the busiest address is passed over while its login is checked",
       std::vector{Checking("A", 0), Talking("A", 5), Talking("A", 6), Talking("B", 2)},
       0,
       {8, 4, 1},
       {"C", true},
       Evicting(1, "the oldest not logged in, to make room at the connection limit (A holds 2)")},
      {"at the limit with no one evictable the newcomer is refused",
       Repeat(2, Checking, "A") + Repeat(2, Member, "M") + std::vector{Closed(Talking("A", 9))},
       0,
       {8, 5, 1},
       {"C", true},
       Refused("the connection limit is reached")},
      {"strangers filling all but the members' share make way for a stranger",
       Repeat(3, Talking, "A") + Repeat(2, Member, "M"),
       0,
       {8, 10, 7},
       {"C", true},
       Evicting(0, "the oldest not logged in, to keep the members' share free (A holds 3)")},
      {"members are never counted as strangers",
       Repeat(2, Talking, "A") + Repeat(5, Member, "M"),
       0,
       {8, 10, 7},
       {"C", true},
       Admitted()},
      {"with the strangers' share full of checks a stranger is refused",
       Repeat(3, Checking, "A"),
       0,
       {8, 10, 7},
       {"C", true},
       Refused("the connections not logged in hold their whole share")},
      {"a silent newcomer on probation still makes room",
       Repeat(2, Silent, "A") + Repeat(1, Talking, "B"),
       0,
       {2, 3, 0},
       {"A", false},
       Evicting(0, "the oldest not logged in, to make room at the connection limit (A holds 2)",
                Verdict::Probation)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The decision has three parts, the verdict, a refusal text and an optional eviction, and each
    // is compared.
    const Admission a = DecideAdmission(c.occupants, c.awaitingProxyLine, c.limits, c.newcomer);
    EXPECT_EQ(a.verdict, c.expected.verdict);
    // EXPECT_STREQ treats two null pointers as equal, which is how cases without a refusal pass.
    EXPECT_STREQ(a.refusal, c.expected.refusal);
    ASSERT_EQ(a.evict.has_value(), c.expected.evicted.has_value());
    // When neither side has an eviction there is nothing left to compare.
    if (!a.evict) continue;
    EXPECT_EQ(a.evict->who, *c.expected.evicted);
    EXPECT_EQ(a.evict->reason, c.expected.reason);
  }
}

// B has three occupants, but its checking one is never evictable, so the reason reads "B holds 2".
// Of B's two silent ones, the one at 3 s (index 2) is older than the one at 7 s. A holds only one,
// so it is passed over.
TEST(Admission, AnEvictionToFreeADescriptorTakesTheOldestOfTheBusiestAddress) {
  const auto occupants = std::vector{Talking("A", 5), Silent("B", 7), Silent("B", 3),
                                     Checking("B", 1), Member("C", 0)};
  const auto e = ChooseEviction(occupants, "to free a descriptor");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->who, 2u);
  EXPECT_EQ(e->reason, "the oldest not logged in, to free a descriptor (B holds 2)");
  // With only a member and a connection under a login check, nothing is evictable and no eviction
  // is returned.
  EXPECT_FALSE(ChooseEviction(std::vector{Member("C", 0), Checking("A", 1)}, "x"));
}

// A budget of 500 descriptors halves the limit to 500 and scales the reserve to 100 * 500 / 1000 =
// 50, leaving the silent share at 8. A budget of 1 gives a reserve of 0, since 0.1 rounds down,
// and a budget of 2000 does not raise the limit past 1000.
TEST(Admission, FewerDescriptorsShrinkTheLimitAndTheMembersShareInProportion) {
  const AdmissionLimits limits{8, 1000, 100};
  const AdmissionLimits fitted = FitToBudget(limits, 500);
  EXPECT_EQ(fitted.connections, 500u);
  EXPECT_EQ(fitted.reserveForMembers, 50u);
  EXPECT_EQ(fitted.silentPerAddress, 8u);
  EXPECT_EQ(FitToBudget(limits, 1).reserveForMembers, 0u);
  EXPECT_EQ(FitToBudget(limits, 2000).connections, 1000u);
}

}  // namespace
