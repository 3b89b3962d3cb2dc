// What one server makes of the others' presence announcements and of a proxy's first line.
#include "server/cluster/cluster_presence.h"

#include <gtest/gtest.h>

#include "server/wire/proxy_header.h"

namespace {

using namespace std::chrono_literals;
using Clock = ClusterPresence::Clock;

PresentMember Member(long long id, const std::string& code, long long room, long long at) {
  return {id, code, "name of " + code, room, 0, "10.0.0." + std::to_string(id), at};
}

TEST(ClusterPresenceTest, AnnouncementsSurviveTheWireAndBrokenOrUnshowableOnesAreRefused) {
  PresenceAnnouncement a{
      "node-1", 42, 7, {Member(1, "\xa4\x41:3", 5, 100), Member(2, "b", 0, 99)}, 123};
  a.members[0].name = "a \xa7\x41\xff";
  auto back = DecodeAnnouncement(EncodeAnnouncement(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->node, "node-1");
  EXPECT_EQ(back->incarnation, 42u);
  EXPECT_EQ(back->sequence, 7u);
  EXPECT_EQ(back->sentAt, 123);
  EXPECT_EQ(back->members, a.members);

  // Texts that would break the lists they go into, or that no member could have.
  const struct {
    const char* what;
    void (*spoil)(PresentMember&);
  } unshowable[] = {
      {"a record end in a name",
       [](PresentMember& m) {
         m.name =
             "x\x04"
             "DI";
       }},
      {"a cell separator in a code",
       [](PresentMember& m) {
         m.code =
             "a\x03"
             "b";
       }},
      {"a row end in an address", [](PresentMember& m) { m.address = "1.2.3.4\r"; }},
      {"a blank code", [](PresentMember& m) { m.code = " "; }},
      {"a name over the bound", [](PresentMember& m) { m.name.assign(kBusNameMax + 1, 'n'); }},
      {"a code over the bound", [](PresentMember& m) { m.code.assign(kBusCodeMax + 1, 'c'); }},
      {"no member ID", [](PresentMember& m) { m.memberId = 0; }},
  };
  for (const auto& u : unshowable) {
    PresenceAnnouncement spoiled = a;
    u.spoil(spoiled.members[1]);
    EXPECT_FALSE(DecodeAnnouncement(EncodeAnnouncement(spoiled))) << u.what;
  }

  const std::string good = EncodeAnnouncement(a);
  for (const std::string& bad : {
           std::string(),                          // nothing
           good.substr(0, good.size() - 1),        // cut short
           good + "1:x",                           // a member's fields cut short
           std::string("99999999999999999999:x"),  // a length beyond anything sent
           EncodeFields(
               {"n", "1", "2", "5", "x", "c", "n", "1", "0", "a", "1"}),  // ID not a number
           EncodeFields({"n", "1", "2", "5", "1", "c", "n", "-1", "0", "a", "1"}),  // negative room
           EncodeFields({"", "1", "2", "5"}),                                       // no node name
           EncodeFields({"n", "1", "2"}),                                           // no time sent
       })
    EXPECT_FALSE(DecodeAnnouncement(bad)) << bad;
}

TEST(ClusterPresenceTest, OnlyRoomsWhoseMembersChangedAreNamed) {
  ClusterPresence presence;
  const auto t = Clock::now();
  EXPECT_EQ(presence.Apply({"b", 1, 1, {Member(1, "amy", 5, 1), Member(2, "ben", 6, 2)}}, t),
            (std::set<long long>{5, 6}));
  // ben moves from 6 to the lobby, amy stays: only room 6 changed.
  EXPECT_EQ(presence.Apply({"b", 1, 2, {Member(1, "amy", 5, 1), Member(2, "ben", 0, 2)}}, t),
            (std::set<long long>{6}));
  // A repeated or older announcement of the same run changes nothing.
  EXPECT_TRUE(presence.Apply({"b", 1, 2, {}}, t).empty());
  EXPECT_TRUE(presence.Apply({"b", 1, 1, {}}, t).empty());
  // The server started again: its new run replaces the old one whatever its sequence.
  EXPECT_EQ(presence.Apply({"b", 2, 1, {}}, t), (std::set<long long>{5}));
  int listed = 0;
  presence.ForEach([&](const PresentMember&) { ++listed; });
  EXPECT_EQ(listed, 0);
}

TEST(ClusterPresenceTest, SilentNodesAreDroppedAndALeavingOneAtOnce) {
  ClusterPresence presence;
  const auto t = Clock::now();
  presence.Apply({"a", 1, 1, {Member(1, "amy", 5, 1)}}, t);
  presence.Apply({"b", 1, 1, {Member(2, "ben", 6, 2)}}, t);
  presence.Apply({"c", 9, 1, {Member(3, "cat", 7, 3)}}, t);
  // Heard again (a heartbeat with nothing new) keeps a node.
  presence.Apply({"a", 1, 1, {Member(1, "amy", 5, 1)}}, t + 5s);
  std::vector<std::string> gone;
  EXPECT_EQ(presence.DropSilent(t + 7s, 6s, gone), (std::set<long long>{6, 7}));
  EXPECT_EQ(gone, (std::vector<std::string>{"b", "c"}));
  // A leave names its run: an old run's leave does not remove the new one.
  EXPECT_TRUE(presence.Forget("a", 2).empty());
  EXPECT_EQ(presence.Forget("a", 1), (std::set<long long>{5}));
  EXPECT_TRUE(presence.empty());
}

TEST(ProxyHeaderTest, TheClientsAddressIsTakenOnlyFromAWellFormedLine) {
  struct Case {
    std::string line;
    std::optional<std::string> address;
  } cases[] = {
      {"PROXY TCP4 192.0.2.7 10.0.0.1 50000 1024\r\n", "192.0.2.7"},
      {"PROXY TCP6 2001:db8::1 2001:db8::2 50000 1024\r\n", "2001:db8::1"},
      {"PROXY TCP6 ::ffff:192.0.2.9 ::ffff:10.0.0.1 1 2\r\n", "192.0.2.9"},
      {"PROXY UNKNOWN\r\n", ""},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 50000 1024\n", std::nullopt},    // no CR
      {"PROXY TCP4 2001:db8::1 10.0.0.1 1 2\r\n", std::nullopt},       // not IPv4
      {"PROXY TCP4 192.0.2.7 10.0.0.1 70000 1024\r\n", std::nullopt},  // no such port
      {"PROXY TCP4 evil 10.0.0.1 1 2\r\n", std::nullopt},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 1\r\n", std::nullopt},
      {"LI\x01"
       "alice\r\n",
       std::nullopt},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 1 2" + std::string(100, ' ') + "\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxiedAddress(c.line), c.address) << c.line;
}

}  // namespace
