#pragma once

#include <optional>
#include <string>

#include "net/link.h"
#include "platform/services.h"

// Sends "RE" and waits up to 3 seconds for the server's "RE" answer, taking it off the
// inbound queue. Shows its own message and returns false when the room was not entered.
// `answer`, the member's answer to the room's password (Big5), goes along when the server
// checks it; a refusal that gives a reason is a wrong password.
bool RequestEnterRoom(Link& link, Services& services, const std::string& userId,
                      const std::string& roomId,
                      const std::optional<std::string>& answer = std::nullopt);
