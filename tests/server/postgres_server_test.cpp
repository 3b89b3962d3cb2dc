// natterly-server on PostgreSQL, as an operator runs it: the admin commands with --store,
// migrate from a SQLite file, and serve with logins that outlive a restart of the database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "support/postgres_process.h"
#include "support/result_check.h"
#include "support/server_process.h"
#include "support/stalling_proxy.h"
#include "tests/server/raw_client.h"

namespace {

PostgresProcess& Postgres() {
  static PostgresProcess server;
  return server;
}

std::string NewDatabase() {
  static int made = 0;
  return Postgres().CreateDatabase("server_" + std::to_string(++made));
}

std::string Where(const ServerProcess::Outcome& o) {
  return "exit " + std::to_string(o.exitCode) + ": " + o.output;
}

bool Says(const ServerProcess::Outcome& o, const std::string& text) {
  return o.output.find(text) != std::string::npos;
}

TEST(PostgresAdmin, MembersAndRoomsAreAddedListedAndKeptInPostgres) {
  ServerProcess server;
  const std::string url = NewDatabase();
  server.UseStore(url);
  server.AddMember("alice", "\xaa\xfc\xa7\x51", "alice-pw", 5, 1);
  server.AddMember("Bob", "Bob", "bob-pw");
  auto dup = server.Run({"member", "add", "ALICE", "Other"}, "x\n");
  EXPECT_EQ(dup.exitCode, 1) << Where(dup);
  EXPECT_TRUE(Says(dup, "exists already")) << Where(dup);
  auto set = server.Run({"member", "set", "BOB", "--score", "40", "--rank", "3"});
  EXPECT_EQ(set.exitCode, 0) << Where(set);
  auto list = server.Run({"member", "list"});
  EXPECT_EQ(list.output, "alice\t\xaa\xfc\xa7\x51\t5\t1\nBob\tBob\t40\t3\n");

  EXPECT_EQ(server.AddRoom("General"), 1);
  EXPECT_EQ(server.AddTopicRoom("\xb7\x73", "202001010000", "209912312359", "room-pw", "ALICE"), 2);
  auto noInitiator = server.Run({"room", "add", "T", "--topic", "--open", "202001010000", "--close",
                                 "209912312359", "--initiator", "nobody"});
  EXPECT_EQ(noInitiator.exitCode, 1) << Where(noInitiator);

  // Everything went to PostgreSQL, nothing to the SQLite file --db would have named.
  EXPECT_FALSE(std::filesystem::exists(server.db()));
  PostgresStore store;
  ASSERT_TRUE(Ok(store.Open(url)));
  auto rooms = store.Rooms().value();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[1].name, "\xb7\x73");
  EXPECT_EQ(rooms[1].type, kTopicRoom);
  EXPECT_EQ(rooms[1].initiator, "alice");
  EXPECT_EQ(rooms[1].password, "room-pw");
  for (const auto& m : store.Members().value()) {
    EXPECT_EQ(m.passwordHash.rfind("$argon2id$", 0), 0u) << m.code;
    EXPECT_EQ(m.passwordHash.find("-pw"), std::string::npos) << "a password in the clear";
  }
  // The operator's way out of a room nobody can use: listed, then deleted by its ID.
  auto listed = server.Run({"room", "list"});
  EXPECT_EQ(listed.output,
            "1\tgeneral\tGeneral\t\t\t\t\n"
            "2\ttopic\t\xb7\x73\t202001010000\t209912312359\talice\tpassword\n")
      << Where(listed);
  auto deleted = server.Run({"room", "delete", "2"});
  EXPECT_EQ(deleted.exitCode, 0) << Where(deleted);
  EXPECT_FALSE(store.FindRoom(2).value().has_value());
  EXPECT_EQ(server.Run({"room", "delete", "2"}).exitCode, 1);
}

TEST(PostgresAdmin, TheStoreIsNamedOnceAndItsPasswordNeverShown) {
  ServerProcess server;  // gives --db
  server.AddMember("alice", "Alice", "alice-pw");
  auto both = server.Run({"member", "list", "--store", Postgres().url()});
  EXPECT_EQ(both.exitCode, 2) << Where(both);
  EXPECT_TRUE(Says(both, "--db and --store")) << Where(both);

  // Nothing listens on port 1.
  ServerProcess unreachable;
  unreachable.UseStore("postgresql://natterly:Sup3rSecret@127.0.0.1:1/natterly");
  for (const auto& args : {std::vector<std::string>{"member", "list"},
                           std::vector<std::string>{"migrate", "--from", server.db()}}) {
    auto o = unreachable.Run(args);
    EXPECT_EQ(o.exitCode, 1) << Where(o);
    EXPECT_TRUE(Says(o, "postgresql://natterly@127.0.0.1:1/natterly")) << Where(o);
    EXPECT_FALSE(Says(o, "Sup3rSecret")) << Where(o);
  }
}

