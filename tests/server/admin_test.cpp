// The admin commands of natterly-server, run as the separate process an operator runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/store/sqlite_store.h"
#include "support/result_check.h"
#include "support/server_process.h"
#include "support/stalled_listener.h"
#include "tests/server/list_payload.h"
#include "tests/server/raw_client.h"

namespace {

// Each case runs the server binary once with its arguments and standard input. A refusal must exit
// with 2 and say the given fragment; for example, "--score many" is refused because the score is
// not a whole number.
TEST(AdminCommands, BadArgumentsAreRefusedWithAReason) {
  ServerProcess server;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string says;
  } cases[] = {
      {{}, "", "no command"},
      {{"frobnicate"}, "", "unknown command"},
      {{"member"}, "", "unknown command"},
      {{"member", "add", "x"}, "pw\n", "member add CODE NAME"},
      {{"member", "add", "x", "X", "--score", "many"}, "pw\n", "--score needs a whole number"},
      {{"member", "add", "x", "X", "--rank"}, "pw\n", "--rank needs a value"},
      {{"member", "add", "x", "X", "--colour", "red"}, "pw\n", "unknown option --colour"},
      {{"member", "add", "a b", "X"}, "pw\n", "member code"},
      {{"member", "add", "a.b", "X"}, "pw\n", "member code"},
      {{"member", "add", std::string(21, 'c'), "X"}, "pw\n", "member code"},
      {{"member", "add", "x", std::string(41, 'n')}, "pw\n", "member name"},
      {{"member", "set", "x", "--name", std::string(41, 'n')}, "", "member name"},
      {{"room", "add", std::string(61, 'r')}, "", "room name"},
      {{"room", "add", "R", "--password-stdin"}, std::string(21, 'p') + "\n", "room password"},
      {{"room", "delete"}, "", "room delete ID"},
      {{"room", "delete", "x"}, "", "room delete ID"},
      {{"room", "list", "x"}, "", "room list without"},
      {{"serve", "--max-rooms", "0"}, "", "--max-rooms needs"},
      {{"serve", "--max-rooms-per-member", "-1"}, "", "--max-rooms-per-member needs"},
      {{"member", "add", "x", "X"}, "", "no password"},
      {{"member", "add", "x", "X"}, "\n", "no password"},
      {{"member", "set", "x"}, "", "nothing to change"},
      {{"room", "add", "T", "--topic", "--open", "202001010000"}, "", "needs --open and --close"},
      {{"room", "add", "T", "--topic", "--open", "202013010000", "--close", "202101010000"},
       "",
       "--open needs"},
      {{"room", "add", "T", "--topic", "--open", "202001010000", "--close", "201901010000"},
       "",
       "before --open"},
      {{"room", "add", "T", "--open", "202001010000"}, "", "topic room"},
      {{"room", "add", " "}, "", "room name"},
      {{"serve", "--port", "70000"}, "", "--port needs"},
      {{"serve", "extra"}, "", "serve without"},
  };
  for (const auto& c : cases) {
    // The input becomes standard input, which is where password-reading commands look. Both an
    // empty input and a lone newline count as no password.
    auto o = server.Run(c.args, c.input);
    std::string line;
    // The arguments are joined with spaces only to label a failing expectation.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(o.exitCode, 2) << line << "\n" << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << line << "\n" << o.output;
  }
  // --help is the one case here that exits with 0, and it shows the same usage line that a short
  // member add is refused with.
  auto help = server.Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("member add CODE NAME"), std::string::npos);
  // Nothing above added a member.
  EXPECT_EQ(server.Run({"member", "list"}).output, "");
}

