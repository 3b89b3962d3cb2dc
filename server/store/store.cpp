#include "server/store/store.h"

#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"

bool IsPostgresLocation(const std::string& location) {
  // rfind with position 0 tests only for a prefix.
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// A PostgreSQL URL is shown through ShownName, so no password reaches a log line.
std::string StoreName(const std::string& location) {
  return IsPostgresLocation(location) ? PostgresStore::ShownName(location) : location;
}

std::unique_ptr<Store> OpenStore(const std::string& location, std::string& error) {
  if (IsPostgresLocation(location)) {
    auto store = std::make_unique<PostgresStore>();
    if (store->Open(location)) return store;
    error = store->error();
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>();
  if (store->Open(location)) return store;
  error = store->error();
  return nullptr;
}
