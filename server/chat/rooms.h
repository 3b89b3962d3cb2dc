#pragma once
// The members signed in and the room each is in: who hears a room's lines, and the member
// lists that "ML" and "RM" carry. A room's members are pushed its "RM" when someone enters
// or leaves, coalesced (server/chat/list_pushes.h).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/asio.h"
#include "server/chat/list_pushes.h"
#include "server/chat/present_member.h"
#include "server/wire/participant.h"

// What a server that shares its community with others must tell them.
class RoomsLink {
 public:
  virtual ~RoomsLink() = default;
  // Someone signed in or out here, or moved between rooms.
  virtual void PresenceChanged() = 0;
  // A record for a room's members on every server.
  virtual void Relay(long long roomId, const OutboundRecord& record) = 0;
  // Calls `visit` for every member signed in on the other servers.
  virtual void ForEachRemote(const std::function<void(const PresentMember&)>& visit) const = 0;
};

class Rooms {
 public:
  // Pushes run on the executor, at most one a window per room.
  explicit Rooms(asio::any_io_executor executor,
                 std::chrono::milliseconds pushWindow = kListPushWindow);

  // Into the lobby as the member; its password hash stays out.
  void SignIn(const std::shared_ptr<Participant>& participant, const MemberRecord& member);
  // Out of its room, whose members are told, and off the members online. Nothing for a
  // participant that is not signed in.
  void SignOut(Participant& participant);
  // Out of the room it was in and into this one (0: the lobby); the members of both are
  // told once the handler that moved it has finished, so the mover's reply comes first.
  void MoveTo(Participant& participant, long long roomId);

  // With a link, rooms are shared with other servers, whose members the lists show too. The
  // link outlives the rooms, or is taken back with nullptr.
  void Share(RoomsLink* link);
  // Members on other servers came, went or moved: the lists of these rooms may differ.
  void RemoteChanged(const std::set<long long>& rooms);

  // Every other participant signed in as the member.
  std::vector<std::shared_ptr<Participant>> OthersSignedInAs(long long memberId,
                                                             const Participant& except) const;

  // To the room's members here and, through the link, everywhere else.
  void SendToRoom(long long roomId, const OutboundRecord& record);
  // To the room's members here alone: a record relayed from another server.
  void SendToRoomHere(long long roomId, const OutboundRecord& record);
  // "RM" with the room's members, for a member who asked; one in that room holds the list
  // from now on, so the next push passes it by unless the list changed.
  OutboundRecord AnswerMembers(const std::shared_ptr<Participant>& asker, long long roomId);

  // A row per member: code, ID, name, room (empty in the lobby), score, address.
  std::string MemberRows(long long roomId) const;
  std::string EveryMemberRows() const;
  // Members in each room that has any.
  std::map<long long, int> Headcounts() const;

  // A copy: sending may close a participant, which signs it out while the copy is walked.
  std::vector<std::shared_ptr<Participant>> Online() const;

  // For other lists pushed to the members, such as the room list.
  const asio::any_io_executor& executor() const { return executor_; }
  std::chrono::milliseconds pushWindow() const { return pushWindow_; }

 private:
  using Present = std::vector<std::shared_ptr<Participant>>;

  std::vector<std::shared_ptr<Participant>> InRoom(long long roomId) const;
  std::string Rows(bool everyone, long long roomId) const;
  PushedList& MembersOf(long long roomId);
  // Out of the room's list here; empty when it was not in it.
  std::shared_ptr<Participant> TakeOut(long long roomId, const Participant& participant);
  // After the last walk over a room's list has ended: the gaps that leaving made go.
  void Tidy();

  asio::any_io_executor executor_;
  std::chrono::milliseconds pushWindow_;
  std::vector<std::shared_ptr<Participant>> members_;  // in order of signing in
  // Who is in each room here, the lobby (0) too, so that a line walks its own room alone.
  // A room without members here has no entry.
  std::unordered_map<long long, Present> present_;
  // While a room's list is walked, sending may close a participant, which leaves its room:
  // it leaves a gap instead, and stays alive until the walk ends.
  int walking_ = 0;
  bool gaps_ = false;
  std::vector<std::shared_ptr<Participant>> leftDuringWalk_;
  // Kept while the server runs: one small entry per room ever entered.
  std::map<long long, std::unique_ptr<PushedList>> memberLists_;
  RoomsLink* link_ = nullptr;
  long long lastSignIn_ = 0;
};
