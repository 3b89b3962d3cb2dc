#pragma once
// The server's database: members and rooms, in a SQLite file (server/store/sqlite_store.h) or a
// PostgreSQL database (server/store/postgres_store.h), opened by location with
// server/store/open_store.h. Either creates and migrates its schema on open and binds every
// value. Texts are stored as the bytes given: clients send Big5.

#include <optional>
#include <string>
#include <vector>

#include "server/base/result.h"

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
  std::string password;  // checked by the server; the room list shows only a mark

  bool operator==(const RoomRecord&) const = default;
};

// Every call says what failed when it fails; a lookup that finds nothing is no failure.
class Store {
 public:
  Store() = default;
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Member codes are unique with ASCII case ignored, and found the same way.
  virtual Result<std::optional<MemberRecord>> FindMember(const std::string& code) = 0;
  virtual Result<void> AddMember(const MemberRecord& member) = 0;
  virtual Result<void> UpdateMember(const MemberRecord& member) = 0;
  // Ordered by code, ASCII case ignored.
  virtual Result<std::vector<MemberRecord>> Members() = 0;

  virtual Result<std::optional<RoomRecord>> FindRoom(long long id) = 0;
  virtual Result<std::vector<RoomRecord>> Rooms() = 0;            // ordered by ID
  virtual Result<long long> AddRoom(const RoomRecord& room) = 0;  // the new room's ID
  virtual Result<void> UpdateRoom(const RoomRecord& room) = 0;
  virtual Result<void> DeleteRoom(long long id) = 0;
};
