/*
 * Keeps members and rooms in one SQLite file, binding every caller's value to a prepared statement
 * rather than writing it into the SQL. Open drops any earlier handle, opens or creates the file,
 * turns on foreign keys and runs Migrate, and closes the store again if any of these fails. Each
 * query builds a Statement, binds 1-based parameters, steps it and reads 0-based columns in the
 * order kMemberColumns or kRoomColumns gives. A failure returns through Fail with SQLite's own
 * message appended.
 */
#include "server/store/sqlite_store.h"

#include <sqlite3.h>

#include <utility>

namespace {

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // A failed prepare leaves stmt_ null. Every later Bind then does nothing and Step returns
  // SQLITE_ERROR, so the caller's step check reports the failure, and sqlite3_errmsg still holds
  // the prepare's reason.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound. The explicit
  // length keeps zero bytes inside the text.
  Statement& Bind(int i, const std::string& text) {
    if (stmt_)
      sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, long long value) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Read as a blob so the stored bytes come back unconverted, whatever they are. A NULL column
  // gives an empty string.
  std::string Text(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  long long Int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The brace order must match kMemberColumns: id, code, name, password_hash, score, rank.
MemberRecord MemberFrom(const Statement& s) {
  return {s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), s.Int(5)};
}

RoomRecord RoomFrom(const Statement& s) {
  RoomRecord r;
  r.id = s.Int(0);
  r.name = s.Text(1);
  r.type = static_cast<int>(s.Int(2));
  r.opening = s.Text(3);
  r.closing = s.Text(4);
  r.initiator = s.Text(5);
  r.password = s.Text(6);
  return r;
}

constexpr const char* kMemberColumns = "id, code, name, password_hash, score, rank";
constexpr const char* kRoomColumns = "id, name, type, opening, closing, initiator, password";

}  // namespace

SqliteStore::~SqliteStore() { Close(); }

// SQLite's message is appended only while a handle exists to ask.
Unexpected<std::string> SqliteStore::Fail(const std::string& what) {
  return ::Fail(what + (db_ ? std::string(": ") + sqlite3_errmsg(db_) : std::string()));
}

Result<void> SqliteStore::Open(const std::string& path) {
  Close();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // sqlite3_open_v2 usually hands back a handle even when it fails, so the message is read from
    // it here, before Close frees it.
    auto failed = Fail("cannot open the database " + path);
    Close();
    return failed;
  }
  // Admin commands may write while the server runs.
  sqlite3_busy_timeout(db_, 5000);
  Result<void> ready = Exec("PRAGMA foreign_keys = ON");
  if (ready) ready = Migrate();
  if (!ready) Close();
  return ready;
}

void SqliteStore::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// sqlite3_exec runs each semicolon-separated statement in turn. This lets one migration string
// carry several CREATEs between its own BEGIN and COMMIT.
Result<void> SqliteStore::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string what =
        std::string("database statement failed: ") + (message ? message : "unknown error");
    sqlite3_free(message);
    return ::Fail(std::move(what));
  }
  return {};
}

// user_version is 0 in a new file. Steps run from the stored version up to the number of entries
// in kSteps.
Result<void> SqliteStore::Migrate() {
  Statement version(db_, "PRAGMA user_version");
  if (version.Step() != SQLITE_ROW) return Fail("cannot read the schema version");
  const long long current = version.Int(0);
  // Each step takes the schema from version n to n + 1, inside one transaction.
  static const char* const kSteps[] = {
      "CREATE TABLE members ("
      " id INTEGER PRIMARY KEY,"
      " code TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      " name TEXT NOT NULL,"
      " password_hash TEXT NOT NULL,"
      " score INTEGER NOT NULL DEFAULT 0,"
      " rank INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE rooms ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " name TEXT NOT NULL,"
      " type INTEGER NOT NULL,"
      " opening TEXT NOT NULL DEFAULT '',"
      " closing TEXT NOT NULL DEFAULT '',"
      " initiator TEXT NOT NULL DEFAULT '',"
      " password TEXT NOT NULL DEFAULT '');",
  };
  constexpr long long kLatest = static_cast<long long>(std::size(kSteps));
  // A version above the steps known here means a schema this code cannot read, so the store
  // refuses to open it.
  if (current > kLatest) return Fail("the database was made by a newer natterly-server");
  // For example, a new file at version 0 runs kSteps[0] with user_version set to 1 in the same
  // transaction. A file already at 1 runs nothing.
  for (long long v = current; v < kLatest; ++v) {
    const std::string sql = std::string("BEGIN;") + kSteps[v] +
                            "PRAGMA user_version = " + std::to_string(v + 1) + ";COMMIT;";
    if (auto done = Exec(sql.c_str()); !done) {
      (void)Exec("ROLLBACK");
      return done;
    }
  }
  return {};
}

// The column's COLLATE NOCASE governs this comparison, so a lookup of "ABC" finds a member stored
// as "abc".
Result<std::optional<MemberRecord>> SqliteStore::FindMember(const std::string& code) {
  Statement s(db_,
              (std::string("SELECT ") + kMemberColumns + " FROM members WHERE code = ?1").c_str());
  s.Bind(1, code);
  const int step = s.Step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) return Fail("cannot look up the member " + code);
  // Stepping to DONE without a row means no such member. That is no failure.
  if (step != SQLITE_ROW) return std::nullopt;
  return MemberFrom(s);
}