// What serve could not start is named in its one message, and it exits with 1: the arguments
// were right (no pointer to the help), the world was not.
TEST(ServeStart, AStartThatFailsNamesWhatFailed) {
  ServerProcess server;
  // Holds a port open so that serve's attempt to listen on it fails. The chat case and the HTTP
  // case both aim at this one port.
  const StalledListener taken;
  const std::string port = std::to_string(taken.port());
  // Nothing creates this path inside the server's folder, so reading credentials from it fails
  // with No such file.
  const std::string missing = server.folder() + "/no-credentials";
  // The bus address points at the taken port. It is added only for the cases whose check depends
  // on a bus being named.
  const std::vector<std::string> bus = {"--bus", "nats://127.0.0.1:" + port};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"the chat port is taken",
       {"--port", port},
       "cannot listen on 127.0.0.1 port " + port + ": "},
      {"the address is a name", {"--bind", "chat.example"}, "chat.example is not an address"},
      {"the HTTP port is taken",
       {"--http-port", port},
       "cannot listen for HTTP on 127.0.0.1 port " + port + ": "},
      {"no credentials file",
       {"--bus-credentials", missing},
       "cannot read the bus credentials from " + missing + ": No such file"},
      {"a node name the bus cannot carry", {"--node", "a.b"}, "--node a.b cannot name a node"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"serve", "--bind", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args[0] == "--bus-credentials" || c.args[0] == "--node")
      args.insert(args.end(), bus.begin(), bus.end());
    const auto out = server.Run(args);
    EXPECT_EQ(out.exitCode, 1) << c.what << "\n" << out.output;
    // The message must carry the program's prefix followed by the case text. The listen cases stop
    // at ": " because the system's error text follows and is not checked.
    EXPECT_NE(out.output.find("natterly-server: " + c.says), std::string::npos) << c.what << "\n"
                                                                                << out.output;
    // These failures come from the world, not from the arguments, so the output must not point to
    // the help.
    EXPECT_EQ(out.output.find("--help"), std::string::npos) << c.what << "\n" << out.output;
  }
}

TEST(AdminCommands, MembersAreAddedChangedAndListedWithoutTheirPasswords) {
  ServerProcess server;
  server.AddMember("alice", "Alice", "first-secret", 5, 1);
  // ALICE collides with the existing alice, so member codes compare without regard to case; the
  // command exits with 1. The x on standard input is the password that add would read.
  auto dup = server.Run({"member", "add", "ALICE", "Other"}, "x\n");
  EXPECT_EQ(dup.exitCode, 1);
  EXPECT_NE(dup.output.find("exists already"), std::string::npos) << dup.output;
  // Changing a member that does not exist is a failure with 1, not an argument error with 2.
  EXPECT_EQ(server.Run({"member", "set", "nobody", "--score", "1"}).exitCode, 1);
  // The member is found by a capitalised code. Score, rank, name and password are changed in one
  // command, with the new password read from standard input.
  auto set = server.Run({"member", "set", "Alice", "--score", "40", "--rank", "3", "--name",
                         "\xaa\xfc\xa7\x51\xb5\xb7", "--password-stdin"},
                        "second-secret\n");
  ASSERT_EQ(set.exitCode, 0) << set.output;
  auto list = server.Run({"member", "list"});
  // The list prints code, name, score and rank separated by tabs. It shows the code as stored in
  // lower case and has no password column.
  EXPECT_EQ(list.output, "alice\t\xaa\xfc\xa7\x51\xb5\xb7\t40\t3\n");

  // Reads the raw database file. Neither password text may appear in its bytes, and an argon2id
  // hash string must.
  std::ifstream in(server.db(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().find("secret"), std::string::npos) << "a password in the clear";
  EXPECT_NE(bytes.str().find("$argon2id$"), std::string::npos);

  server.Start();
  RawClient old(server.port());
  // The old password is refused with NO in the second field of the reply.
  auto refused = old.Login("alice", "first-secret");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)[1], "NO");
  RawClient fresh(server.port());
  auto accepted = fresh.Login("alice", "second-secret");
  ASSERT_TRUE(accepted);
  // The fresh login's reply carries the command, OK and the changed score and rank.
  EXPECT_EQ(*accepted, (ComType{"LI", "OK", "40", "3"}));
}

