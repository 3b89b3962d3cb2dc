#pragma once
// The store in one SQLite file. The schema version is the file's user_version; codes are
// unique and found under COLLATE NOCASE (ASCII letters folded byte by byte).

#include "server/store/store.h"

struct sqlite3;

class SqliteStore : public Store {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;

  bool Open(const std::string& path);
  void Close();
  bool isOpen() const { return db_ != nullptr; }
  const std::string& error() const override { return error_; }

  std::optional<MemberRecord> FindMember(const std::string& code) override;
  bool AddMember(const MemberRecord& member) override;
  bool UpdateMember(const MemberRecord& member) override;
  std::vector<MemberRecord> Members() override;

  std::optional<RoomRecord> FindRoom(long long id) override;
  std::vector<RoomRecord> Rooms() override;
  long long AddRoom(const RoomRecord& room) override;
  bool UpdateRoom(const RoomRecord& room) override;
  bool DeleteRoom(long long id) override;

  // The highest room ID ever given out, deleted rooms included (IDs are never reused);
  // 0 when none was.
  long long LastRoomId();

 private:
  bool Exec(const char* sql);
  bool Migrate();
  bool Fail(const std::string& what);

  sqlite3* db_ = nullptr;
  std::string error_;
};