// No id is bound, so SQLite assigns the next rowid. A code that differs from an existing one only
// in ASCII case breaks the UNIQUE NOCASE constraint, and the step fails.
Result<void> SqliteStore::AddMember(const MemberRecord& m) {
  Statement s(
      db_,
      "INSERT INTO members (code, name, password_hash, score, rank) VALUES (?1, ?2, ?3, ?4, ?5)");
  s.Bind(1, m.code).Bind(2, m.name).Bind(3, m.passwordHash).Bind(4, m.score).Bind(5, m.rank);
  if (s.Step() != SQLITE_DONE) return Fail("cannot add the member " + m.code);
  return {};
}

// Only name, password hash, score and rank change, matched by id. The code is used only in the
// failure message. An id that matches no row still steps to DONE and succeeds.
Result<void> SqliteStore::UpdateMember(const MemberRecord& m) {
  Statement s(
      db_, "UPDATE members SET name = ?2, password_hash = ?3, score = ?4, rank = ?5 WHERE id = ?1");
  s.Bind(1, m.id).Bind(2, m.name).Bind(3, m.passwordHash).Bind(4, m.score).Bind(5, m.rank);
  if (s.Step() != SQLITE_DONE) return Fail("cannot change the member " + m.code);
  return {};
}

Result<std::vector<MemberRecord>> SqliteStore::Members() {
  std::vector<MemberRecord> out;
  Statement s(db_,
              (std::string("SELECT ") + kMemberColumns + " FROM members ORDER BY code").c_str());
  int step = SQLITE_ROW;
  while ((step = s.Step()) == SQLITE_ROW) out.push_back(MemberFrom(s));
  if (step != SQLITE_DONE) return Fail("cannot list the members");
  return out;
}

// Same shape as FindMember: DONE without a row gives nullopt, and any other step result is a
// failure.
Result<std::optional<RoomRecord>> SqliteStore::FindRoom(long long id) {
  Statement s(db_, (std::string("SELECT ") + kRoomColumns + " FROM rooms WHERE id = ?1").c_str());
  s.Bind(1, id);
  const int step = s.Step();
  if (step != SQLITE_ROW && step != SQLITE_DONE)
    return Fail("cannot look up the room " + std::to_string(id));
  if (step != SQLITE_ROW) return std::nullopt;
  return RoomFrom(s);
}

Result<std::vector<RoomRecord>> SqliteStore::Rooms() {
  std::vector<RoomRecord> out;
  Statement s(db_, (std::string("SELECT ") + kRoomColumns + " FROM rooms ORDER BY id").c_str());
  int step = SQLITE_ROW;
  while ((step = s.Step()) == SQLITE_ROW) out.push_back(RoomFrom(s));
  if (step != SQLITE_DONE) return Fail("cannot list the rooms");
  return out;
}

// The new ID is last_insert_rowid of this connection, taken right after the insert's step.
Result<long long> SqliteStore::AddRoom(const RoomRecord& r) {
  Statement s(db_,
              "INSERT INTO rooms (name, type, opening, closing, initiator, password)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  s.Bind(1, r.name).Bind(2, static_cast<long long>(r.type)).Bind(3, r.opening).Bind(4, r.closing);
  s.Bind(5, r.initiator).Bind(6, r.password);
  if (s.Step() != SQLITE_DONE) return Fail("cannot add the room " + r.name);
  return static_cast<long long>(sqlite3_last_insert_rowid(db_));
}

// Type and initiator are never rewritten. A missing id still succeeds.
Result<void> SqliteStore::UpdateRoom(const RoomRecord& r) {
  Statement s(
      db_, "UPDATE rooms SET name = ?2, opening = ?3, closing = ?4, password = ?5 WHERE id = ?1");
  s.Bind(1, r.id).Bind(2, r.name).Bind(3, r.opening).Bind(4, r.closing).Bind(5, r.password);
  if (s.Step() != SQLITE_DONE) return Fail("cannot change the room " + std::to_string(r.id));
  return {};
}

// Deleting an ID that is not there still steps to DONE and succeeds.
Result<void> SqliteStore::DeleteRoom(long long id) {
  Statement s(db_, "DELETE FROM rooms WHERE id = ?1");
  s.Bind(1, id);
  if (s.Step() != SQLITE_DONE) return Fail("cannot delete the room " + std::to_string(id));
  return {};
}

Result<long long> SqliteStore::LastRoomId() {
  // AUTOINCREMENT keeps the highest ID given out in sqlite_sequence.
  Statement s(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'rooms'");
  const int step = s.Step();
  if (step == SQLITE_ROW) return s.Int(0);
  // sqlite_sequence gets a row for rooms only at the first insert, so a store that never added a
  // room gives 0.
  if (step == SQLITE_DONE) return 0LL;
  return Fail("cannot read the last room ID");
}
