/*
 * Keeps members and rooms in PostgreSQL through libpq, sending every value as a binary parameter
 * and reading every result in binary. Open connects, then Migrate brings the schema up one step
 * per transaction under an advisory lock. Each member and room call runs its statement through
 * Run, which reconnects once after a lost connection, but only outside a transaction. Begin,
 * Commit and Rollback keep inTransaction_ for that rule. The URL's passwords are gathered at open
 * and blanked from every message the member Fail builds.
 */
#include "server/store/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

// libpq's type numbers for the parameters we send.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;

// Both binary, as every result is read.
constexpr int kBinary = 1;

// Taken for each migration step, so servers starting at once take turns (any constant
// that no other program on the database uses).
constexpr long long kMigrationLock = 0x4e61747465726c79;  // "Natterly"

// A URL as libpq reads it: postgresql://[user[:password]@][netloc][/dbname][?key=value&...].
// The user part runs to the first '@' before any '/'.
struct Url {
  // Kept with its "://", so ShownName rebuilds the URL by joining the parts.
  std::string scheme;  // "postgresql://" or "postgres://"
  // Set whenever an '@' comes before any '/', even with an empty user, so ShownName keeps the '@'.
  bool hasUserPart = false;
  std::string user;
  // Tells "user:" (an empty password) apart from "user" with none.
  bool hasPassword = false;
  std::string password;
  // Everything between the user part and the first '?', kept verbatim.
  std::string rest;                                         // netloc and dbname
  std::vector<std::pair<std::string, std::string>> params;  // as written, not decoded
};

// The value of one hex digit in either case, or -1 for any other character, which PercentDecoded
// takes as no escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each %XX with two hex digits becomes its byte, and a '%' without them stays as written: "p%40ss"
// gives "p@ss", and "50%" stays "50%".
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Url ParseUrl(const std::string& url) {
  Url u;
  const std::size_t start = url.find("://") + 3;
  u.scheme = url.substr(0, start);
  std::string main = url.substr(start);
  // Only an '@' found before any '/' ends a user part, and a later '@' belongs to the path or
  // query. For example, "u:p@h/db" gives user "u", password "p" and rest "h/db".
  const std::size_t at = main.find_first_of("@/");
  if (at != std::string::npos && main[at] == '@') {
    const std::string userPart = main.substr(0, at);
    // The password runs from the first ':' to the '@', so it may itself hold ':' characters.
    const std::size_t colon = userPart.find(':');
    u.hasUserPart = true;
    u.user = userPart.substr(0, colon);
    if (colon != std::string::npos) {
      u.hasPassword = true;
      u.password = userPart.substr(colon + 1);
    }
    // The user part and its '@' are dropped, so the rest is parsed the same way with or without
    // one.
    main.erase(0, at + 1);
  }
  const std::size_t question = main.find('?');
  u.rest = main.substr(0, question);
  if (question != std::string::npos) {
    const std::string query = main.substr(question + 1);
    std::size_t from = 0;
    // Splits at each '&'. The "<=" lets the last pair, with no '&' after it, be read, and from
    // passes the end only after that pair.
    while (from <= query.size()) {
      std::size_t amp = query.find('&', from);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(from, amp - from);
      const std::size_t eq = pair.find('=');
      // Empty pairs, as in "a=1&&b", are skipped, and a pair with no '=' gets an empty value.
      if (!pair.empty())
        u.params.emplace_back(pair.substr(0, eq),
                              eq == std::string::npos ? "" : pair.substr(eq + 1));
      from = amp + 1;
    }
  }
  return u;
}

// Every form in which the URL's passwords could turn up in a message.
std::vector<std::string> Secrets(const std::string& url) {
  const Url u = ParseUrl(url);
  std::vector<std::string> out;
  if (u.hasPassword) {
    out.push_back(u.password);
    // The written and the decoded form are both kept, so either is blanked wherever it appears.
    out.push_back(PercentDecoded(u.password));
  }
  for (const auto& [key, value] : u.params) {
    // The key is decoded before comparing, so a percent-encoded key that spells password is caught
    // too.
    if (PercentDecoded(key) == "password") {
      out.push_back(value);
      out.push_back(PercentDecoded(value));
    }
  }
  return out;
}