TEST(PostgresMigrate, CopiesASqliteDatabaseWithItsIdsIntoAnEmptyOne) {
  ServerProcess old;  // SQLite, made with the admin commands
  old.AddMember("alice", "\xaa\xfc\xa7\x51", "alice-pw", 30, 1);
  old.AddMember("Bob", "Bob", "bob-pw", 24, 2);
  old.AddRoom("General");
  old.AddTopicRoom("\xb7\x73", "202001010000", "209912312359", "room-pw", "alice");
  const long long gone = old.AddRoom("Gone");
  {
    // A deleted room's ID is never given out again, in SQLite nor after migrating.
    SqliteStore sqlite;
    ASSERT_TRUE(Ok(sqlite.Open(old.db())));
    ASSERT_TRUE(sqlite.DeleteRoom(gone));
  }

  ServerProcess server;
  const std::string url = NewDatabase();
  server.UseStore(url);
  auto copied = server.Run({"migrate", "--from", old.db()});
  ASSERT_EQ(copied.exitCode, 0) << Where(copied);
  EXPECT_EQ(copied.output, "copied 2 members and 2 rooms from " + old.db() + " into " + url + "\n");

  SqliteStore sqlite;
  ASSERT_TRUE(Ok(sqlite.Open(old.db())));
  PostgresStore postgres;
  ASSERT_TRUE(Ok(postgres.Open(url)));
  auto members = [](Store& s) {
    std::vector<std::string> out;
    for (const auto& m : s.Members().value())
      out.push_back(std::to_string(m.id) + " " + m.code + " " + m.name + " " + m.passwordHash +
                    " " + std::to_string(m.score) + " " + std::to_string(m.rank));
    return out;
  };
  auto rooms = [](Store& s) {
    std::vector<std::string> out;
    for (const auto& r : s.Rooms().value())
      out.push_back(std::to_string(r.id) + " " + r.name + " " + std::to_string(r.type) + " " +
                    r.opening + " " + r.closing + " " + r.initiator + " " + r.password);
    return out;
  };
  EXPECT_EQ(members(postgres), members(sqlite));
  EXPECT_EQ(rooms(postgres), rooms(sqlite));
  EXPECT_EQ(rooms(postgres).size(), 2u);

  EXPECT_EQ(server.AddRoom("After"), gone + 1);
  server.AddMember("carol", "Carol", "carol-pw");

  auto again = server.Run({"migrate", "--from", old.db()});
  EXPECT_EQ(again.exitCode, 1) << Where(again);
  EXPECT_TRUE(Says(again, "already holds 3 members and 3 rooms")) << Where(again);
  EXPECT_EQ(members(postgres).size(), 3u);

  // The copied hashes are the members' own: a server on PostgreSQL lets them in.
  server.Start();
  RawClient alice(server.port());
  auto reply = alice.Login("ALICE", "alice-pw");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (ComType{"LI", "OK", "30", "1"}));
}

TEST(PostgresMigrate, RefusesWhatItCannotCopyFromOrInto) {
  ServerProcess server;
  server.AddMember("alice", "Alice", "alice-pw");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } cases[] = {
      {{"migrate", "--from", server.db()}, 2, "--store postgresql://"},  // into SQLite
      {{"migrate"}, 2, "needs --from"},
  };
  for (const auto& c : cases) {
    auto o = server.Run(c.args);
    EXPECT_EQ(o.exitCode, c.exitCode) << Where(o);
    EXPECT_TRUE(Says(o, c.says)) << Where(o);
  }
  ServerProcess target;
  target.UseStore(NewDatabase());
  auto missing = target.Run({"migrate", "--from", server.folder() + "/no-such.db"});
  EXPECT_EQ(missing.exitCode, 1) << Where(missing);
  EXPECT_TRUE(Says(missing, "no database file")) << Where(missing);
  EXPECT_FALSE(std::filesystem::exists(server.folder() + "/no-such.db"));
}

