#pragma once
// The "LI" exchange once the link is up: the request, the wait for its reply, and what
// the reply means. The texts shown for each outcome are the login window's.

#include <functional>
#include <string>

#include "net/codec.h"
#include "platform/pump.h"

// "LI", member code, password and client version, joined for the wire.
std::string LoginRequest(const std::string& memberCode, const std::string& password,
                         const std::string& clientVersion);

// Pops the inbound queue until an "LI" message or until `stop` says so (the caller counts
// the login window's seconds there); gives the last message
// popped, possibly empty. The dispatcher leaves the queue alone meanwhile, so it cannot
// take the reply and drop it.
ComType AwaitLoginReply(Pump& pump, const std::function<bool()>& stop);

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
