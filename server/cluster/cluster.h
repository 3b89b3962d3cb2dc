#pragma once
// One server among several that share a community: the same database, and a bus (NATS) on
// which each tells the others what they must know. Lines said in a room are relayed to its
// members on every server, in the order said; each server announces who is online on it
// (server/cluster/cluster_presence.h), so every list shows everyone; a login ends the member's
// older login on whichever server holds it; a change to the rooms is pushed everywhere; failed
// logins count towards the throttle on every server.

#include <chrono>
#include <functional>
#include <string>

#include "server/base/asio.h"
#include "server/base/result.h"
#include "server/chat/handlers.h"
#include "server/chat/rooms.h"
#include "server/cluster/bus.h"
#include "server/cluster/cluster_presence.h"

struct ClusterOptions {
  std::string busUrl;
  std::string busCredentials;  // "USER:PASSWORD" or a token; none when empty
  std::string node;            // unique among the servers of the community
  std::chrono::milliseconds heartbeat{2000};
  // A server silent this long is taken for dead: three heartbeats missed.
  std::chrono::milliseconds silence{6000};
};

class Cluster final : public RoomsLink, public HandlersLink {
 public:
  Cluster(asio::io_context& io, Rooms& rooms, MessageHandlers& handlers, ClusterOptions options);
  ~Cluster() override;

  // Joins the bus; fails, saying why, when it cannot be used at all (a node name the bus cannot
  // carry, an unusable URL, a bus that refuses us). A bus that is not up yet is waited for in
  // the background.
  Result<void> Start();
  // Tells the others this server is leaving, so its members go from their lists at once.
  void Leave();

  void PresenceChanged() override;
  void Relay(long long roomId, const OutboundRecord& record) override;
  void ForEachRemote(const std::function<void(const PresentMember&)>& visit) const override;

  void SignedIn(const Participant& participant) override;
  void RoomsEdited() override;
  void LoginFailed(const std::string& address, const std::string& code) override;
  void LoginSucceeded(const std::string& code) override;

 private:
  void Announce();
  void Beat();
  void Sweep();
  // `from`: the node the subject names, the only one allowed to publish on it.
  void OnAnnouncement(const std::string& from, const std::string& payload);
  void OnLeave(const std::string& from, const std::string& payload);
  void OnLine(const std::string& from, const std::string& payload);
  void OnLogin(const std::string& from, const std::string& payload);
  void OnLoginOutcome(const std::string& from, const std::string& payload);
  // This node's own subject of the kind.
  std::string Own(const char* subject) const;
  // Ends this server's logins of the member that `older` says a login on `node` replaces.
  void EndLogins(long long memberId, const std::string& node,
                 const std::function<bool(const Participant&)>& older);
  PresenceAnnouncement Here();

  Rooms& rooms_;
  MessageHandlers& handlers_;
  ClusterOptions options_;
  NatsBus bus_;
  ClusterPresence remote_;
  const unsigned long long incarnation_;
  unsigned long long sequence_ = 1;
  bool announceDue_ = false;
  asio::steady_timer announceSoon_;
  asio::steady_timer heartbeat_;
  asio::steady_timer sweep_;
  unsigned long long linesDropped_ = 0;
  unsigned long long badLines_ = 0;
  unsigned long long announceCut_ = 0;
  int downFor_ = 0;  // sweeps since the link was last seen up
};
