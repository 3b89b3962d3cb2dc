#pragma once
// One client as the message handlers and the rooms see it: a TCP connection in the
// server, a fake that records what it is sent in tests.

#include <memory>
#include <string>

#include "protocol/codec.h"
#include "server/store/store.h"

// A record as it goes out: the fields joined, then #4. Shared, so that a line for a whole
// room is made once.
using OutboundRecord = std::shared_ptr<const std::string>;

inline OutboundRecord MakeRecord(const ComType& fields) {
  auto text = std::make_shared<std::string>(JoinOutbound(fields));
  text->push_back(kRecordEnd);
  return text;
}

class Participant {
 public:
  virtual ~Participant() = default;

  // Queued behind what is already on its way; dropped once the participant is closing.
  virtual void Send(const OutboundRecord& record) = 0;
  // Sends what is queued, then closes.
  virtual void CloseAfterFlush() = 0;
  // No further message of this participant is handled until reading resumes: a login
  // waits for its password check.
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;
  virtual bool closed() const = 0;
  // The IP address that the member lists show.
  virtual const std::string& address() const = 0;

  // Kept by Rooms: whether a member signed in here, which one (without its password hash)
  // and the room it is in, 0 for the lobby.
  bool signedIn = false;
  MemberRecord member;
  long long roomId = 0;
  // When it signed in, in microseconds of the wall clock: lists merged from several servers
  // keep the order of signing in, and of two logins of one member the later wins.
  long long signedInAt = 0;
};
