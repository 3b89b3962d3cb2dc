#include "server/chat/handlers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

#include "protocol/disconnect.h"
#include "protocol/list_join.h"
#include "protocol/room_rights.h"
#include "server/base/log.h"
#include "server/chat/rules.h"
#include "server/wire/framing.h"

namespace {

// "會員代號或密碼錯誤" and "版本太舊,請更新" in Big5, the clients' code page.
const std::string kLoginRefused =
    "\xb7\x7c\xad\xfb\xa5\x4e\xb8\xb9\xa9\xce\xb1\x4b\xbd\x58\xbf\xf9\x3aWrong member code or "
    "password!";
const std::string kVersionTooOld = "\xaa\xa9\xa5\xbb\xa4\xd3\xc2\xc2\x2c\xbd\xd0\xa7\xf3\xb7\x73";
// "登入失敗次數太多,請於 N 秒後再試" and "伺服器忙碌中,請稍後再試".
std::string WaitBeforeLogin(std::chrono::seconds wait) {
  const std::string n = std::to_string(wait.count());
  return "\xb5n\xa4J\xa5\xa2\xb1\xd1\xa6\xb8\xbc\xc6\xa4\xd3\xa6h,\xbd\xd0\xa9\xf3 " + n +
         " \xac\xed\xab\xe1\xa6"
         "A\xb8\xd5:Too many failed logins, wait " +
         n + " s and try again.";
}
const std::string kServerBusy =
    "\xa6\xf8\xaa"
    "A\xbe\xb9\xa6\xa3\xb8L\xa4\xa4,\xbd\xd0\xb5y\xab\xe1\xa6"
    "A\xb8\xd5:Server busy, try again shortly.";

// "密碼錯誤!": a room's password was not given or not right.
const std::string kWrongRoomPassword = "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e!";

bool ParseRoomId(const std::string& text, long long& id) {
  return ParseInteger(text, id) && id > 0;
}

// A message names its sender's member code; another member's code is a forgery.
bool IsSender(const Participant& from, const std::string& user) {
  return SameIgnoringAsciiCase(user, from.member.code);
}

bool ValidRoomFields(const std::string& name, const std::string& opening,
                     const std::string& closing, const std::string& password) {
  return IsValidRoomName(name) && IsValidRoomPassword(password) && IsValidStamp(opening) &&
         IsValidStamp(closing) && closing >= opening;
}

// What the store gave; nothing, its failure logged, when it failed.
template <typename T>
std::optional<T> Logged(Result<T> result) {
  if (result) return std::move(result).value();
  LogLine(LogLevel::Error, "%s", result.error().c_str());
  return std::nullopt;
}

bool Logged(const Result<void>& result) {
  if (!result) LogLine(LogLevel::Error, "%s", result.error().c_str());
  return result.ok();
}

// The participant an answer from the database is for, while it is still here as the member
// who asked.
std::shared_ptr<Participant> StillHere(const std::weak_ptr<Participant>& weak, long long memberId) {
  auto from = weak.lock();
  if (!from || from->closed() || !from->signedIn || from->member.id != memberId) return nullptr;
  return from;
}

// Every room, on the store's thread; nothing when the reading failed, which is no empty list.
std::optional<std::vector<RoomRecord>> ReadRooms(Store& store) { return Logged(store.Rooms()); }

// What a lookup found; nothing found is an answer too.
struct FoundMember {
  std::optional<MemberRecord> member;
};
struct FoundRoom {
  std::optional<RoomRecord> room;
};

// The topic room a modify or delete names, when the member may change it, with the rights
// as they stand in the database now, not as at login. Nullopt when the database failed.
std::optional<FoundRoom> ChangeableRoom(Store& store, long long id, const std::string& code) {
  auto foundRoom = Logged(store.FindRoom(id));
  if (!foundRoom) return std::nullopt;
  auto foundMe = Logged(store.FindMember(code));
  if (!foundMe) return std::nullopt;
  const auto& room = *foundRoom;
  const auto& me = *foundMe;
  if (!room || room->type != kTopicRoom || !me ||
      !MayChangeRoom(me->rank, me->code, room->initiator))
    return FoundRoom{};
  return FoundRoom{room};
}

}  // namespace

