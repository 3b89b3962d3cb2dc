#pragma once
// What the member is told of a login's outcome, and what an accepted one keeps.

#include "net/login_exchange.h"
#include "net/server_link.h"
#include "platform/services.h"
#include "session/session.h"

enum class ShownLogin {
  Accepted,      // the member's score and rank have been set
  Refused,       // the member was told why (nothing when the member left)
  ClientTooOld,  // nothing was said: the caller offers the update to the reply's version
};

// Shows the outcome (an encrypted link's failure in the link's own words; nothing when the
// member left).
ShownLogin ShowLoginOutcome(const LoginOutcome& outcome, const ServerLink::TlsFailure& tlsFailure,
                            Session& session, Services& services);
