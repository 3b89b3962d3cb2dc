#pragma once
// Signing in as a state machine: the connection attempt, the "LI" request, the wait for its
// reply and what the reply means. The texts shown for each outcome are the login window's.

#include <chrono>
#include <optional>
#include <string>

#include "net/exchange.h"
#include "net/link.h"
#include "platform/clock.h"
#include "protocol/codec.h"
#include "session/session.h"

// A host that neither answers nor refuses the connection is given up after this long.
inline constexpr std::chrono::seconds kConnectTimeLimit{15};
// Silence after the request ends the wait 3 to 4 seconds after it.
inline constexpr std::chrono::milliseconds kLoginReplyWait{3500};

// "LI", member code, password and client version, joined for the wire.
std::string LoginRequest(const std::string& memberCode, const std::string& password,
                         const std::string& clientVersion);

struct LoginReply {
  enum Kind {
    Accepted,       // score and rank set
    ServerOffLine,  // the server ended the connection ("DI")
    LoginError,     // no reply, or one too short to say anything
    Refused,        // with the text to show (Big5)
    TooOld,         // with the newest version (Big5)
  };
  Kind kind = LoginError;
  int score = 0;
  int rank = 0;
  std::string text;
  std::string newestVersion;
};

// What a popped message (its fields and the trailing empty element) means, by the first
// row that applies: "LI" "OK" (score and rank as signed decimals, else 0), "DI", fewer than
// three elements or an empty text, a refusal with its text, "VE" with the newest version.
LoginReply DecideLoginReply(const ComType& message);

struct LoginOutcome {
  enum Kind {
    Replied,           // the reply (or the silence) decided: see `reply`
    MissingFields,     // host, code or password empty: the link was not touched
    Disconnected,      // the attempt ended with the link closed before it was up
    ConnectError,      // the attempt failed (the link tells why when it was encrypted)
    ConnectTimedOut,   // nothing came of the connection within kConnectTimeLimit
    HandshakeStalled,  // connected, but the encrypted handshake did not end in time
    Left,              // the member left the window: nothing is shown
  };
  Kind kind = Replied;
  LoginReply reply;
  bool accepted() const { return kind == Replied && reply.kind == LoginReply::Accepted; }
};

class LoginExchange final : public ReplyExchange {
 public:
  LoginExchange(Link& link, Clock& clock) : link_(link), clock_(clock) {}

  // Closes the link (an earlier link's close is no outcome of this attempt) and opens it to
  // host; once it is up, sends the request and waits for the reply. Ends at once when a field
  // is empty.
  void Start(const std::string& host, const std::string& memberCode, const std::string& password,
             const std::string& clientVersion);

  bool TakesMessages() const override { return phase_ == Phase::AwaitingReply; }
  bool Ended() const override { return phase_ == Phase::Ended; }
  std::optional<Clock::time_point> Deadline() const override;
  // Until the reply, the last message taken is what the silence decides on.
  void OnMessage(const ComType& message) override;
  void OnDeadline() override;
  void OnLinkState(LinkState state) override;
  void Cancel() override;

  const LoginOutcome& outcome() const { return outcome_; }

 private:
  enum class Phase { Idle, Connecting, AwaitingReply, Ended };
  // Every outcome but an accepted login closes the link.
  void Finish(LoginOutcome outcome);

  Link& link_;
  Clock& clock_;
  Phase phase_ = Phase::Idle;
  std::string request_;
  Clock::time_point deadline_{};
  ComType last_;
  LoginOutcome outcome_;
};

// Signing in: zeroes the member's score and rank (they stay zero after any failure), resets
// the idle count (a limit reached before would close the new link) and starts `exchange`.
// Its outcome arrives when known; on acceptance the caller sets score and rank from it.
void PerformLogin(Session& session, LoginExchange& exchange, const std::string& host,
                  const std::string& memberCode, const std::string& password);
