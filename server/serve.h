#pragma once
// The process: starts the chat server on its database, and stops it on SIGINT or SIGTERM.

#include "server/serve_options.h"

// Runs until SIGINT or SIGTERM; every client then receives "DI" and the database is
// closed. Returns the process exit code; reasons for failing go to standard error.
int Serve(const ServeOptions& options);
