#pragma once
// The server's database: members and rooms in one SQLite file. The schema is created and
// migrated on open; every statement binds its values. Texts are stored as the bytes given.

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

struct MemberRecord {
  long long id = 0;
  std::string code;
  std::string name;
  std::string passwordHash;
  long long score = 0;
  long long rank = 0;
};

inline constexpr int kGeneralRoom = 1;
inline constexpr int kTopicRoom = 2;

struct RoomRecord {
  long long id = 0;
  std::string name;
  int type = kGeneralRoom;
  std::string opening;  // yyyymmddhhnn, empty for a general room
  std::string closing;
  std::string initiator;
  std::string password;  // clients check it themselves, so it travels with the list
};

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool isOpen() const { return db_ != nullptr; }
  // What the last failing call failed at.
  const std::string& error() const { return error_; }

  // Member codes are unique with ASCII case ignored, and found the same way.
  std::optional<MemberRecord> FindMember(const std::string& code);
  bool AddMember(const MemberRecord& member);
  bool UpdateMember(const MemberRecord& member);
  std::vector<MemberRecord> Members();

  std::optional<RoomRecord> FindRoom(long long id);
  std::vector<RoomRecord> Rooms();
  long long AddRoom(const RoomRecord& room);  // the new room's ID, 0 on failure
  bool UpdateRoom(const RoomRecord& room);
  bool DeleteRoom(long long id);

 private:
  bool Exec(const char* sql);
  bool Migrate();
  bool Fail(const std::string& what);

  sqlite3* db_ = nullptr;
  std::string error_;
};
