#pragma once
// The store in a PostgreSQL database, over libpq. Texts are bytea, sent and read in binary,
// so Big5 bytes survive whatever the database's encoding. A member's code_key is its code
// with ASCII A-Z lowered: unique, and what a code is found by, as SQLite's NOCASE does.
// The schema version is the one row of schema_version; each step runs in a transaction
// under an advisory lock, so servers starting together migrate once. A statement that
// finds the connection lost resets it and runs once more.

#include <memory>
#include <string>
#include <vector>

#include "server/store/store.h"

struct pg_conn;
struct pg_result;

class PostgresStore : public Store {
 public:
  PostgresStore() = default;
  ~PostgresStore() override;

  // A postgresql:// URL; the password it may hold is never shown.
  Result<void> Open(const std::string& url);
  void Close();
  bool isOpen() const { return conn_ != nullptr; }

  Result<std::optional<MemberRecord>> FindMember(const std::string& code) override;
  Result<void> AddMember(const MemberRecord& member) override;
  Result<void> UpdateMember(const MemberRecord& member) override;
  Result<std::vector<MemberRecord>> Members() override;

  Result<std::optional<RoomRecord>> FindRoom(long long id) override;
  Result<std::vector<RoomRecord>> Rooms() override;
  Result<long long> AddRoom(const RoomRecord& room) override;
  Result<void> UpdateRoom(const RoomRecord& room) override;
  Result<void> DeleteRoom(long long id) override;

  // Copies members and rooms with their IDs into a database that holds neither, in one
  // transaction, and fails saying what it holds otherwise. Room IDs given out afterwards
  // start past `lastRoomId` and past every copied room.
  Result<void> Import(const std::vector<MemberRecord>& members,
                      const std::vector<RoomRecord>& rooms, long long lastRoomId);

  // The code as it is found and kept unique: ASCII A-Z lowered, every other byte as it is.
  static std::string CodeKey(const std::string& code);
  // The URL without its password (in the user part or as a password= parameter).
  static std::string ShownName(const std::string& url);

 private:
  class Params;
  struct ResultDeleter {
    void operator()(pg_result* r) const;
  };
  using PgResult = std::unique_ptr<pg_result, ResultDeleter>;

  // The database's own reason when one fails, for the caller to say what failed.
  Result<PgResult> Run(const char* sql, const Params& params);
  Result<void> Command(const char* sql, const Params& params);
  Result<void> Script(const char* sql);
  Result<void> Begin();
  Result<void> Commit();
  void Rollback();
  Result<void> Migrate();
  Result<void> MigrateOneStep(bool& done);
  // "WHAT: WHY", without any secret of the URL.
  Unexpected<std::string> Fail(const std::string& what, const std::string& why = {});

  pg_conn* conn_ = nullptr;
  std::string name_;                  // the URL without its password
  std::vector<std::string> secrets_;  // what never goes into a message
  bool inTransaction_ = false;
};