std::string Redacted(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret is skipped, since find would match it at every position and the loop would
    // never end.
    if (secret.empty()) continue;
    // The search resumes just past the three stars written, so a secret made of stars cannot match
    // its own replacement and loop.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// libpq's messages end in a newline. Trailing newlines and spaces are dropped so the message joins
// other text on one line.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Built with the length libpq reports, because a bytea value may hold NUL bytes.
std::string Bytes(const PGresult* r, int row, int col) {
  return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

// A binary integer column of any width (int2, int4, int8), big-endian and signed.
long long Integer(const PGresult* r, int row, int col) {
  const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
  const int n = PQgetlength(r, row, col);
  // A NULL or empty value, or one wider than 8 bytes, reads as 0.
  if (n <= 0 || n > 8) return 0;
  // Starts as all ones for a negative value, so the bits above the n bytes read stay set. The int2
  // bytes FF FE shift in to ...FFFE, which is -2. For 8 bytes the starting ones are shifted out
  // entirely.
  std::uint64_t v = (p[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return static_cast<long long>(v);
}

MemberRecord MemberFrom(const PGresult* r, int row) {
  return {Integer(r, row, 0), Bytes(r, row, 1),   Bytes(r, row, 2),
          Bytes(r, row, 3),   Integer(r, row, 4), Integer(r, row, 5)};
}

// type is stored as a PostgreSQL integer and narrowed back to int here.
RoomRecord RoomFrom(const PGresult* r, int row) {
  RoomRecord room;
  room.id = Integer(r, row, 0);
  room.name = Bytes(r, row, 1);
  room.type = static_cast<int>(Integer(r, row, 2));
  room.opening = Bytes(r, row, 3);
  room.closing = Bytes(r, row, 4);
  room.initiator = Bytes(r, row, 5);
  room.password = Bytes(r, row, 6);
  return room;
}

// Each step takes the schema from version n to n + 1, inside one transaction.
const char* const kSteps[] = {
    "CREATE TABLE members ("
    " id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " code bytea NOT NULL,"
    " code_key bytea NOT NULL UNIQUE,"
    " name bytea NOT NULL,"
    " password_hash bytea NOT NULL,"
    " score bigint NOT NULL DEFAULT 0,"
    " rank bigint NOT NULL DEFAULT 0);"
    "CREATE TABLE rooms ("
    " id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " name bytea NOT NULL,"
    " type integer NOT NULL,"
    " opening bytea NOT NULL DEFAULT '',"
    " closing bytea NOT NULL DEFAULT '',"
    " initiator bytea NOT NULL DEFAULT '',"
    " password bytea NOT NULL DEFAULT '');",
};
// The version a fully migrated database holds, since step i takes version i to i + 1. A database
// already past a step never runs it again, so a schema change goes in a new step appended at the
// end.
constexpr long long kLatest = static_cast<long long>(std::size(kSteps));

// MemberFrom and RoomFrom read columns by position, so these lists must keep the order those
// functions read.
constexpr const char* kMemberColumns = "id, code, name, password_hash, score, rank";
constexpr const char* kRoomColumns = "id, name, type, opening, closing, initiator, password";

// Callers pass c_str of the returned temporary straight to Run, and the temporary lives until Run
// returns.
std::string Select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " " + rest;
}

}  // namespace

// The values of one statement, each sent in binary with its type and length.
class PostgresStore::Params {
 public:
  // Sent as bytea, the type of every text column, so any bytes go through unchanged.
  Params& Text(const std::string& bytes) {
    Add(bytes, kByteaOid);
    return *this;
  }
  // Encodes the value as 8 big-endian bytes, the binary form of int8. 258 becomes 00 00 00 00 00
  // 00 01 02, and a negative value goes in two's complement.
  Params& Int(long long value) {
    std::string big(8, '\0');
    auto u = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i, u >>= 8) big[static_cast<std::size_t>(i)] = static_cast<char>(u);
    Add(big, kInt8Oid);
    return *this;
  }

  int count() const { return static_cast<int>(values_.size()); }
  const Oid* types() const { return types_.data(); }
  // The pointers are taken once every value is in place: strings may move as the vector grows.
  std::vector<const char*> pointers() const {
    std::vector<const char*> p;
    for (const auto& v : values_) p.push_back(v.data());
    return p;
  }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  // The four vectors grow together, so index i of each describes parameter $(i + 1).
  void Add(const std::string& bytes, Oid type) {
    values_.push_back(bytes);
    types_.push_back(type);
    lengths_.push_back(static_cast<int>(bytes.size()));
    formats_.push_back(kBinary);
  }
  std::vector<std::string> values_;
  std::vector<Oid> types_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// Lets PgResult own a result and free it with PQclear when it goes out of scope.
void PostgresStore::ResultDeleter::operator()(pg_result* r) const { PQclear(r); }

// Only ASCII A to Z are lowered and other bytes stay, so "Ann" and "ANN" share a key, but
// non-ASCII letters that differ in case do not.
std::string PostgresStore::CodeKey(const std::string& code) {
  std::string key = code;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string PostgresStore::ShownName(const std::string& url) {
  const Url u = ParseUrl(url);
  std::string out = u.scheme;
  if (u.hasUserPart) out += u.user + "@";
  out += u.rest;
  std::string query;
  for (const auto& [key, value] : u.params) {
    if (PercentDecoded(key) == "password") continue;
    query += query.empty() ? '?' : '&';
    query.append(key).append("=").append(value);
  }
  return out + query;
}

PostgresStore::~PostgresStore() { Close(); }

// Every message made here passes through Redacted, so a URL password in what or why shows as ***.
// why is joined after a colon only when it is non-empty.
Unexpected<std::string> PostgresStore::Fail(const std::string& what, const std::string& why) {
  return ::Fail(Redacted(what + (why.empty() ? std::string() : ": " + why), secrets_));
}

Result<void> PostgresStore::Open(const std::string& url) {
  // A second Open drops the first connection before the name and secrets are replaced.
  Close();
  name_ = ShownName(url);
  // Gathered before connecting, so that the connection's own error message is blanked too.
  secrets_ = Secrets(url);
  // The URL's own settings come after ours and win. A database that does not answer is
  // given up on rather than waited for as long as TCP would: connecting within 10 s, a
  // statement within 10 s, sent bytes acknowledged within 30 s, and a silent peer found
  // out by keepalives within a minute.
  const char* const keywords[] = {"connect_timeout",  "keepalives",
                                  "keepalives_idle",  "keepalives_interval",
                                  "keepalives_count", "tcp_user_timeout",
                                  "options",          "fallback_application_name",
                                  "dbname",           nullptr};
  const char* const values[] = {"10",
                                "1",
                                "30",
                                "10",
                                "3",
                                "30000",
                                "-c statement_timeout=10000",
                                "natterly-server",
                                url.c_str(),
                                nullptr};
  // expand_dbname makes libpq read the URL given as dbname as a full connection string.
  conn_ = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  // libpq returns null only when it cannot allocate the connection object.
  if (!conn_) return Fail("cannot connect to the database " + name_, "out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message is built before Close, which frees the connection that holds it.
    auto failed = Fail("cannot connect to the database " + name_, Trimmed(PQerrorMessage(conn_)));
    Close();
    return failed;
  }
  // The server's notices (a table that exists already, say) are no news for the log.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  Result<void> migrated = Migrate();
  // A failed migration leaves the store closed, not connected to a schema it cannot use.
  if (!migrated) Close();
  return migrated;
}

void PostgresStore::Close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  // A dropped connection ends any transaction, so the flag is cleared with it.
  inTransaction_ = false;
}

Result<PostgresStore::PgResult> PostgresStore::Run(const char* sql, const Params& params) {
  if (!conn_) return ::Fail("the database is not open");
  // Taken once outside the loop, so the retry sends the same pointers. params outlives the call.
  const std::vector<const char*> values = params.pointers();
  for (int attempt = 0;; ++attempt) {
    PgResult r(PQexecParams(conn_, sql, params.count(), params.types(), values.data(),
                            params.lengths(), params.formats(), kBinary));
    // A null result, from lack of memory or a lost connection, is treated as a fatal error.
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    // A lost connection (the database restarted, say) is made anew once and the statement
    // sent again; not inside a transaction, which went with the connection.
    if (attempt == 0 && !inTransaction_ && PQstatus(conn_) == CONNECTION_BAD) {
      // PQreset closes the connection and reopens it with the same settings. Continuing makes
      // attempt 1, so a second failure is reported, not retried.
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_OK) continue;
      return ::Fail("the connection was lost and could not be made again: " +
                    Trimmed(PQerrorMessage(conn_)));
    }
    // Only the primary message: the detail of a failed row could show a password hash.
    const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return ::Fail(Trimmed(primary ? primary : PQerrorMessage(conn_)));
  }
}

// Used for statements whose rows are not needed, and the result is freed on return.
Result<void> PostgresStore::Command(const char* sql, const Params& params) {
  if (auto r = Run(sql, params); !r) return ::Fail(r.error());
  return Done();
}

// Uses PQexec, which, unlike PQexecParams, takes several statements in one string, as the
// migration steps hold. It has no parameters and no retry, and any status but COMMAND_OK is an
// error.
Result<void> PostgresStore::Script(const char* sql) {
  PgResult r(PQexec(conn_, sql));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return Done();
  const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return ::Fail(Trimmed(primary ? primary : PQerrorMessage(conn_)));
}

Result<void> PostgresStore::Begin() {
  // The flag is set only after BEGIN succeeds, so BEGIN itself still gets Run's one retry.
  if (auto begun = Command("BEGIN", Params()); !begun) return begun;
  inTransaction_ = true;
  return Done();
}

Result<void> PostgresStore::Commit() {
  Result<void> committed = Command("COMMIT", Params());
  // Cleared whatever COMMIT returns, so later statements may again be retried after a lost
  // connection.
  inTransaction_ = false;
  return committed;
}

// What failed in the transaction is the caller's to say; a rollback that fails too adds
// nothing to it.
void PostgresStore::Rollback() {
  static_cast<void>(Command("ROLLBACK", Params()));
  inTransaction_ = false;
}

Result<void> PostgresStore::Migrate() {
  // One transaction per step, repeated until MigrateOneStep reports the latest version. A failing
  // step stops the loop with that step's error.
  for (bool done = false; !done;)
    if (auto step = MigrateOneStep(done); !step) return step;
  return {};
}

// One step, or none when the schema is the latest; the version is read under the lock,
// so a server that waited for another's step sees it done.
Result<void> PostgresStore::MigrateOneStep(bool& done) {
  if (auto begun = Begin(); !begun)
    return Fail("cannot start migrating the database " + name_, begun.error());
  auto failed = [&](const std::string& what, const std::string& why) {
    Rollback();
    return Fail(what + " (" + name_ + ")", why);
  };
  // pg_advisory_xact_lock waits for any other holder and is released only when this transaction
  // ends, by Commit or Rollback.
  if (auto locked = Run("SELECT pg_advisory_xact_lock($1)", Params().Int(kMigrationLock)); !locked)
    return failed("cannot lock the schema for migrating", locked.error());
  // Created inside the lock, so two servers on a new database do not race to create it. IF NOT
  // EXISTS makes later opens harmless.
  if (auto made = Script("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
      !made)
    return failed("cannot make the schema version table", made.error());
  auto r = Run("SELECT version FROM schema_version", Params());
  if (!r) return failed("cannot read the schema version", r.error());
  long long current = 0;
  // A table with no row means a new database, so version 0 is written and current stays 0.
  if (PQntuples(r->get()) == 0) {
    if (auto first = Command("INSERT INTO schema_version (version) VALUES (0)", Params()); !first)
      return failed("cannot read the schema version", first.error());
  } else {
    current = Integer(r->get(), 0, 0);
  }
  // A version past kLatest needs steps this code lacks, so the schema is left untouched.
  if (current > kLatest) return failed("the database was made by a newer natterly-server", {});
  // Nothing is left to do, and committing releases the lock.
  if (current == kLatest) {
    done = true;
    if (auto committed = Commit(); !committed)
      return Fail("cannot read the schema version (" + name_ + ")", committed.error());
    return {};
  }
  // For a new database, current is 0, so kSteps[0] runs and version 1 is recorded. The next call
  // sees 1 == kLatest and stops.
  const std::string step = "cannot migrate the schema to version " + std::to_string(current + 1);
  if (auto stepped = Script(kSteps[current]); !stepped) return failed(step, stepped.error());
  // The step and its version are committed together, so a failure rolls back both and the step is
  // tried again on the next open.
  if (auto noted = Command("UPDATE schema_version SET version = $1", Params().Int(current + 1));
      !noted)
    return failed(step, noted.error());
  if (auto committed = Commit(); !committed)
    return Fail(step + " (" + name_ + ")", committed.error());
  return {};
}

Result<std::optional<MemberRecord>> PostgresStore::FindMember(const std::string& code) {
  // Matched on code_key, the lowered form, so a code in any ASCII case finds the member. code
  // keeps the case it was added with.
  auto r = Run(Select(kMemberColumns, "FROM members WHERE code_key = $1").c_str(),
               Params().Text(CodeKey(code)));
  if (!r) return Fail("cannot look up the member " + code, r.error());
  if (PQntuples(r->get()) == 0) return std::nullopt;
  return MemberFrom(r->get(), 0);
}

Result<void> PostgresStore::AddMember(const MemberRecord& m) {
  // Both the code and its key are written, and the UNIQUE key refuses a second member whose code
  // differs only in ASCII case.
  if (auto done = Command("INSERT INTO members (code, code_key, name, password_hash, score, rank)"
                          " VALUES ($1, $2, $3, $4, $5, $6)",
                          Params()
                              .Text(m.code)
                              .Text(CodeKey(m.code))
                              .Text(m.name)
                              .Text(m.passwordHash)
                              .Int(m.score)
                              .Int(m.rank));
      !done)
    return Fail("cannot add the member " + m.code, done.error());
  return {};
}

Result<void> PostgresStore::UpdateMember(const MemberRecord& m) {
  // Matched by id. The code and its key are not changed, and code appears only in the error
  // message.
  if (auto done =
          Command("UPDATE members SET name = $2, password_hash = $3, score = $4, rank = $5"
                  " WHERE id = $1",
                  Params().Int(m.id).Text(m.name).Text(m.passwordHash).Int(m.score).Int(m.rank));
      !done)
    return Fail("cannot change the member " + m.code, done.error());
  return {};
}

Result<std::vector<MemberRecord>> PostgresStore::Members() {
  std::vector<MemberRecord> out;
  // bytea compares byte by byte, so the key orders as SQLite's NOCASE does.
  auto r = Run(Select(kMemberColumns, "FROM members ORDER BY code_key, code").c_str(), Params());
  if (!r) return Fail("cannot list the members", r.error());
  out.reserve(static_cast<std::size_t>(PQntuples(r->get())));
  for (int row = 0; row < PQntuples(r->get()); ++row) out.push_back(MemberFrom(r->get(), row));
  return out;
}

Result<std::optional<RoomRecord>> PostgresStore::FindRoom(long long id) {
  auto r = Run(Select(kRoomColumns, "FROM rooms WHERE id = $1").c_str(), Params().Int(id));
  if (!r) return Fail("cannot look up the room " + std::to_string(id), r.error());
  if (PQntuples(r->get()) == 0) return std::nullopt;
  return RoomFrom(r->get(), 0);
}

Result<std::vector<RoomRecord>> PostgresStore::Rooms() {
  std::vector<RoomRecord> out;
  auto r = Run(Select(kRoomColumns, "FROM rooms ORDER BY id").c_str(), Params());
  if (!r) return Fail("cannot list the rooms", r.error());
  out.reserve(static_cast<std::size_t>(PQntuples(r->get())));
  for (int row = 0; row < PQntuples(r->get()); ++row) out.push_back(RoomFrom(r->get(), row));
  return out;
}

Result<long long> PostgresStore::AddRoom(const RoomRecord& room) {
  // RETURNING id hands back the identity value given to the new row, which Integer reads below.
  auto r =
      Run("INSERT INTO rooms (name, type, opening, closing, initiator, password)"
          " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
          Params()
              .Text(room.name)
              .Int(room.type)
              .Text(room.opening)
              .Text(room.closing)
              .Text(room.initiator)
              .Text(room.password));
  if (!r) return Fail("cannot add the room " + room.name, r.error());
  // Any row count but one is a failure with no reason from the database.
  if (PQntuples(r->get()) != 1) return Fail("cannot add the room " + room.name);
  return Integer(r->get(), 0, 0);
}

Result<void> PostgresStore::UpdateRoom(const RoomRecord& room) {
  // type and initiator are not among the columns set, so they keep what AddRoom stored.
  if (auto done = Command("UPDATE rooms SET name = $2, opening = $3, closing = $4, password = $5"
                          " WHERE id = $1",
                          Params()
                              .Int(room.id)
                              .Text(room.name)
                              .Text(room.opening)
                              .Text(room.closing)
                              .Text(room.password));
      !done)
    return Fail("cannot change the room " + std::to_string(room.id), done.error());
  return {};
}

Result<void> PostgresStore::DeleteRoom(long long id) {
  // Deleting an id that does not exist affects no row and is not an error.
  if (auto done = Command("DELETE FROM rooms WHERE id = $1", Params().Int(id)); !done)
    return Fail("cannot delete the room " + std::to_string(id), done.error());
  return {};
}

// Copies members and rooms, with their own IDs, into an empty database in one transaction.
// lastRoomId is a floor for the room sequence, raised by any copied room ID above it.
Result<void> PostgresStore::Import(const std::vector<MemberRecord>& members,
                                   const std::vector<RoomRecord>& rooms, long long lastRoomId) {
  if (auto begun = Begin(); !begun)
    return Fail("cannot start copying into " + name_, begun.error());
  // Every failure after BEGIN rolls back, so a copy that stops halfway leaves the database as
  // empty as it was.
  auto failed = [&](const std::string& what, const std::string& why) {
    Rollback();
    return Fail(what, why);
  };
  // Nobody adds a member or a room while we look and copy.
  if (auto locked = Command("LOCK TABLE members, rooms IN EXCLUSIVE MODE", Params()); !locked)
    return failed("cannot lock the tables of " + name_, locked.error());
  // Counted after the lock is taken, so the emptiness seen here holds until commit.
  auto held = Run("SELECT (SELECT count(*) FROM members), (SELECT count(*) FROM rooms)", Params());
  if (!held) return failed("cannot count what " + name_ + " holds", held.error());
  const long long heldMembers = Integer(held->get(), 0, 0);
  const long long heldRooms = Integer(held->get(), 0, 1);
  if (heldMembers > 0 || heldRooms > 0)
    return failed(name_ + " already holds " + std::to_string(heldMembers) + " members and " +
                      std::to_string(heldRooms) +
                      " rooms; migrate copies into an empty database only",
                  {});
  long long lastMemberId = 0;
  // IDs are written explicitly, which GENERATED BY DEFAULT allows, and lastMemberId keeps the
  // highest for the sequence.
  for (const MemberRecord& m : members) {
    if (auto copied =
            Command("INSERT INTO members (id, code, code_key, name, password_hash, score, rank)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7)",
                    Params()
                        .Int(m.id)
                        .Text(m.code)
                        .Text(CodeKey(m.code))
                        .Text(m.name)
                        .Text(m.passwordHash)
                        .Int(m.score)
                        .Int(m.rank));
        !copied)
      return failed("cannot copy the member " + m.code, copied.error());
    lastMemberId = std::max(lastMemberId, m.id);
  }
  for (const RoomRecord& r : rooms) {
    if (auto copied =
            Command("INSERT INTO rooms (id, name, type, opening, closing, initiator, password)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7)",
                    Params()
                        .Int(r.id)
                        .Text(r.name)
                        .Int(r.type)
                        .Text(r.opening)
                        .Text(r.closing)
                        .Text(r.initiator)
                        .Text(r.password));
        !copied)
      return failed("cannot copy the room " + std::to_string(r.id), copied.error());
    lastRoomId = std::max(lastRoomId, r.id);
  }
  // The identity columns' sequences go on past the copied IDs; a sequence starts at 1, so
  // one with nothing copied stays as it is.
  if (lastMemberId > 0)
    if (auto set = Command("SELECT setval(pg_get_serial_sequence('members', 'id'), $1)",
                           Params().Int(lastMemberId));
        !set)
      return failed("cannot set the next member ID", set.error());
  // setval to n makes the next generated ID n + 1. With rooms 1, 2 and 5 copied and lastRoomId 3,
  // the next new room gets 6.
  if (lastRoomId > 0)
    if (auto set = Command("SELECT setval(pg_get_serial_sequence('rooms', 'id'), $1)",
                           Params().Int(lastRoomId));
        !set)
      return failed("cannot set the next room ID", set.error());
  // Committing releases the table lock, and until then other sessions see none of the copy.
  if (auto committed = Commit(); !committed)
    return Fail("cannot commit the copy into " + name_, committed.error());
  return {};
}
