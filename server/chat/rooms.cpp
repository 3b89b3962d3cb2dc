/*
 * Keeps each signed-in participant in members_, in signing-in order, and in its room's entry of
 * present_. Sending to a room walks that entry by index while walking_ counts the walks under way.
 * A participant that leaves during a walk is nulled in place rather than erased and parked in
 * leftDuringWalk_; Tidy removes the gaps and releases those participants once the outermost walk
 * ends. Member lists are built by Rows from local participants and, through the link, remote ones,
 * and rooms get a lazily made PushedList that MoveTo and RemoteChanged mark changed.
 */
#include "server/chat/rooms.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "protocol/list_join.h"

Rooms::Rooms(asio::any_io_executor executor, std::chrono::milliseconds pushWindow)
    : executor_(std::move(executor)), pushWindow_(pushWindow) {}

void Rooms::SignIn(const std::shared_ptr<Participant>& participant, const MemberRecord& member) {
  // Signing out first makes a second sign-in of the same participant start over: it leaves its
  // room and the lists, then joins the lobby again with a fresh sign-in time.
  SignOut(*participant);
  participant->signedIn = true;
  participant->member = member;
  participant->member.passwordHash.clear();
  participant->roomId = 0;
  // Strictly growing, so that two sign-ins here never tie when lists are merged.
  const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // Example: two sign-ins that read 1000 µs get 1000 and 1001; a clock set back cannot make the
  // time go down either.
  lastSignIn_ = std::max(now, lastSignIn_ + 1);
  participant->signedInAt = lastSignIn_;
  members_.push_back(participant);
  // Put into the lobby's entry directly rather than through MoveTo, so no room's list is pushed
  // for a sign-in.
  present_[0].push_back(participant);
  if (link_) link_->PresenceChanged();
}

void Rooms::SignOut(Participant& participant) {
  if (!participant.signedIn) return;
  std::erase_if(members_, [&](const auto& p) { return p.get() == &participant; });
  // Moving to the lobby first takes it out of any room, so that room's list forgets it and is
  // pushed; only then is the lobby entry dropped.
  MoveTo(participant, 0);
  // Held to the end: the lobby's list may have had the last reference.
  std::shared_ptr<Participant> held = TakeOut(0, participant);
  participant.signedIn = false;
  // During a walk the walker still holds a raw pointer to it, so the reference goes to
  // leftDuringWalk_ for Tidy to release.
  if (held && walking_) leftDuringWalk_.push_back(std::move(held));
  if (link_) link_->PresenceChanged();
}

void Rooms::MoveTo(Participant& participant, long long roomId) {
  const long long left = participant.roomId;
  if (left == roomId) return;
  participant.roomId = roomId;
  // A participant not found in its old room's entry is not added to the new one. During a walk
  // TakeOut leaves a null in the old entry, and the moved reference still lands in the new room.
  if (auto held = TakeOut(left, participant)) present_[roomId].push_back(std::move(held));
  // The lobby (0) has no pushed list here: only a real room's list forgets the participant and is
  // marked changed.
  if (left) {
    PushedList& list = MembersOf(left);
    list.Forget(participant);
    list.Changed();
  }
  if (roomId) MembersOf(roomId).Changed();
  if (link_) link_->PresenceChanged();
}

void Rooms::Share(RoomsLink* link) { link_ = link; }

void Rooms::RemoteChanged(const std::set<long long>& rooms) {
  for (long long r : rooms) MembersOf(r).Changed();
}

std::vector<std::shared_ptr<Participant>> Rooms::OthersSignedInAs(long long memberId,
                                                                  const Participant& except) const {
  std::vector<std::shared_ptr<Participant>> found;
  for (const auto& p : members_)
    if (!p->closed() && p.get() != &except && p->member.id == memberId) found.push_back(p);
  return found;
}

void Rooms::SendToRoom(long long roomId, const OutboundRecord& record) {
  SendToRoomHere(roomId, record);
  if (link_) link_->Relay(roomId, record);
}

void Rooms::SendToRoomHere(long long roomId, const OutboundRecord& record) {
  const auto room = present_.find(roomId);
  if (room == present_.end()) return;
  // Walked by index: a send that closes its participant leaves a gap, nothing moves.
  const Present& list = room->second;
  // A count, not a flag: a send can lead to another SendToRoomHere, and gaps are tidied only when
  // the outermost walk ends.
  ++walking_;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Participant* p = list[i].get();
    if (p && !p->closed()) p->Send(record);
  }
  if (--walking_ == 0 && gaps_) Tidy();
}

