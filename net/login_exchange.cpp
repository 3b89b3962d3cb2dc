/*
 * LoginExchange moves from Idle to Connecting, AwaitingReply and Ended. Start closes and reopens
 * the link with a connect deadline. The Connected state sends the prepared request and starts the
 * reply deadline. Messages are kept until an "LI" decides, and OnDeadline decides on timeout from
 * the last one. Finish closes the link unless the login was accepted. PerformLogin resets session
 * values before starting.
 */
#include "net/login_exchange.h"

#include "net/message.h"
#include "session/session_values.h"

std::string LoginRequest(const std::string& memberCode, const std::string& password,
                         const std::string& clientVersion) {
  return JoinOutbound({"LI", memberCode, password, clientVersion});
}

LoginReply DecideLoginReply(const ComType& m) {
  LoginReply r;
  // Score and rank are read only when four elements exist: {"LI","OK","12","3",""} gives 12 and 3.
  if (m.size() >= 2 && m[0] == "LI" && m[1] == "OK") {
    r.kind = LoginReply::Accepted;
    if (m.size() >= 4) {
      r.score = DecimalOrZero(m[2]);
      r.rank = DecimalOrZero(m[3]);
    }
  } else if (!m.empty() && m[0] == "DI") {
    r.kind = LoginReply::ServerOffLine;
  } else if (m.size() < 3 || m[2].empty()) {
    r.kind = LoginReply::LoginError;
  } else if (m[1] != "VE" || m.size() < 4) {
    r.kind = LoginReply::Refused;
    r.text = m[2];
  } else {
    r.kind = LoginReply::TooOld;
    r.newestVersion = m[3];
  }
  return r;
}

std::optional<Clock::time_point> LoginExchange::Deadline() const {
  // Idle and Ended have no deadline.
  if (phase_ == Phase::Connecting || phase_ == Phase::AwaitingReply) return deadline_;
  return std::nullopt;
}

void LoginExchange::Start(const std::string& host, const std::string& memberCode,
                          const std::string& password, const std::string& clientVersion) {
  if (host.empty() || memberCode.empty() || password.empty()) {
    phase_ = Phase::Ended;  // the link is not touched
    outcome_ = {LoginOutcome::MissingFields, {}};
    return;
  }
  request_ = LoginRequest(memberCode, password, clientVersion);
  // Cleared so a message from an earlier attempt cannot decide this one's silence.
  last_.clear();
  link_.Close();  // while Idle: its disconnect is no outcome of this attempt
  phase_ = Phase::Connecting;
  deadline_ = clock_.Now() + kConnectTimeLimit;
  link_.Open(host);  // a refusal before connecting arrives as a state change at once
}

void LoginExchange::OnLinkState(LinkState state) {
  if (phase_ != Phase::Connecting) return;  // once up, a close shows as its "DI"
  switch (state) {
    // Still connecting: the connect deadline keeps running.
    case LinkState::Pending:
      return;
    case LinkState::Connected:
      phase_ = Phase::AwaitingReply;
      // The reply wait is counted from the connection, not from Start.
      deadline_ = clock_.Now() + kLoginReplyWait;
      link_.Send(request_);
      return;
    case LinkState::Disconnected:
      return Finish({LoginOutcome::Disconnected, {}});
    case LinkState::Error:
      return Finish({LoginOutcome::ConnectError, {}});
  }
}

void LoginExchange::OnMessage(const ComType& message) {
  if (phase_ != Phase::AwaitingReply) return;
  last_ = message;
  if (!message.empty() && message[0] == "LI")
    Finish({LoginOutcome::Replied, DecideLoginReply(message)});
}

void LoginExchange::OnDeadline() {
  if (phase_ == Phase::Connecting && clock_.Now() >= deadline_) {
    // A link that is connected but still handshaking has timed out differently from one that never
    // connected.
    Finish(
        {link_.Handshaking() ? LoginOutcome::HandshakeStalled : LoginOutcome::ConnectTimedOut, {}});
  } else if (phase_ == Phase::AwaitingReply && clock_.Now() >= deadline_) {
    // A disconnect taken meanwhile (and nothing after it) says the server went off line.
    Finish({LoginOutcome::Replied, DecideLoginReply(last_)});
  }
}

void LoginExchange::Cancel() {
  if (phase_ != Phase::Ended) Finish({LoginOutcome::Left, {}});
}

void LoginExchange::Finish(LoginOutcome outcome) {
  phase_ = Phase::Ended;  // first: the close below changes the link's state
  outcome_ = std::move(outcome);
  // An accepted login keeps the link open for the session.
  if (!outcome_.accepted()) link_.Close();
}

void PerformLogin(Session& session, LoginExchange& exchange, const std::string& host,
                  const std::string& memberCode, const std::string& password) {
  // Zeroed before Start, so even a MissingFields ending leaves them zero.
  session.member.score = 0;
  session.member.rank = 0;
  session.idle.Reset();
  exchange.Start(host, memberCode, password, kClientVersion);
}