MessageHandlers::MessageHandlers(StoreWorker& store, Rooms& rooms, VersionPolicy versions,
                                 PasswordCheck checkPassword, LoginThrottle::Settings throttle)
    : store_(store),
      rooms_(rooms),
      versions_(std::move(versions)),
      checkPassword_(std::move(checkPassword)),
      throttle_(throttle),
      roomGuesses_(throttle) {}

void MessageHandlers::LoginFailedElsewhere(const std::string& address, const std::string& code) {
  throttle_.Failed(address, code, LoginThrottle::Clock::now());
}

void MessageHandlers::RoomsEdited() {
  RefreshRooms();
  if (link_) link_->RoomsEdited();
}

void MessageHandlers::RefreshRooms() {
  if (refreshing_) {
    refreshAgain_ = true;  // what is being read may predate the edit
    return;
  }
  refreshing_ = true;
  store_.Run<std::vector<RoomRecord>>(
      ReadRooms, [this](std::optional<std::vector<RoomRecord>> rooms) {
        refreshing_ = false;
        if (std::exchange(refreshAgain_, false)) return RefreshRooms();
        if (!rooms) {
          // A failed reading is no empty list: members keep the one they have.
          LogLine(LogLevel::Warn, "the room list could not be read; trying again in 5 s");
          refreshRetry_.expires_after(std::chrono::seconds(5));
          refreshRetry_.async_wait([this](const asio::error_code& e) {
            if (!e) RefreshRooms();
          });
          return;
        }
        refreshRetry_.cancel();
        roomCache_ = std::move(*rooms);
        roomList_.Changed();
      });
}

void MessageHandlers::EditRooms(const std::shared_ptr<Participant>& from, const char* what,
                                std::function<std::optional<bool>(Store&)> edit) {
  from->PauseReading();
  store_.Run<bool>(std::move(edit), [this, weak = std::weak_ptr<Participant>(from),
                                     memberId = from->member.id, what](std::optional<bool> done) {
    if (auto from = StillHere(weak, memberId)) from->ResumeReading();
    if (done && !*done) return;
    if (!done)
      // It may still be made once the database answers: the list is read again anyway.
      LogLine(LogLevel::Warn, "%s: the database did not answer in time", what);
    RoomsEdited();
  });
}

const MessageHandlers::Entry* MessageHandlers::Find(const std::string& code) {
  static const std::map<std::string, Entry> kTable = {
      {"LI", {&MessageHandlers::Login, true}},       {"AL", {&MessageHandlers::AllLists, false}},
      {"RE", {&MessageHandlers::EnterRoom, false}},  {"RM", {&MessageHandlers::RoomMembers, false}},
      {"RO", {&MessageHandlers::LeaveRoom, false}},  {"ME", {&MessageHandlers::ChatLine, false}},
      {"CR", {&MessageHandlers::CreateRoom, false}}, {"ER", {&MessageHandlers::ModifyRoom, false}},
      {"DR", {&MessageHandlers::DeleteRoom, false}},
  };
  auto it = kTable.find(code);
  return it == kTable.end() ? nullptr : &it->second;
}

void MessageHandlers::Handle(const std::shared_ptr<Participant>& from, const ComType& message) {
  if (message.empty()) return;
  const Entry* entry = Find(message[0]);
  if (!entry || (!entry->beforeSignIn && !from->signedIn)) return;
  // The handlers read their fields by position.
  const std::vector<std::size_t> counts = FieldCountsOf(message[0]);
  if (std::find(counts.begin(), counts.end(), message.size()) == counts.end()) return;
  (this->*(entry->handle))(from, message);
}

