// What every store promises, run against a SQLite file and a real PostgreSQL database; then
// what only PostgreSQL has to get right: servers migrating together, a restarted database,
// a password in its URL, a statement that would wait forever. Last, the worker thread that
// keeps the database's waits off the chat's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/base/asio.h"
#include "server/store/open_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/store_worker.h"
#include "support/postgres_process.h"
#include "support/result_check.h"

namespace {

// Bytes above 0x7E as \xNN, so a failure shows what was stored.
std::string Shown(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Shown(const MemberRecord& m) {
  return std::to_string(m.id) + " " + Shown(m.code) + " " + Shown(m.name) + " " +
         Shown(m.passwordHash) + " " + std::to_string(m.score) + " " + std::to_string(m.rank);
}

std::string Shown(const RoomRecord& r) {
  return std::to_string(r.id) + " " + Shown(r.name) + " " + std::to_string(r.type) + " " +
         Shown(r.opening) + " " + Shown(r.closing) + " " + Shown(r.initiator) + " " +
         Shown(r.password);
}

template <typename Record>
std::vector<std::string> Shown(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(Shown(r));
  return out;
}

// One statement on a PostgreSQL database behind the store's back (parameters as text);
// the first value of the first row, or "" when there is none.
std::string PostgresValue(const std::string& url, const char* sql,
                          const std::vector<std::string>& params = {}) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot connect to " + url + ": " + why);
  }
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(r);
  std::string out = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  const std::string why = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    throw std::runtime_error(std::string(sql) + ": " + why);
  return out;
}

// One server for the whole test program; each test takes a database of its own.
PostgresProcess& Postgres() {
  static PostgresProcess server;
  return server;
}

std::string NewPostgresDatabase() {
  static int made = 0;
  return Postgres().CreateDatabase("store_" + std::to_string(++made));
}

