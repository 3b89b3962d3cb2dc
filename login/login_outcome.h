#pragma once
// What the member is told of a login's outcome, and what an accepted one keeps.

#include "login/update.h"
#include "net/login_exchange.h"
#include "net/server_link.h"
#include "platform/services.h"
#include "session/session.h"

// Shows the outcome (an encrypted link's failure in the link's own words; nothing when the
// member left); a client too old is offered the update. True when the login was accepted:
// the member's score and rank are then set.
bool ShowLoginOutcome(const LoginOutcome& outcome, const ServerLink::TlsFailure& tlsFailure,
                      Session& session, Services& services, UpdateWindow& window);
