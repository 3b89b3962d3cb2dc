#include "server/rooms.h"

#include <algorithm>

#include "lists/list_join.h"

void Rooms::SignIn(const std::shared_ptr<Participant>& participant, const MemberRecord& member) {
  SignOut(*participant);
  participant->signedIn = true;
  participant->member = member;
  participant->member.passwordHash.clear();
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
  if (left) SendMembersToRoom(left);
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

void Rooms::SendToEveryone(const OutboundRecord& record) const {
  for (const auto& p : Online()) p->Send(record);
}

void Rooms::SendMembersToRoom(long long roomId) const {
  SendToRoom(roomId, MakeRecord({"RM", MemberRows(roomId)}));
}

std::string Rooms::MemberRows(long long roomId) const { return Rows(false, roomId); }

std::string Rooms::EveryMemberRows() const { return Rows(true, 0); }

std::map<long long, int> Rooms::Headcounts() const {
  std::map<long long, int> counts;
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

std::string Rooms::Rows(bool everyone, long long roomId) const {
  std::vector<std::string> rows;
  for (const auto& p : members_) {
    if (p->closed() || (!everyone && p->roomId != roomId)) continue;
    rows.push_back(JoinCells({p->member.code, std::to_string(p->member.id), p->member.name,
                              p->roomId ? std::to_string(p->roomId) : std::string(),
                              std::to_string(p->member.score), p->address()}));
  }
  return JoinRows(rows);
}