// A store under test: where it lives, and its schema version read and set behind its back.
class SqliteKind {
 public:
  SqliteKind() {
    char pattern[] = "/tmp/natterly-store-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a temp folder");
    folder_ = pattern;
    location_ = folder_ + "/natterly.db";
  }
  ~SqliteKind() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& location() const { return location_; }
  int Version() const { return std::stoi(Pragma("PRAGMA user_version")); }
  void SetVersion(int v) { Pragma("PRAGMA user_version = " + std::to_string(v)); }

 private:
  std::string Pragma(const std::string& sql) const {
    sqlite3* db = nullptr;
    sqlite3_open(location_.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* to, int, char** values, char**) {
          *static_cast<std::string*>(to) = values[0] ? values[0] : "";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  std::string folder_;
  std::string location_;
};

class PostgresKind {
 public:
  const std::string& location() const { return location_; }
  int Version() const {
    return std::stoi(PostgresValue(location_, "SELECT version FROM schema_version"));
  }
  void SetVersion(int v) {
    PostgresValue(location_, "UPDATE schema_version SET version = $1", {std::to_string(v)});
  }

 private:
  std::string location_ = NewPostgresDatabase();
};

struct KindNames {
  template <typename Kind>
  static std::string GetName(int) {
    return std::is_same_v<Kind, SqliteKind> ? "Sqlite" : "Postgres";
  }
};

template <typename Kind>
class StoreContract : public ::testing::Test {
 protected:
  std::unique_ptr<Store> Open() {
    auto store = OpenStore(kind.location());
    if (!store) throw std::runtime_error("cannot open the store: " + store.error());
    return std::move(store).value();
  }

  static MemberRecord Member(const std::string& code, const std::string& name = "Name") {
    MemberRecord m;
    m.code = code;
    m.name = name;
    m.passwordHash = "$argon2id$v=19$hash-of-" + code;
    return m;
  }

  static RoomRecord Room(const std::string& name) {
    RoomRecord r;
    r.name = name;
    return r;
  }

  Kind kind;
};

using Kinds = ::testing::Types<SqliteKind, PostgresKind>;
TYPED_TEST_SUITE(StoreContract, Kinds, KindNames);

TYPED_TEST(StoreContract, TextsKeepEveryByte) {
  // Big5 as clients send it, in codes, names, hashes and every text of a room.
  const std::string texts[] = {
      "\xa4\x41\xa4\x61",              // trail bytes that are the ASCII letters A and a
      "\xb3\x5c\xa5\x5c\xbb\x5c",      // trail bytes that are backslashes
      "'\xa4\xa4\xa4\xe5' --",         // quotes around two characters
      "\x80\x81\xa1\x40\xfe\xfe\xff",  // the edges of the high half
  };
  auto store = this->Open();
  std::vector<MemberRecord> members;
  std::vector<RoomRecord> rooms;
  for (const std::string& text : texts) {
    MemberRecord m = this->Member(text, "\xa6\x57" + text);
    m.passwordHash = text;
    m.score = -7;
    m.rank = 3;
    ASSERT_TRUE(Ok(store->AddMember(m)));
    auto found = store->FindMember(text).value();
    ASSERT_TRUE(found) << Shown(text);
    m.id = found->id;
    EXPECT_EQ(Shown(*found), Shown(m));
    members.push_back(m);

    RoomRecord r = this->Room(text);
    r.type = kTopicRoom;
    r.opening = "202001010000";
    r.closing = "209912312359";
    r.initiator = text;
    r.password = text + "pw";
    auto added = store->AddRoom(r);
    ASSERT_TRUE(Ok(added));
    r.id = *added;
    auto room = store->FindRoom(r.id).value();
    ASSERT_TRUE(room);
    EXPECT_EQ(Shown(*room), Shown(r));
    rooms.push_back(r);
  }
  // What a new connection reads back, not what this one may hold.
  store = this->Open();
  std::vector<MemberRecord> listed = store->Members().value();
  std::sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(Shown(listed), Shown(members));
  EXPECT_EQ(Shown(store->Rooms().value()), Shown(rooms));
}

TYPED_TEST(StoreContract, CodesAreUniqueAndFoundWithAsciiCaseIgnored) {
  auto store = this->Open();
  const struct {
    std::string code;
    bool added;
  } adds[] = {
      {"Alice", true},
      {"ALICE", false},
      {"alice", false},
      {"\xc1", true},
      {"\xe1", true},  // bytes past 0x7F are no letters to fold
      // A Big5 trail byte that is an ASCII letter folds too, as SQLite's NOCASE folds it.
      {"\xa4\x41", true},
      {"\xa4\x61", false},
      {"_x", true},
      {"Zed", true},
      {"bob", true},
  };
  for (const auto& a : adds) {
    const auto added = store->AddMember(this->Member(a.code));
    EXPECT_EQ(added.ok(), a.added) << Shown(a.code);
    if (!a.added) {
      EXPECT_NE(added.error(), "") << Shown(a.code);
    }
  }
  const struct {
    std::string typed;
    std::optional<std::string> found;
  } finds[] = {
      {"aLiCe", "Alice"},     {"ALICE", "Alice"},       {"\xe1", "\xe1"},
      {"\xc1", "\xc1"},       {"\xa4\x61", "\xa4\x41"}, {"zED", "Zed"},
      {"alic", std::nullopt}, {"Alice ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& f : finds) {
    auto m = store->FindMember(f.typed).value();
    EXPECT_EQ(m ? std::optional(m->code) : std::nullopt, f.found) << Shown(f.typed);
  }
  // Ordered as NOCASE orders: letters lowered, then byte by byte ('_' before 'a').
  std::vector<std::string> codes;
  for (const auto& m : store->Members().value()) codes.push_back(m.code);
  EXPECT_EQ(codes,
            (std::vector<std::string>{"_x", "Alice", "bob", "Zed", "\xa4\x41", "\xc1", "\xe1"}));
}

TYPED_TEST(StoreContract, AMemberChangesByIdAndKeepsTheCode) {
  auto store = this->Open();
  ASSERT_TRUE(store->AddMember(this->Member("alice")));
  ASSERT_TRUE(store->AddMember(this->Member("bob")));
  const MemberRecord bob = *store->FindMember("bob").value();
  MemberRecord changed = *store->FindMember("alice").value();
  changed.code = "ALICE";  // a code is not changed this way
  changed.name = "\xa6\x57\xa6\x72";
  changed.passwordHash = "$argon2id$renewed";
  changed.score = 40;
  changed.rank = 3;
  ASSERT_TRUE(Ok(store->UpdateMember(changed)));
  changed.code = "alice";
  EXPECT_EQ(Shown(*store->FindMember("Alice").value()), Shown(changed));
  EXPECT_EQ(Shown(*store->FindMember("bob").value()), Shown(bob));
}

TYPED_TEST(StoreContract, RoomsChangeAndTheirIdsAreNeverGivenOutAgain) {
  auto store = this->Open();
  RoomRecord topic = this->Room("Topic");
  topic.type = kTopicRoom;
  topic.opening = "202001010000";
  topic.closing = "202012312359";
  topic.initiator = "bob";
  topic.password = "pw";
  const long long general = store->AddRoom(this->Room("General")).value();
  topic.id = store->AddRoom(topic).value();
  const long long third = store->AddRoom(this->Room("Third")).value();
  EXPECT_EQ((std::vector<long long>{general, topic.id, third}), (std::vector<long long>{1, 2, 3}));

  RoomRecord changed = topic;
  changed.name = "\xb7\x73\xa6\x57";
  changed.opening = "203001010000";
  changed.closing = "203012312359";
  changed.password = "";
  changed.type = kGeneralRoom;  // type and initiator stay as they were
  changed.initiator = "carol";
  ASSERT_TRUE(Ok(store->UpdateRoom(changed)));
  changed.type = topic.type;
  changed.initiator = topic.initiator;
  EXPECT_EQ(Shown(*store->FindRoom(topic.id).value()), Shown(changed));

  ASSERT_TRUE(Ok(store->DeleteRoom(third)));
  EXPECT_FALSE(store->FindRoom(third).value());
  EXPECT_FALSE(store->FindRoom(99).value());
  // A client may still hold the deleted room's ID: a new room must not answer to it.
  EXPECT_EQ(store->AddRoom(this->Room("Fourth")).value(), 4);
  std::vector<long long> ids;
  for (const auto& r : store->Rooms().value()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 4}));
}

