#pragma once
// Who is online on the other servers of a community, as each announced it over the bus.
// A server announces its whole presence when it changes and every two seconds besides; a
// server not heard from for a while has died, and its members are gone with it. Presence
// lives only in the servers' memory: it changes with every entry and exit, and a server
// that starts again starts with nobody.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/chat/present_member.h"

// Fields as length-prefixed bytes ("5:alice"), so member names and records of any bytes
// travel as they are.
std::string EncodeFields(const std::vector<std::string>& fields);
std::optional<std::vector<std::string>> DecodeFields(std::string_view text);
// Digits only, as a server's run and announcement numbers travel.
bool ParseUnsigned(const std::string& text, unsigned long long& value);

struct PresenceAnnouncement {
  std::string node;
  // A server's run: one that starts again under the same name replaces what it left.
  unsigned long long incarnation = 0;
  unsigned long long sequence = 0;  // grows with every change within one run
  std::vector<PresentMember> members;
  // The sender's clock when it sent this, in microseconds as signedInAt: how long ago a
  // member signed in is told by the two together, never against another machine's clock.
  long long sentAt = 0;
};

// The longest texts taken from the bus: a member code, a name, an address.
inline constexpr std::size_t kBusCodeMax = 64;
inline constexpr std::size_t kBusNameMax = 8192;
inline constexpr std::size_t kBusAddressMax = 64;

std::string EncodeAnnouncement(const PresenceAnnouncement& announcement);
// Refuses what a member list could not show as sent: control bytes in a code, name or
// address, texts over the bounds above, IDs that are not positive.
std::optional<PresenceAnnouncement> DecodeAnnouncement(std::string_view text);

class ClusterPresence {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether the announcement says anything not yet known (not a repeated heartbeat).
  bool IsNews(const PresenceAnnouncement& announcement) const;
  // Takes an announcement heard at `now`; returns the rooms whose member lists it changed.
  std::set<long long> Apply(PresenceAnnouncement announcement, Clock::time_point now);
  // The node left (its run ended cleanly); returns the rooms its members were in.
  std::set<long long> Forget(const std::string& node, unsigned long long incarnation);
  // Drops every node not heard from for longer than `silence`, naming them in `gone`;
  // returns the rooms their members were in.
  std::set<long long> DropSilent(Clock::time_point now, Clock::duration silence,
                                 std::vector<std::string>& gone);

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [name, node] : nodes_)
      for (const PresentMember& m : node.members) visit(m);
  }
  bool empty() const { return nodes_.empty(); }

 private:
  struct Node {
    unsigned long long incarnation = 0;
    unsigned long long sequence = 0;
    Clock::time_point heard;
    std::vector<PresentMember> members;
  };
  static std::set<long long> RoomsOf(const std::vector<PresentMember>& members);

  std::map<std::string, Node> nodes_;
};