TEST(PostgresServe, LoginsWorkAndGoOnAfterTheDatabaseRestarts) {
  ServerProcess server;
  server.UseStore(NewDatabase());
  server.AddMember("alice", "Alice", "alice-pw", 30, 1);
  const long long general = server.AddRoom("General");
  server.Start();

  RawClient before(server.port());
  auto in = before.Login("alice", "alice-pw");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (ComType{"LI", "OK", "30", "1"}));
  RawClient wrong(server.port());
  auto out = wrong.Login("alice", "bob-pw");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[1], "NO");

  Postgres().Restart();

  RawClient after(server.port());
  auto again = after.Login("alice", "alice-pw");
  ASSERT_TRUE(again) << server.log();
  EXPECT_EQ(*again, (ComType{"LI", "OK", "30", "1"})) << server.log();
  after.Send({"RE", "alice", std::to_string(general)});
  auto entered = after.NextOf("RE");
  ASSERT_TRUE(entered);
  EXPECT_EQ((*entered)[1], "OK");
  EXPECT_TRUE(server.running());
}

// A login while the database is down is not a wrong password: it is told to try again
// later, and does not count towards the throttle.
TEST(PostgresServe, ALoginWhileTheDatabaseIsDownIsToldToComeBackAndNotThrottled) {
  ServerProcess server;
  server.UseStore(NewDatabase());
  server.AddMember("alice", "Alice", "alice-pw", 30, 1);
  server.Start({"--throttle-after", "2"});
  Postgres().Halt();
  for (int attempt = 0; attempt < 3; ++attempt) {
    RawClient c(server.port());
    auto reply = c.Login("alice", "alice-pw");
    ASSERT_TRUE(reply) << attempt;
    ASSERT_EQ((*reply)[1], "NO") << attempt;
    EXPECT_NE(reply->at(2).find("Server busy"), std::string::npos) << reply->at(2);
  }
  Postgres().Resume();
  RawClient after(server.port());
  auto again = after.Login("alice", "alice-pw");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ComType{"LI", "OK", "30", "1"})) << server.log();
  EXPECT_NE(server.log().find("cannot look up the member alice"), std::string::npos)
      << server.log();
}

// A database host that goes silent holds up no chat: members already in a room go on
// talking, and requests that need the database are answered, not left hanging; once the
// host answers again, so does the server.
TEST(PostgresServe, ASilentDatabaseHoldsUpNoChatAndStalledRequestsAreAnswered) {
  using namespace std::chrono_literals;
  StallingProxy proxy(Postgres().port());
  static int made = 0;
  const std::string name = "stalled_" + std::to_string(++made);
  Postgres().CreateDatabase(name);
  ServerProcess server;
  server.UseStore("postgresql://natterly@127.0.0.1:" + std::to_string(proxy.port()) + "/" + name);
  for (const char* code : {"alice", "bob", "carol"})
    server.AddMember(code, code, std::string(code) + "-pw", 30, 1);
  const std::string general = std::to_string(server.AddRoom("General"));
  server.Start();
  RawClient alice(server.port()), bob(server.port());
  for (auto [c, code] : {std::pair<RawClient*, const char*>{&alice, "alice"}, {&bob, "bob"}}) {
    auto in = c->Login(code, std::string(code) + "-pw");
    ASSERT_TRUE(in) << code;
    ASSERT_EQ(*in, (ComType{"LI", "OK", "30", "1"}));
    c->Send({"RE", code, general});
    auto entered = c->NextOf("RE");
    ASSERT_TRUE(entered && (*entered)[1] == "OK") << code;
  }

  proxy.Stall();
  RawClient carol(server.port());
  carol.Send({"LI", "carol", "carol-pw", "1.8"});
  std::this_thread::sleep_for(200ms);  // the server is waiting for the database now
  bob.Send({"RE", "bob", general});
  for (int i = 0; i < 3; ++i) {
    const std::string text = "line " + std::to_string(i);
    alice.Send({"ME", "alice", general, "0", "0", text, ""});
    auto heard = bob.NextOf("ME", 2s);
    ASSERT_TRUE(heard) << "a line waited for the database\n" << server.log();
    EXPECT_EQ(heard->at(6), text);
  }
  // Generous bounds: answered, not hung.
  auto refused = carol.NextOf("LI", 10s);
  ASSERT_TRUE(refused) << server.log();
  EXPECT_EQ(refused->at(1), "NO");
  EXPECT_NE(refused->at(2).find("Server busy"), std::string::npos) << refused->at(2);
  auto notEntered = bob.NextOf("RE", 10s);
  ASSERT_TRUE(notEntered) << server.log();
  EXPECT_EQ(notEntered->at(1), "NO");

  proxy.Forward();
  RawClient later(server.port());
  auto in = later.Login("carol", "carol-pw");
  ASSERT_TRUE(in) << server.log();
  EXPECT_EQ(*in, (ComType{"LI", "OK", "30", "1"})) << server.log();
  EXPECT_TRUE(server.running());
}

}  // namespace
