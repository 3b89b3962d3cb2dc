#pragma once
// The store in one SQLite file. The schema version is the file's user_version; codes are
// unique and found under COLLATE NOCASE (ASCII letters folded byte by byte).

#include "server/store/store.h"

struct sqlite3;

class SqliteStore : public Store {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;

  Result<void> Open(const std::string& path);
  void Close();
  bool isOpen() const { return db_ != nullptr; }

  Result<std::optional<MemberRecord>> FindMember(const std::string& code) override;
  Result<void> AddMember(const MemberRecord& member) override;
  Result<void> UpdateMember(const MemberRecord& member) override;
  Result<std::vector<MemberRecord>> Members() override;

  Result<std::optional<RoomRecord>> FindRoom(long long id) override;
  Result<std::vector<RoomRecord>> Rooms() override;
  Result<long long> AddRoom(const RoomRecord& room) override;
  Result<void> UpdateRoom(const RoomRecord& room) override;
  Result<void> DeleteRoom(long long id) override;

  // The highest room ID ever given out, deleted rooms included (IDs are never reused);
  // 0 when none was.
  Result<long long> LastRoomId();

 private:
  Result<void> Exec(const char* sql);
  Result<void> Migrate();
  Unexpected<std::string> Fail(const std::string& what);

  sqlite3* db_ = nullptr;
};