// "LI" code, password, version.
void MessageHandlers::Login(const std::shared_ptr<Participant>& from, const ComType& m) {
  const std::string& code = m[1];
  if (auto wait = throttle_.WaitBefore(from->address(), code, LoginThrottle::Clock::now());
      wait.count() > 0) {
    LogLine(LogLevel::Info, "login of %s from %s refused: throttled, %lld s to wait",
            LogSafe(code).c_str(), from->address().c_str(), static_cast<long long>(wait.count()));
    from->Send(MakeRecord({"LI", "NO", WaitBeforeLogin(wait)}));
    // Clients end the link after a refusal anyway; a guesser must come back through the
    // connection limits instead of asking again at once.
    from->CloseAfterFlush();
    return;
  }
  // Messages that follow a login are read as from whoever it signs in.
  from->PauseReading();
  std::weak_ptr<Participant> weak = from;
  store_.Run<FoundMember>(
      [code](Store& store) -> std::optional<FoundMember> {
        auto found = Logged(store.FindMember(code));
        if (!found) return std::nullopt;
        return FoundMember{std::move(*found)};
      },
      [this, weak, code, password = m[2], version = m[3]](std::optional<FoundMember> looked) {
        auto from = weak.lock();
        if (!from || from->closed()) return;
        if (!looked) {
          // Not the member's fault: no wrong password said, nothing counted against them.
          LogLine(LogLevel::Warn, "login of %s from %s refused: the database did not answer",
                  LogSafe(code).c_str(), from->address().c_str());
          from->Send(MakeRecord({"LI", "NO", kServerBusy}));
          from->ResumeReading();
          return;
        }
        // An unknown code is checked against a stand-in, so it takes as long as a known one.
        std::optional<MemberRecord> found = std::move(looked->member);
        checkPassword_(found ? found->passwordHash : std::string(), password,
                       [this, weak, code, found, version](const PasswordOutcome& outcome) {
                         auto from = weak.lock();
                         if (!from || from->closed()) return;
                         FinishLogin(from, code, found, version, outcome);
                         from->ResumeReading();
                       });
      });
}

void MessageHandlers::FinishLogin(const std::shared_ptr<Participant>& from, const std::string& code,
                                  const std::optional<MemberRecord>& found,
                                  const std::string& version, const PasswordOutcome& outcome) {
  if (outcome.kind == PasswordOutcome::Busy) {
    LogLine(LogLevel::Warn, "login of %s from %s refused: too many password checks waiting",
            LogSafe(code).c_str(), from->address().c_str());
    from->Send(MakeRecord({"LI", "NO", kServerBusy}));
    return;
  }
  if (!found || outcome.kind != PasswordOutcome::Good) {
    const auto wait = throttle_.Failed(from->address(), code, LoginThrottle::Clock::now());
    if (link_) link_->LoginFailed(from->address(), code);
    LogLine(LogLevel::Info, "login of %s from %s refused: %s", LogSafe(code).c_str(),
            from->address().c_str(), found ? "wrong password" : "no such member");
    if (wait.count() > 0)
      LogLine(LogLevel::Warn, "logins of %s or from %s throttled: %lld s to wait",
              LogSafe(code).c_str(), from->address().c_str(), static_cast<long long>(wait.count()));
    from->Send(MakeRecord({"LI", "NO", kLoginRefused}));
    return;
  }
  throttle_.Succeeded(code);
  if (link_) link_->LoginSucceeded(code);
  MemberRecord member = *found;
  if (!outcome.newHash.empty()) {
    member.passwordHash = outcome.newHash;
    // The old hash still lets the member in: nothing waits for this.
    store_.Run<bool>(
        [member](Store& store) -> std::optional<bool> {
          if (Logged(store.UpdateMember(member))) return true;
          return std::nullopt;
        },
        [](std::optional<bool>) {});
  }
  if (CompareVersions(version, versions_.minVersion) < 0) {
    const std::string& newest = versions_.newest.empty() ? versions_.minVersion : versions_.newest;
    from->Send(MakeRecord({"LI", "VE", kVersionTooOld, newest}));
    return;
  }
  // One connection per member: the newest login wins.
  for (const auto& older : rooms_.OthersSignedInAs(member.id, *from)) {
    older->Send(MakeRecord({"DI", kDisconnectElsewhere}));
    rooms_.SignOut(*older);
    older->CloseAfterFlush();
  }
  rooms_.SignIn(from, member);
  if (link_) link_->SignedIn(*from);
  from->Send(MakeRecord({"LI", "OK", std::to_string(member.score), std::to_string(member.rank)}));
}

// "AL".
void MessageHandlers::AllLists(const std::shared_ptr<Participant>& from, const ComType&) {
  // The rooms are read again for each asker, so that rooms the operator added or deleted
  // show without a restart. A reading that fails answers with the rooms as last read.
  from->PauseReading();
  store_.Run<std::vector<RoomRecord>>(
      ReadRooms, [this, weak = std::weak_ptr<Participant>(from),
                  memberId = from->member.id](std::optional<std::vector<RoomRecord>> rooms) {
        if (rooms && !refreshing_ && rooms != roomCache_) {
          roomCache_ = std::move(*rooms);
          roomList_.Changed();
        }
        auto from = StillHere(weak, memberId);
        if (!from) return;
        from->ResumeReading();
        // Before the rooms were ever read, the list follows once they are.
        if (roomCache_) from->Send(roomList_.Answer(from));
        from->Send(MakeRecord({"ML", rooms_.EveryMemberRows()}));
      });
}