TYPED_TEST(StoreContract, OpeningAgainMigratesNothingAndANewerDatabaseIsRefused) {
  {
    auto store = this->Open();
    ASSERT_TRUE(store->AddMember(this->Member("alice")));
    ASSERT_NE(store->AddRoom(this->Room("General")).value(), 0);
  }
  EXPECT_EQ(this->kind.Version(), 1);
  {
    auto store = this->Open();
    EXPECT_TRUE(store->FindMember("alice").value());
    EXPECT_EQ(store->Rooms().value().size(), 1u);
  }
  EXPECT_EQ(this->kind.Version(), 1);

  this->kind.SetVersion(2);
  const auto newer = OpenStore(this->kind.location());
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("made by a newer natterly-server"), std::string::npos)
      << newer.error();
  EXPECT_EQ(this->kind.Version(), 2);
}

TEST(PostgresStore, ServersStartingTogetherMigrateOnce) {
  const std::string url = NewPostgresDatabase();
  constexpr int kServers = 3;
  std::vector<std::string> errors(kServers);
  std::vector<std::unique_ptr<Store>> stores(kServers);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kServers) std::this_thread::yield();
      auto opened = OpenStore(url);
      if (opened)
        stores[i] = std::move(opened).value();
      else
        errors[i] = opened.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kServers; ++i) EXPECT_TRUE(stores[i]) << errors[i];
  EXPECT_EQ(PostgresValue(url, "SELECT count(*) FROM schema_version"), "1");
  EXPECT_EQ(PostgresValue(url, "SELECT version FROM schema_version"), "1");
  // One schema for all: what one adds, another finds.
  MemberRecord m;
  m.code = "alice";
  m.name = "Alice";
  m.passwordHash = "h";
  ASSERT_TRUE(stores[0] && stores[0]->AddMember(m));
  ASSERT_TRUE(stores[2]);
  EXPECT_TRUE(stores[2]->FindMember("ALICE").value());
}

TEST(PostgresStore, AStoreOutlivesARestartOfTheDatabase) {
  auto opened = OpenStore(NewPostgresDatabase());
  ASSERT_TRUE(Ok(opened));
  auto store = std::move(opened).value();
  MemberRecord m;
  m.code = "alice";
  m.name = "Alice";
  m.passwordHash = "h";
  ASSERT_TRUE(Ok(store->AddMember(m)));

  Postgres().Restart();
  auto found = store->FindMember("alice");
  ASSERT_TRUE(Ok(found));
  EXPECT_TRUE(*found);
  RoomRecord r;
  r.name = "General";
  auto added = store->AddRoom(r);
  ASSERT_TRUE(Ok(added));
  EXPECT_EQ(*added, 1);

  Postgres().Restart();
  auto rooms = store->Rooms();
  ASSERT_TRUE(Ok(rooms));
  EXPECT_EQ(rooms->size(), 1u);
  auto members = store->Members();
  ASSERT_TRUE(Ok(members));
  EXPECT_EQ(members->size(), 1u);
}

TEST(PostgresStore, FailuresNameTheDatabaseButNeverItsPassword) {
  // Bound but not listening: connections to it are refused.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"postgresql://natterly:Sup3rSecret@" + host + "/natterly",
       "postgresql://natterly@" + host + "/natterly"},
      {"postgres://natterly@" + host + "/natterly?password=Sup3rSecret&sslmode=disable",
       "postgres://natterly@" + host + "/natterly?sslmode=disable"},
      // Percent-encoded ("%53" is "S"); and one libpq cannot decode, which it quotes back.
      {"postgresql://natterly:Sup3r%53ecret@" + host + "/natterly",
       "postgresql://natterly@" + host + "/natterly"},
      {"postgresql://natterly:Sup3r%zzSecret@" + host + "/natterly",
       "postgresql://natterly@" + host + "/natterly"},
  };
  for (const auto& c : cases) {
    const auto opened = OpenStore(c.url);
    EXPECT_FALSE(opened) << c.url;
    const std::string error = opened ? std::string() : opened.error();
    EXPECT_NE(error.find(c.shown), std::string::npos) << error;
    EXPECT_EQ(error.find("ecret"), std::string::npos) << error;
    EXPECT_EQ(StoreName(c.url), c.shown);
  }
  ::close(closed);
}

