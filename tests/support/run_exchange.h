#pragma once
// Signing in and entering a room for a test or a benchmark that needs them done before it
// goes on: the exchange runs on the link as a window runs it, and the event loop runs until
// its outcome is known.

#include <optional>
#include <string>

#include "net/enter_room.h"
#include "net/login_exchange.h"
#include "net/server_link.h"
#include "session/session.h"
#include "support/qt_wait.h"

// The login's outcome; an accepted one sets the member's code, score and rank.
inline LoginOutcome SignInNow(ServerLink& link, Session& session, const std::string& host,
                              const std::string& code, const std::string& password,
                              int timeoutMs = 20000) {
  LoginExchange login(link, link.services().clock);
  bool ended = false;
  link.Run(login, [&ended] { ended = true; });
  PerformLogin(session, login, host, code, password);
  if (!PumpUntil([&] { return ended; }, timeoutMs)) link.Cancel(login);
  const LoginOutcome outcome = login.outcome();
  if (outcome.accepted()) {
    session.member.code = code;
    session.member.score = outcome.reply.score;
    session.member.rank = outcome.reply.rank;
  }
  return outcome;
}

// The entry's outcome; an entered room becomes the session's.
inline EnterRoomOutcome::Kind EnterRoomNow(ServerLink& link, Session& session,
                                           const std::string& roomId,
                                           const std::string& roomName = {},
                                           const std::optional<std::string>& answer = {},
                                           int timeoutMs = 10000) {
  EnterRoomExchange entry(link, link.services().clock);
  bool ended = false;
  link.Run(entry, [&ended] { ended = true; });
  RequestEnterRoom(entry, session.member.code, roomId, answer);
  if (!PumpUntil([&] { return ended; }, timeoutMs)) link.Cancel(entry);
  if (entry.outcome().kind == EnterRoomOutcome::Entered) session.room = Room{roomId, roomName};
  return entry.outcome().kind;
}