// "RE" user, room, and the member's answer when the room has a password.
void MessageHandlers::EnterRoom(const std::shared_ptr<Participant>& from, const ComType& m) {
  long long id = 0;
  if (!IsSender(*from, m[1]) || !ParseRoomId(m[2], id)) {
    from->Send(MakeRecord({"RE", "NO"}));
    return;
  }
  from->PauseReading();
  store_.Run<FoundRoom>(
      [id](Store& store) -> std::optional<FoundRoom> {
        auto room = Logged(store.FindRoom(id));
        if (!room) return std::nullopt;
        return FoundRoom{std::move(*room)};
      },
      [this, weak = std::weak_ptr<Participant>(from), memberId = from->member.id, id,
       m](std::optional<FoundRoom> found) {
        auto from = StillHere(weak, memberId);
        if (!from) return;
        from->ResumeReading();
        const std::optional<RoomRecord> room = found ? found->room : std::nullopt;
        const bool open = room && (room->type != kTopicRoom ||
                                   IsOpenAt(room->opening, room->closing,
                                            StampOf(std::chrono::system_clock::now())));
        if (!open) {
          if (!found)
            LogLine(LogLevel::Warn, "%s not let into room %lld: the database did not answer",
                    LogSafe(from->member.code).c_str(), id);
          from->Send(MakeRecord({"RE", "NO"}));
          return;
        }
        if (HasRoomPassword(room->password) && !RoomAnswered(*from, *room, m)) {
          from->Send(MakeRecord({"RE", "NO", kWrongRoomPassword}));
          return;
        }
        rooms_.MoveTo(*from, id);
        from->Send(MakeRecord({"RE", "OK"}));
      });
}

// Only the server knows a room's password. Guessing it is slowed down per address and per
// member as guessing a login is; a message without an answer guesses nothing.
bool MessageHandlers::RoomAnswered(const Participant& from, const RoomRecord& room,
                                   const ComType& m) {
  const auto now = LoginThrottle::Clock::now();
  if (m.size() < 4) {
    LogLine(LogLevel::Info, "%s from %s asked to enter room %lld without its password",
            LogSafe(from.member.code).c_str(), from.address().c_str(), room.id);
    return false;
  }
  if (auto wait = roomGuesses_.WaitBefore(from.address(), from.member.code, now);
      wait.count() > 0) {
    LogLine(LogLevel::Info, "%s from %s may not answer a room's password for %lld s",
            LogSafe(from.member.code).c_str(), from.address().c_str(),
            static_cast<long long>(wait.count()));
    return false;
  }
  if (RoomAnswerMatches(room.password, m[3])) {
    roomGuesses_.Succeeded(from.member.code);
    return true;
  }
  roomGuesses_.Failed(from.address(), from.member.code, now);
  LogLine(LogLevel::Info, "%s from %s gave a wrong password for room %lld",
          LogSafe(from.member.code).c_str(), from.address().c_str(), room.id);
  return false;
}

// "RM" room: the list of any room, to the asker alone.
void MessageHandlers::RoomMembers(const std::shared_ptr<Participant>& from, const ComType& m) {
  long long id = 0;
  from->Send(ParseRoomId(m[1], id) ? rooms_.AnswerMembers(from, id) : MakeRecord({"RM", ""}));
}

// "RO".
void MessageHandlers::LeaveRoom(const std::shared_ptr<Participant>& from, const ComType&) {
  rooms_.MoveTo(*from, 0);
}

// "ME" user, room, colour, emoticon, text, code.
void MessageHandlers::ChatLine(const std::shared_ptr<Participant>& from, const ComType& m) {
  long long id = 0;
  if (!IsSender(*from, m[1]) || !ParseRoomId(m[2], id) || id != from->roomId) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  rooms_.SendToRoom(id,
                    MakeRecord({"ME", stamp + std::to_string(++lineSequence_), from->member.code,
                                std::to_string(id), m[3], m[4], m[5], m[6]}));
}