OutboundRecord Rooms::AnswerMembers(const std::shared_ptr<Participant>& asker, long long roomId) {
  // One asking about a room it is not in gets a one-off record, built without the room's
  // PushedList.
  if (asker->roomId != roomId) return MakeRecord({"RM", MemberRows(roomId)});
  return MembersOf(roomId).Answer(asker);
}

std::string Rooms::MemberRows(long long roomId) const { return Rows(false, roomId); }

std::string Rooms::EveryMemberRows() const { return Rows(true, 0); }

std::map<long long, int> Rooms::Headcounts() const {
  std::map<long long, int> counts;
  // Gaps and closed participants are not counted, the lobby never is, and a room with nobody in it
  // gets no entry.
  for (const auto& [room, list] : present_)
    if (room)
      for (const auto& p : list)
        if (p && !p->closed()) ++counts[room];
  if (link_)
    link_->ForEachRemote([&](const PresentMember& m) {
      if (m.roomId) ++counts[m.roomId];
    });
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
  const auto room = present_.find(roomId);
  if (room != present_.end())
    for (const auto& p : room->second)
      if (p && !p->closed()) in.push_back(p);
  return in;
}

std::shared_ptr<Participant> Rooms::TakeOut(long long roomId, const Participant& participant) {
  const auto room = present_.find(roomId);
  if (room == present_.end()) return nullptr;
  Present& list = room->second;
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const auto& p) { return p.get() == &participant; });
  if (at == list.end()) return nullptr;
  std::shared_ptr<Participant> held = std::move(*at);
  // Erasing now would shift the list under the walker, and dropping the room's entry would destroy
  // the vector being walked, so the slot is left null by the move and Tidy does both later.
  if (walking_) {
    gaps_ = true;
  } else {
    list.erase(at);
    if (list.empty()) present_.erase(room);
  }
  return held;
}

void Rooms::Tidy() {
  gaps_ = false;
  for (auto room = present_.begin(); room != present_.end();) {
    std::erase(room->second, nullptr);
    room = room->second.empty() ? present_.erase(room) : std::next(room);
  }
  // Last, as letting these go may end them.
  auto left = std::exchange(leftDuringWalk_, {});
}

PushedList& Rooms::MembersOf(long long roomId) {
  // Made on first use for each room; its callbacks rebuild the rows and the audience each time the
  // list pushes.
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
  // In the order of signing in, wherever each member is.
  std::vector<std::pair<long long, std::string>> rows;
  auto add = [&](const std::string& code, long long id, const std::string& name, long long room,
                 long long score, const std::string& address, long long signedInAt) {
    // For a single room only rows in that room pass; with everyone, remote rows pass whatever
    // their room.
    if (!everyone && room != roomId) return;
    rows.emplace_back(signedInAt, JoinCells({code, std::to_string(id), name,
                                             room ? std::to_string(room) : std::string(),
                                             std::to_string(score), address}));
  };
  auto addHere = [&](const Participant& p) {
    add(p.member.code, p.member.id, p.member.name, p.roomId, p.member.score, p.address(),
        p.signedInAt);
  };
  // members_ is in signing-in order and lastSignIn_ only grows, so rows from it alone need no
  // sort; a room's entry is in entering order and remote rows come from other servers' clocks, so
  // either forces the sort.
  bool sorted = true;
  if (everyone) {
    for (const auto& p : members_)
      if (!p->closed()) addHere(*p);
  } else if (const auto room = present_.find(roomId); room != present_.end()) {
    // In order of entering.
    for (const auto& p : room->second)
      if (p && !p->closed()) addHere(*p);
    sorted = false;
  }
  if (link_)
    link_->ForEachRemote([&](const PresentMember& m) {
      sorted = false;
      add(m.code, m.memberId, m.name, m.roomId, m.score, m.address, m.signedInAt);
    });
  // On a tie the row added first stays first, local before remote. Example: a room entered by A
  // (signed in at 5) then B (at 3) gives rows 3, 5.
  if (!sorted)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> cells;
  cells.reserve(rows.size());
  for (auto& r : rows) cells.push_back(std::move(r.second));
  return JoinRows(cells);
}