// A statement held up by another connection's lock fails after the store's statement
// timeout, and a failed listing is told apart from an empty one.
TEST(PostgresStore, AStatementThatWaitsTooLongFailsAndIsNotAnEmptyResult) {
  const std::string url = NewPostgresDatabase();
  auto opened = OpenStore(url);
  ASSERT_TRUE(Ok(opened));
  auto store = std::move(opened).value();
  auto empty = store->Rooms();
  ASSERT_TRUE(Ok(empty));
  EXPECT_TRUE(empty->empty());

  PGconn* locker = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
  PQclear(PQexec(locker, "BEGIN"));
  PGresult* locked = PQexec(locker, "LOCK TABLE rooms IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);
  auto listed = std::async(std::launch::async, [&] { return store->Rooms(); });
  // Generous: answered, not hung.
  const bool answered = listed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  PQfinish(locker);
  ASSERT_TRUE(answered) << "the listing still waits for the lock";
  const auto failed = listed.get();
  ASSERT_FALSE(failed) << "a failed listing reads as an empty one";
  EXPECT_NE(failed.error().find("cannot list the rooms"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("statement timeout"), std::string::npos) << failed.error();

  RoomRecord r;
  r.name = "General";
  auto added = store->AddRoom(r);
  ASSERT_TRUE(Ok(added));
  EXPECT_EQ(*added, 1);
  auto rooms = store->Rooms();
  ASSERT_TRUE(Ok(rooms));
  EXPECT_EQ(rooms->size(), 1u);
}

class StoreWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Ok(store.Open(":memory:"))); }

  // Runs the io thread until every answer is in.
  void Settle() {
    io.restart();
    io.run();
  }

  SqliteStore store;
  asio::io_context io;
};

TEST_F(StoreWorkerTest, ResultsComeBackOnTheCallersThreadInOrder) {
  StoreWorker worker(store, io.get_executor());
  std::vector<std::string> heard;
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  worker.Run<long long>(
      [&](Store& s) -> std::optional<long long> {
        ranOn = std::this_thread::get_id();
        RoomRecord r;
        r.name = "General";
        return s.AddRoom(r).value();
      },
      [&](std::optional<long long> id) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        heard.push_back("added " + (id ? std::to_string(*id) : "none"));
      });
  worker.Run<std::size_t>(
      [](Store& s) -> std::optional<std::size_t> { return s.Rooms().value().size(); },
      [&](std::optional<std::size_t> n) {
        heard.push_back("rooms " + (n ? std::to_string(*n) : "none"));
      });
  worker.Run<int>([](Store&) -> std::optional<int> { return std::nullopt; },
                  [&](std::optional<int> v) { heard.push_back(v ? "a value" : "failed"); });
  EXPECT_TRUE(heard.empty()) << "answered inside Run";
  Settle();
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(heard, (std::vector<std::string>{"added 1", "rooms 1", "failed"}));
}

// A database that does not answer: callers beyond the queue's bound are refused at once,
// and those in it are answered when their deadline passes, each exactly once.
TEST_F(StoreWorkerTest, AStuckDatabaseFillsTheQueueAndCallersAreAnsweredWithoutIt) {
  StoreWorker worker(store, io.get_executor(), {3, std::chrono::milliseconds(300)});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::map<int, std::vector<std::string>> answers;
  const auto start = std::chrono::steady_clock::now();
  std::map<int, std::chrono::milliseconds> after;
  for (int i = 0; i < 5; ++i)
    worker.Run<int>(
        [i, released](Store&) -> std::optional<int> {
          if (i == 0) released.wait();
          return i;
        },
        [&, i](std::optional<int> v) {
          answers[i].push_back(v ? std::to_string(*v) : "none");
          after[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
        });
  EXPECT_EQ(worker.pending(), 3u);
  // The refused ones first, at once; the others at their deadline.
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answers, (std::map<int, std::vector<std::string>>{{3, {"none"}}, {4, {"none"}}}));
  io.run_for(std::chrono::milliseconds(400));
  EXPECT_EQ(answers.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i], std::vector<std::string>{"none"}) << i;
    EXPECT_GE(after[i].count(), 300) << i;
  }
  // The database answers at last: the late results are dropped, and the worker goes on.
  release.set_value();
  Settle();
  EXPECT_EQ(worker.pending(), 0u);
  std::optional<int> next;
  worker.Run<int>([](Store&) -> std::optional<int> { return 7; },
                  [&](std::optional<int> v) { next = v; });
  Settle();
  EXPECT_EQ(next, 7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i].size(), 1u) << i;
}

}  // namespace