TEST(AdminCommands, RoomsNeedAKnownInitiator) {
  ServerProcess server;
  // A topic room whose initiator is not a member fails with 1, and the message names the missing
  // code.
  auto o = server.Run({"room", "add", "T", "--topic", "--open", "202001010000", "--close",
                       "202101010000", "--initiator", "ghost"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.output.find("ghost"), std::string::npos);
  // AddRoom returns the new room's ID. The refused room left no trace, so the IDs start at 1.
  EXPECT_EQ(server.AddRoom("First"), 1);
  EXPECT_EQ(server.AddRoom("Second", "pw"), 2);
}

TEST(AdminCommands, RoomsAreListedAndDeletedWhileTheServerRuns) {
  ServerProcess server;
  server.AddMember("alice", "Alice", "alice-pw", 30, 1);
  server.AddRoom("General");
  const long long topic =
      server.AddTopicRoom("Topic", "202001010000", "209912312359", "pw", "alice");
  // What an older server let members store: names of 1 MB.
  std::vector<long long> huge;
  {
    // Opens the database directly to store three rooms with names of 1 << 20 = 1048576 bytes,
    // beyond the 60-byte bound the admin command enforces. The store closes at the end of the
    // block, before any command runs.
    SqliteStore store;
    ASSERT_TRUE(Ok(store.Open(server.db())));
    RoomRecord r;
    r.name = std::string(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) huge.push_back(store.AddRoom(r).value());
  }
  auto list = server.Run({"room", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.output.substr(0, 300);
  // room list cuts a long name to its first 60 bytes, then adds "..." and the full length in
  // bytes.
  const std::string cut = std::string(60, 'x') + "... (1048576 bytes)";
  // Each line holds ID, kind, name, open, close, initiator and a password mark, and a general room
  // leaves the last four empty. Only the topic room shows password, because it was added with one.
  EXPECT_EQ(list.output,
            "1\tgeneral\tGeneral\t\t\t\t\n"
            "2\ttopic\tTopic\t202001010000\t209912312359\talice\tpassword\n"
            "3\tgeneral\t" +
                cut +
                "\t\t\t\t\n"
                "4\tgeneral\t" +
                cut +
                "\t\t\t\t\n"
                "5\tgeneral\t" +
                cut + "\t\t\t\t\n");

  server.Start();
  RawClient alice(server.port());
  ASSERT_TRUE(alice.Login("alice", "alice-pw"));
  // Until they go, the list carries their names cut, so it still reaches every member.
  alice.Send({"AL"});
  auto before = alice.NextOf("RL");
  ASSERT_TRUE(before);
  const Rows rows = Decode((*before)[1]);
  ASSERT_EQ(rows.size(), 5u);
  // Rows 2 to 4 are the three huge rooms; over the wire their names arrive cut to 60 bytes with no
  // marker.
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::string(60, 'x'));
  // The topic room is deleted along with the huge ones, leaving only room 1.
  huge.push_back(topic);
  for (long long id : huge) {
    auto o = server.Run({"room", "delete", std::to_string(id)});
    EXPECT_EQ(o.exitCode, 0) << o.output;
    // rfind from position 0 checks that the output starts with the deletion notice for this ID.
    EXPECT_EQ(o.output.rfind("deleted room " + std::to_string(id), 0), 0u) << o.output;
  }
  // Deleting the same room a second time fails with 1 and says there is no such room.
  auto again = server.Run({"room", "delete", std::to_string(topic)});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("no room " + std::to_string(topic)), std::string::npos);
  EXPECT_EQ(server.Run({"room", "list"}).output, "1\tgeneral\tGeneral\t\t\t\t\n");
  // The running server lists what is left.
  alice.Send({"AL"});
  auto rl = alice.NextOf("RL");
  ASSERT_TRUE(rl);
  // Deletions made by the separate admin process show in the running server's next list, which now
  // has one row starting with name and ID.
  EXPECT_EQ(Decode((*rl)[1]), (Rows{{"General", "1", "1", "", "", "", "", "0"}}));
}

}  // namespace