// "CR" user, name, opening, closing, password.
void MessageHandlers::CreateRoom(const std::shared_ptr<Participant>& from, const ComType& m) {
  if (!IsSender(*from, m[1]) || !ValidRoomFields(m[2], m[3], m[4], m[5])) return;
  RoomRecord room;
  room.name = m[2];
  room.type = kTopicRoom;
  room.opening = m[3];
  room.closing = m[4];
  room.password = m[5];
  EditRooms(
      from, "a room not created",
      [room, code = from->member.code,
       limits = roomLimits_](Store& store) mutable -> std::optional<bool> {
        // The member's rights as they stand in the database now, not as at login.
        auto found = Logged(store.FindMember(code));
        if (!found) return std::nullopt;
        const auto& me = *found;
        if (!me || !MayCreateRoom(me->score, me->rank)) return false;
        // "CR" has no reply: a refusal is told to the log, and the list goes on
        // without the room.
        const auto rooms = Logged(store.Rooms());
        if (!rooms) return std::nullopt;
        const std::vector<RoomRecord>& all = *rooms;
        const auto held = static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(),
            [&](const RoomRecord& r) { return SameIgnoringAsciiCase(r.initiator, me->code); }));
        if (all.size() >= limits.total || held >= limits.perMember) {
          LogLine(LogLevel::Warn, "room %s of %s refused: %s", LogSafe(room.name).c_str(),
                  LogSafe(me->code).c_str(),
                  (held >= limits.perMember ? LogSafe(me->code) + " holds " + std::to_string(held) +
                                                  " rooms, the most one may"
                                            : "there are " + std::to_string(all.size()) +
                                                  " rooms, the most there may be")
                      .c_str());
          return false;
        }
        room.initiator = me->code;
        if (!Logged(store.AddRoom(room))) return std::nullopt;
        return true;
      });
}

// "ER" room, user, name, opening, closing, password; the short form changes nothing.
void MessageHandlers::ModifyRoom(const std::shared_ptr<Participant>& from, const ComType& m) {
  if (m.size() != 7 || !ValidRoomFields(m[3], m[4], m[5], m[6])) return;
  long long id = 0;
  if (!IsSender(*from, m[2]) || !ParseRoomId(m[1], id)) return;
  auto change = [m](RoomRecord& room) {
    room.name = m[3];
    room.opening = m[4];
    room.closing = m[5];
    // The list shows the mark in its place, and the editor sends back what it was shown.
    if (m[6] != kRoomPasswordMark) room.password = m[6];
  };
  EditRooms(from, "a room not changed",
            [id, code = from->member.code, change](Store& store) -> std::optional<bool> {
              auto found = ChangeableRoom(store, id, code);
              if (!found) return std::nullopt;
              if (!found->room) return false;
              change(*found->room);
              if (!Logged(store.UpdateRoom(*found->room))) return std::nullopt;
              return true;
            });
}

// "DR" room, user.
void MessageHandlers::DeleteRoom(const std::shared_ptr<Participant>& from, const ComType& m) {
  long long id = 0;
  if (!IsSender(*from, m[2]) || !ParseRoomId(m[1], id)) return;
  EditRooms(from, "a room not deleted",
            [id, code = from->member.code](Store& store) -> std::optional<bool> {
              auto found = ChangeableRoom(store, id, code);
              if (!found) return std::nullopt;
              if (!found->room) return false;
              if (!Logged(store.DeleteRoom(id))) return std::nullopt;
              return true;
            });
}

OutboundRecord MessageHandlers::RoomList() {
  const std::map<long long, int> present = rooms_.Headcounts();
  std::vector<std::string> rows;
  // Asked for only once the rooms have been read.
  static const std::vector<RoomRecord> kNone;
  for (const RoomRecord& r : roomCache_ ? *roomCache_ : kNone) {
    const auto count = present.find(r.id);
    // A name stored before names were bounded is cut, so that nobody's list outgrows what
    // a member's connection may hold.
    rows.push_back(
        JoinCells({CutBig5(r.name, kLongestRoomName), std::to_string(r.id), std::to_string(r.type),
                   ListTimeOfStamp(r.opening), ListTimeOfStamp(r.closing), r.initiator,
                   HasRoomPassword(r.password) ? kRoomPasswordMark : "",
                   std::to_string(count == present.end() ? 0 : count->second)}));
  }
  return MakeRecord({"RL", JoinRows(rows)});
}
