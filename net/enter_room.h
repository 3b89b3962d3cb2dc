#pragma once

#include <string>

#include "net/link.h"
#include "platform/services.h"

// Sends "RE" and waits up to 3 seconds for the server's "RE" answer, taking it off the
// inbound queue. Shows its own message and returns false when the room was not entered.
bool RequestEnterRoom(Link& link, Services& services, const std::string& userId,
                      const std::string& roomId);
