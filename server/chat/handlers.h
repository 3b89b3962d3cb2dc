#pragma once
// What the server does with each message a client sends: one handler per code, looked up
// in a table. Before a login succeeds only "LI" is handled; whatever is not understood, or
// not allowed, is dropped without a reply unless the exchange has a refusal of its own.
// Whatever needs the database goes through the store's worker; the sender's reading pauses
// until the answer is back, so its messages are still handled in the order sent. The room
// list is kept here and read again after every edit, so that lists never wait for the
// database.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/codec.h"
#include "server/chat/login_throttle.h"
#include "server/chat/rooms.h"
#include "server/chat/rules.h"
#include "server/store/store.h"
#include "server/store/store_worker.h"
#include "server/wire/participant.h"

struct VersionPolicy {
  std::string minVersion;
  std::string newest;  // offered to a client below the minimum; the minimum when empty
};

struct PasswordOutcome {
  enum Kind { Good, Bad, Busy } kind = Bad;  // Busy: too many checks wait, none was made
  std::string newHash;  // a good password's hash at today's cost, to store; empty if none
};

// Checks a password against its hash (empty for an unknown member), which is slow on
// purpose, and calls `done` with the outcome on the thread that handles messages, later or
// at once.
using PasswordCheck = std::function<void(const std::string& hash, const std::string& password,
                                         std::function<void(PasswordOutcome)> done)>;

// What a server that shares its community with others must tell them of the messages
// handled here.
class HandlersLink {
 public:
  virtual ~HandlersLink() = default;
  // A member signed in: its older logins elsewhere end.
  virtual void SignedIn(const Participant& participant) = 0;
  // Rooms were created, changed or deleted.
  virtual void RoomsEdited() = 0;
  // Failed and good logins, so that a guesser spread over several servers waits as long as
  // on one.
  virtual void LoginFailed(const std::string& address, const std::string& code) = 0;
  virtual void LoginSucceeded(const std::string& code) = 0;
};

class MessageHandlers {
 public:
  MessageHandlers(StoreWorker& store, Rooms& rooms, VersionPolicy versions,
                  PasswordCheck checkPassword, LoginThrottle::Settings throttle = {});

  // How many rooms members may create; RoomLimits' defaults until told.
  void LimitRooms(RoomLimits limits) { roomLimits_ = limits; }

  // One message as cut from the participant's reads.
  void Handle(const std::shared_ptr<Participant>& from, const ComType& message);

  // On a server that shares its community with others, the link is told what they must
  // know. It outlives the handlers, or is taken back with nullptr.
  void Share(HandlersLink* link) { link_ = link; }
  // Reads the room list from the database; until it has been read once, "AL" answers
  // without it. Rooms were created, changed or deleted on another server: the same.
  void RefreshRooms();
  void RoomsEditedElsewhere() { RefreshRooms(); }
  // Failed and good logins heard from the other servers.
  void LoginFailedElsewhere(const std::string& address, const std::string& code);
  void LoginSucceededElsewhere(const std::string& code) { throttle_.Succeeded(code); }

 private:
  using Handler = void (MessageHandlers::*)(const std::shared_ptr<Participant>&, const ComType&);
  struct Entry {
    Handler handle;
    bool beforeSignIn;
  };
  static const Entry* Find(const std::string& code);

  void Login(const std::shared_ptr<Participant>& from, const ComType& m);
  void FinishLogin(const std::shared_ptr<Participant>& from, const std::string& code,
                   const std::optional<MemberRecord>& member, const std::string& version,
                   const PasswordOutcome& outcome);
  void AllLists(const std::shared_ptr<Participant>& from, const ComType& m);
  void EnterRoom(const std::shared_ptr<Participant>& from, const ComType& m);
  void RoomMembers(const std::shared_ptr<Participant>& from, const ComType& m);
  void LeaveRoom(const std::shared_ptr<Participant>& from, const ComType& m);
  void ChatLine(const std::shared_ptr<Participant>& from, const ComType& m);
  void CreateRoom(const std::shared_ptr<Participant>& from, const ComType& m);
  void ModifyRoom(const std::shared_ptr<Participant>& from, const ComType& m);
  void DeleteRoom(const std::shared_ptr<Participant>& from, const ComType& m);

  bool RoomAnswered(const Participant& from, const RoomRecord& room, const ComType& m);
  OutboundRecord RoomList();
  void RoomsEdited();
  // Runs an edit of the rooms for the member: `edit` gives true when it changed something,
  // false when it was not allowed, nullopt when the database failed.
  void EditRooms(const std::shared_ptr<Participant>& from, const char* what,
                 std::function<std::optional<bool>(Store&)> edit);

  StoreWorker& store_;
  Rooms& rooms_;
  VersionPolicy versions_;
  PasswordCheck checkPassword_;
  LoginThrottle throttle_;
  RoomLimits roomLimits_;
  LoginThrottle roomGuesses_{LoginThrottle::Settings{}};
  unsigned long long lineSequence_ = 0;
  HandlersLink* link_ = nullptr;
  // The rooms as last read; none until the first reading succeeds.
  std::optional<std::vector<RoomRecord>> roomCache_;
  bool refreshing_ = false;
  bool refreshAgain_ = false;  // edited while a reading was under way
  asio::steady_timer refreshRetry_{rooms_.executor()};
  // Pushed to everyone signed in when rooms are created, changed or deleted.
  PushedList roomList_{rooms_.executor(), rooms_.pushWindow(), [this] { return RoomList(); },
                       [this] { return rooms_.Online(); }};
};
