#pragma once
// Which store a location names, and opening it. Apart from server/store/store.h, so that the
// stores themselves do not include the one place that knows them all.

#include <memory>
#include <string>

#include "server/base/result.h"
#include "server/store/store.h"

// True for a PostgreSQL connection URL (postgresql://... or postgres://...).
bool IsPostgresLocation(const std::string& location);

// The location as it may be shown: a URL without its password.
std::string StoreName(const std::string& location);

// A PostgreSQL store for a postgresql:// or postgres:// URL, else the SQLite file of that
// name, created on first use.
Result<std::unique_ptr<Store>> OpenStore(const std::string& location);
