/*
 * Keeps the signed-in participants in members_, in sign-in order, each with a room number where 0
 * is the lobby. Each room's member list is a PushedList, made on first use. Leaving or entering a
 * real room marks that room's list changed. Sends and counts walk the copy that Online returns,
 * which skips closed participants.
 */
#include "server/rooms.h"

#include <algorithm>
#include <utility>

#include "lists/list_join.h"

Rooms::Rooms(asio::any_io_executor executor, std::chrono::milliseconds pushWindow)
    : executor_(std::move(executor)), pushWindow_(pushWindow) {}

void Rooms::SignIn(const std::shared_ptr<Participant>& participant, const MemberRecord& member) {
  // Signing out first removes any earlier entry and room, so signing in twice on one participant
  // still leaves a single entry.
  SignOut(*participant);
  participant->signedIn = true;
  participant->member = member;
  participant->member.passwordHash.clear();
  // The lobby is set directly, without MoveTo, so no room list is marked changed here.
  participant->roomId = 0;
  members_.push_back(participant);
}

void Rooms::SignOut(Participant& participant) {
  if (!participant.signedIn) return;
  std::erase_if(members_, [&](const auto& p) { return p.get() == &participant; });
  MoveTo(participant, 0);
  participant.signedIn = false;
}

void Rooms::MoveTo(Participant& participant, long long roomId) {
  const long long left = participant.roomId;
  if (left == roomId) return;
  participant.roomId = roomId;
  // The lobby has no pushed list. Only a real room that was left gets Forget and Changed.
  if (left) {
    PushedList& list = MembersOf(left);
    list.Forget(participant);
    list.Changed();
  }
  if (roomId) MembersOf(roomId).Changed();
}

std::vector<std::shared_ptr<Participant>> Rooms::OthersSignedInAs(long long memberId,
                                                                  const Participant& except) const {
  std::vector<std::shared_ptr<Participant>> found;
  for (const auto& p : Online())
    if (p.get() != &except && p->member.id == memberId) found.push_back(p);
  return found;
}

void Rooms::SendToRoom(long long roomId, const OutboundRecord& record) const {
  for (const auto& p : Online())
    if (p->roomId == roomId) p->Send(record);
}

// An asker outside the room gets a one-off RM snapshot of it. A member of the room is answered
// through the room's PushedList.
OutboundRecord Rooms::AnswerMembers(const std::shared_ptr<Participant>& asker, long long roomId) {
  if (asker->roomId != roomId) return MakeRecord({"RM", MemberRows(roomId)});
  return MembersOf(roomId).Answer(asker);
}

std::string Rooms::MemberRows(long long roomId) const { return Rows(false, roomId); }

std::string Rooms::EveryMemberRows() const { return Rows(true, 0); }

std::map<long long, int> Rooms::Headcounts() const {
  std::map<long long, int> counts;
  // The lobby (room 0) is never counted.
  for (const auto& p : Online())
    if (p->roomId) ++counts[p->roomId];
  return counts;
}

std::vector<std::shared_ptr<Participant>> Rooms::Online() const {
  std::vector<std::shared_ptr<Participant>> online;
  online.reserve(members_.size());
  for (const auto& p : members_)
    if (!p->closed()) online.push_back(p);
  return online;
}

std::vector<std::shared_ptr<Participant>> Rooms::InRoom(long long roomId) const {
  std::vector<std::shared_ptr<Participant>> in;
  for (const auto& p : members_)
    if (!p->closed() && p->roomId == roomId) in.push_back(p);
  return in;
}

// A list is created on first use and stays in memberLists_ even after its room empties. Its
// lambdas capture this and roomId, so rows and recipients are computed whenever the list calls
// them, not when it is made.
PushedList& Rooms::MembersOf(long long roomId) {
  auto& list = memberLists_[roomId];
  if (!list)
    list = std::make_unique<PushedList>(
        executor_, pushWindow_,
        [this, roomId] {
          return MakeRecord({"RM", MemberRows(roomId)});
        },
        [this, roomId] { return InRoom(roomId); });
  return *list;
}

std::string Rooms::Rows(bool everyone, long long roomId) const {
  std::vector<std::string> rows;
  for (const auto& p : members_) {
    // everyone = true ignores roomId and lists every open participant, lobby included. Otherwise
    // only those in roomId are listed.
    if (p->closed() || (!everyone && p->roomId != roomId)) continue;
    rows.push_back(JoinCells({p->member.code, std::to_string(p->member.id), p->member.name,
                              p->roomId ? std::to_string(p->roomId) : std::string(),
                              std::to_string(p->member.score), p->address()}));
  }
  return JoinRows(rows);
}
