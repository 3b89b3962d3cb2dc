#include "server/store/open_store.h"

#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"

bool IsPostgresLocation(const std::string& location) {
  // rfind from position 0 can match only at the start, so each test is a prefix check, in lower
  // case only.
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string StoreName(const std::string& location) {
  return IsPostgresLocation(location) ? PostgresStore::ShownName(location) : location;
}

Result<std::unique_ptr<Store>> OpenStore(const std::string& location) {
  if (IsPostgresLocation(location)) {
    auto store = std::make_unique<PostgresStore>();
    if (auto opened = store->Open(location); !opened) return Fail(opened.error());
    return std::unique_ptr<Store>(std::move(store));
  }
  auto store = std::make_unique<SqliteStore>();
  if (auto opened = store->Open(location); !opened) return Fail(opened.error());
  return std::unique_ptr<Store>(std::move(store));
}
