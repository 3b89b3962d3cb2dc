#pragma once
// The platform services that waits and handlers need, passed in rather than looked up.

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/pump.h"

struct Services {
  Clock& clock;
  Pump& pump;
  Dialogs& dialogs;
};
