#pragma once
// The process: starts the chat server on its database, and stops it on SIGINT or SIGTERM.

#include "server/base/result.h"
#include "server/serve_options.h"

// Runs until SIGINT or SIGTERM; every client then receives "DI" and the database is
// closed. Fails, saying what could not start, when it cannot serve; what started and the
// stop are said on standard error.
Result<void> Serve(const ServeOptions& options);
