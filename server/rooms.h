#pragma once
// The members signed in and the room each is in: who hears a room's lines, and the member
// lists that "ML" and "RM" carry.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/participant.h"

class Rooms {
 public:
  // Into the lobby as the member; its password hash stays out.
  void SignIn(const std::shared_ptr<Participant>& participant, const MemberRecord& member);
  // Out of its room, whose members are told, and off the members online. Nothing for a
  // participant that is not signed in.
  void SignOut(Participant& participant);
  // Out of the room it was in, whose members are told, and into this one (0: the lobby),
  // whose members are not told yet: the mover's reply comes first.
  void MoveTo(Participant& participant, long long roomId);

  // Every other participant signed in as the member.
  std::vector<std::shared_ptr<Participant>> OthersSignedInAs(long long memberId,
                                                             const Participant& except) const;

  void SendToRoom(long long roomId, const OutboundRecord& record) const;
  void SendToEveryone(const OutboundRecord& record) const;
  // "RM" with the room's members, to each of them.
  void SendMembersToRoom(long long roomId) const;

  // A row per member: code, ID, name, room (empty in the lobby), score, address.
  std::string MemberRows(long long roomId) const;
  std::string EveryMemberRows() const;
  // Members in each room that has any.
  std::map<long long, int> Headcounts() const;

 private:
  // A copy: sending may close a participant, which signs it out while the copy is walked.
  std::vector<std::shared_ptr<Participant>> Online() const;
  std::string Rows(bool everyone, long long roomId) const;

  std::vector<std::shared_ptr<Participant>> members_;  // in order of signing in
};
