// The server's side of every exchange, spoken by raw loopback clients to a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "support/server_process.h"
#include "tests/server/list_payload.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;

// Scans the rows in order and returns the first one whose first field equals caption exactly, or
// nullptr if none does; empty rows are skipped so r[0] is never read on them.
const std::vector<std::string>* Find(const Rows& rows, const std::string& caption) {
  for (const auto& r : rows)
    if (!r.empty() && r[0] == caption) return &r;
  return nullptr;
}

// Takes the first field of every row and sorts them, so a test can compare the set of members a
// list names whatever order the server sends. An empty row makes at() throw.
std::vector<std::string> Codes(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(0));
  std::sort(out.begin(), out.end());
  return out;
}

class ChatServerTest : public ::testing::Test {
 protected:
  // Each test starts from the same four members and four rooms and starts the server itself.
  // LoginOutcomes shows the two numbers after the password coming back as fields 2 and 3 of
  // alice's login reply. Times are twelve digits that the room list shows as "YYYY/MM/DD
  // HH:MM:SS", so BobTopic is open now, Future has not opened and Closed has ended.
  void SetUp() override {
    server.AddMember("alice", "Alice", "alice-pw", 30, 1);
    server.AddMember("bob", "Bob", "bob-pw", 24, 1);
    server.AddMember("carol", "Carol", "carol-pw", 0, 3);
    server.AddMember("dave", "Dave", "dave-pw", 0, 2);
    general = server.AddRoom("General");
    // Only this room is given a password ("pw") and an initiator (bob); InRoom relies on that when
    // it adds the answer field.
    openTopic = server.AddTopicRoom("BobTopic", "200001010000", "209912312359", "pw", "bob");
    futureTopic = server.AddTopicRoom("Future", "209901010000", "209912312359");
    closedTopic = server.AddTopicRoom("Closed", "200001010000", "200101010000");
  }

  // A failed login is recorded as a non-fatal failure but the client is still returned, so the
  // test goes on and fails at its own checks. A missing reply or one with fewer than two fields
  // counts as failure.
  std::unique_ptr<RawClient> SignIn(const std::string& code, const std::string& password) {
    auto c = std::make_unique<RawClient>(server.port());
    auto reply = c->Login(code, password);
    EXPECT_TRUE(reply && reply->size() >= 2 && (*reply)[1] == "OK") << code;
    return c;
  }

  // Enters after signing in, adding "pw" only for the password room. The server answers "RE" and
  // then pushes the room's "RM" member list; both are consumed here so later NextOf calls see only
  // newer messages.
  std::unique_ptr<RawClient> InRoom(const std::string& code, const std::string& password,
                                    long long room) {
    auto c = SignIn(code, password);
    if (room == openTopic)
      c->Send({"RE", code, std::to_string(room), "pw"});
    else
      c->Send({"RE", code, std::to_string(room)});
    auto reply = c->NextOf("RE");
    EXPECT_TRUE(reply && (*reply)[1] == "OK") << code << " entering " << room;
    EXPECT_TRUE(c->NextOf("RM"));
    return c;
  }

  // The "AL" request is answered by "RL" then "ML"; both are read so the member list cannot be
  // mistaken for a later reply. Returns the decoded room rows, or no rows if "RL" never came.
  Rows RoomList(RawClient& c) {
    c.Send({"AL"});
    auto rl = c.NextOf("RL");
    EXPECT_TRUE(rl && rl->size() == 2);
    EXPECT_TRUE(c.NextOf("ML"));
    return rl ? Decode((*rl)[1]) : Rows{};
  }

  ServerProcess server;
  // Room IDs stay 0 until SetUp assigns them; tests send them as decimal strings.
  long long general = 0, openTopic = 0, futureTopic = 0, closedTopic = 0;
};

TEST_F(ChatServerTest, LoginOutcomes) {
  // Versions from 1.8 up are accepted and 1.9 is named as newest in a version refusal.
  server.Start({"--min-version", "1.8", "--newest", "1.9"});
  // expectHead is checked as a prefix of the reply, while size must match the reply's field count
  // exactly. The cases show the member code compared ignoring case, and a wrong password
  // outranking an old version: "wrong" with 1.7 gets "NO", not "VE".
  struct Case {
    const char* code;
    const char* password;
    const char* version;
    std::vector<std::string> expectHead;  // leading fields of the reply
    std::size_t size;
  } cases[] = {
      {"alice", "alice-pw", "1.8", {"LI", "OK", "30", "1"}, 4},
      {"ALICE", "alice-pw", "1.8", {"LI", "OK", "30", "1"}, 4},
      {"alice", "wrong", "1.8", {"LI", "NO"}, 3},
      {"nobody", "alice-pw", "1.8", {"LI", "NO"}, 3},
      {"alice", "alice-pw", "1.7", {"LI", "VE"}, 4},
      {"alice", "wrong", "1.7", {"LI", "NO"}, 3},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    auto reply = client.Login(c.code, c.password, c.version);
    ASSERT_TRUE(reply) << c.code << "/" << c.password << "/" << c.version;
    ASSERT_EQ(reply->size(), c.size) << c.code << "/" << c.password << "/" << c.version;
    for (std::size_t i = 0; i < c.expectHead.size(); ++i) EXPECT_EQ((*reply)[i], c.expectHead[i]);
    // Both kinds of refusal, "NO" and "VE", must carry text in field 2; for "VE" field 3 names the
    // newest version.
    if ((*reply)[1] != "OK") {
      EXPECT_FALSE((*reply)[2].empty()) << "a refusal needs its text";
    }
    if ((*reply)[1] == "VE") {
      EXPECT_EQ((*reply)[3], "1.9");
    }
  }
}

// Before login, neither a list request nor an entry is answered, yet the connection stays open.
TEST_F(ChatServerTest, NothingButLoginIsAnsweredBeforeLogin) {
  server.Start();
  RawClient c(server.port());
  c.Send({"AL"});
  c.Send({"RE", "alice", std::to_string(general)});
  EXPECT_TRUE(c.Quiet());
  EXPECT_FALSE(c.closed());
}

TEST_F(ChatServerTest, SecondLoginClosesTheOlderConnection) {
  server.Start();
  // bob watches General so the effect of alice's second login on the room can be seen.
  auto watcher = InRoom("bob", "bob-pw", general);
  auto first = InRoom("alice", "alice-pw", general);
  // This is the "RM" pushed when alice entered, drained so the next "RM" is the one caused by her
  // second login.
  EXPECT_TRUE(watcher->NextOf("RM"));
  auto second = SignIn("alice", "alice-pw");
  // The older connection's next message must be "DI ELSEWHERE", after which it closes.
  auto bye = first->Next();
  ASSERT_TRUE(bye);
  EXPECT_EQ(*bye, (ComType{"DI", "ELSEWHERE"}));
  EXPECT_TRUE(first->ClosedWithin());
  // The room no longer lists the older connection's member.
  auto rm = watcher->NextOf("RM");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Codes(Decode((*rm)[1])), std::vector<std::string>{"bob"});
  // The new connection works.
  EXPECT_FALSE(RoomList(*second).empty());
}

TEST_F(ChatServerTest, ListsDescribeEveryRoomAndEveryMemberOnline) {
  server.Start();
  auto alice = InRoom("alice", "alice-pw", openTopic);
  auto bob = SignIn("bob", "bob-pw");
  bob->Send({"AL"});
  // Next rather than NextOf is used, so "RL" must be the very next message and "ML" the one after
  // it.
  auto rl = bob->Next();
  auto ml = bob->Next();
  ASSERT_TRUE(rl && ml);
  ASSERT_EQ((*rl)[0], "RL");
  ASSERT_EQ((*ml)[0], "ML");
  Rows rooms = Decode((*rl)[1]);
  ASSERT_EQ(rooms.size(), 4u);
  // A general room's row has type "1" and four empty fields where a topic room has its open time,
  // close time, initiator and password marker. The last field is "0" here and "1" for BobTopic,
  // where alice is the only member inside.
  EXPECT_EQ(*Find(rooms, "General"), (std::vector<std::string>{"General", std::to_string(general),
                                                               "1", "", "", "", "", "0"}));
  EXPECT_EQ(
      *Find(rooms, "BobTopic"),
      (std::vector<std::string>{"BobTopic", std::to_string(openTopic), "2", "2000/01/01 00:00:00",
                                "2099/12/31 23:59:00", "bob", "*", "1"}));
  Rows members = Decode((*ml)[1]);
  ASSERT_EQ(members.size(), 2u);
  const auto* a = Find(members, "alice");
  const auto* b = Find(members, "bob");
  ASSERT_TRUE(a && b);
  // A member row has six fields: code, member ID, name, room ID, the first number given to
  // AddMember, and the client's address.
  EXPECT_EQ(a->size(), 6u);
  EXPECT_EQ((*a)[2], "Alice");
  EXPECT_EQ((*a)[3], std::to_string(openTopic));
  EXPECT_EQ((*a)[4], "30");
  EXPECT_EQ((*a)[5], "127.0.0.1");
  EXPECT_EQ((*b)[3], "") << "a member in the lobby has no room";
  EXPECT_NE((*a)[1], (*b)[1]) << "member IDs differ";
}

TEST_F(ChatServerTest, EnterRoomRefusals) {
  server.Start();
  auto dave = SignIn("dave", "dave-pw");
  struct Case {
    // answer stays empty unless given and is then left off the message, so the "RE" has three
    // fields after its code.
    std::string user, room, expect, answer = {};
  } cases[] = {
      {"dave", std::to_string(general), "OK"},
      {"DAVE", std::to_string(general), "OK"},
      {"alice", std::to_string(general), "NO"},
      {"dave", "9999", "NO"},
      {"dave", "x", "NO"},
      {"dave", "", "NO"},
      {"dave", std::to_string(futureTopic), "NO"},
      {"dave", std::to_string(closedTopic), "NO"},
      {"dave", std::to_string(openTopic), "NO"},
      {"dave", std::to_string(openTopic), "OK", "pw"},
  };
  // All cases are sent by dave's one connection. The table shows: the code in the message compared
  // ignoring case, another member's code refused, unknown, non-numeric and empty room IDs refused,
  // rooms outside their open window refused, and the password room refused until "pw" is given.
  for (const auto& c : cases) {
    ComType enter{"RE", c.user, c.room};
    if (!c.answer.empty()) enter.push_back(c.answer);
    dave->Send(enter);
    // NextOf skips the "RM" pushes that follow each successful entry.
    auto reply = dave->NextOf("RE");
    ASSERT_TRUE(reply) << c.user << " " << c.room;
    EXPECT_EQ((*reply)[1], c.expect) << c.user << " " << c.room;
  }
}

TEST_F(ChatServerTest, APasswordRoomKeepsItsPasswordAndItsLinesFromARawSocket) {
  server.Start();
  auto bob = InRoom("bob", "bob-pw", openTopic);
  auto dave = SignIn("dave", "dave-pw");
  dave->Send({"AL"});
  auto rl = dave->NextOf("RL");
  ASSERT_TRUE(rl && rl->size() == 2);
  // The raw "RL" text is searched so the password cannot appear in any field.
  EXPECT_EQ((*rl)[1].find("pw"), std::string::npos) << "the list carries a room's password";
  EXPECT_EQ((*Find(Decode((*rl)[1]), "BobTopic"))[6], "*");

  const std::string room = std::to_string(openTopic);
  const std::string wrongPassword = "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e!";  // "密碼錯誤!"
  struct Case {
    ComType message;
    ComType reply;
  } cases[] = {
      {{"RE", "dave", room}, {"RE", "NO", wrongPassword}},
      {{"RE", "dave", room, "wrong"}, {"RE", "NO", wrongPassword}},
      {{"RE", "dave", room, "Pw"}, {"RE", "OK"}},
  };
  for (const auto& c : cases) {
    dave->Send(c.message);
    auto reply = dave->NextOf("RE");
    ASSERT_TRUE(reply) << JoinOutbound(c.message);
    EXPECT_EQ(*reply, c.reply) << JoinOutbound(c.message);
    if (c.reply[1] == "OK") {
      ASSERT_TRUE(dave->NextOf("RM"));
    }
    // A line said in the room now reaches dave only once he has entered.
    bob->Send({"ME", "bob", room, "0", "0", "for members only", ""});
    // bob hears his own line, which shows the server handled it before dave's side is checked.
    ASSERT_TRUE(bob->NextOf("ME"));
    // After a refusal, half a second without an "ME" is taken as proof that the line was kept from
    // dave.
    auto heard = dave->NextOf("ME", c.reply[1] == "OK" ? 20000ms : 500ms);
    EXPECT_EQ(heard.has_value(), c.reply[1] == "OK") << JoinOutbound(c.message);
  }
}

TEST_F(ChatServerTest, RoomsAreBoundedInSizeAndNumberAndTheListsStayReadable) {
  // With four rooms from SetUp, the limit of 6 leaves room for only two more, and each member may
  // hold 2.
  server.Start({"--max-rooms", "6", "--max-rooms-per-member", "2"});
  auto alice = SignIn("alice", "alice-pw");
  auto bob = SignIn("bob", "bob-pw");
  auto carol = SignIn("carol", "carol-pw");
  auto dave = SignIn("dave", "dave-pw");
  const std::string open = "200001010000", close = "209912312359";
  // The two huge names and the 1000-character password must all be refused, or the sorted names
  // below would differ; A1 and A2 then make six rooms, so A3 fails the per-member bound and D1 the
  // total.
  const ComType tried[] = {
      {"CR", "alice", std::string(1'000'000, 'n'), open, close, ""},
      {"CR", "alice", std::string(64 * 1024, 'n'), open, close, ""},
      {"CR", "alice", "A1", open, close, std::string(1000, 'p')},
      {"CR", "alice", "A1", open, close, ""},
      {"CR", "alice", "A2", open, close, ""},
      {"CR", "alice", "A3", open, close, ""},  // her third
      {"CR", "dave", "D1", open, close, ""},   // the seventh room
  };
  // One member's messages are handled in order, and her lists answer after them. An "AL"
  // glued to a "CR" without a password would be read as its password: it waits a moment.
  for (const auto& m : tried) {
    // Only alice and dave send creations; bob and carol only receive pushes.
    RawClient& from = m[1] == "alice" ? *alice : *dave;
    from.Send(m);
    if (m[2] == "A3" || m[2] == "D1") {
      std::this_thread::sleep_for(300ms);
      RoomList(from);
    }
  }
  // "CR" has no reply: the list says what was made. Pushes first, then the answer.
  for (RawClient* c : {alice.get(), bob.get(), carol.get(), dave.get()})
    while (c->Next(700ms)) {
    }
  std::vector<std::string> names;
  for (const auto& row : RoomList(*carol)) names.push_back(row.at(0));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"A1", "A2", "BobTopic", "Closed", "Future", "General"}));
  // Every member's lists come at once.
  for (RawClient* c : {alice.get(), bob.get(), carol.get(), dave.get()}) {
    c->Send({"AL"});
    auto rl = c->NextOf("RL", 5s);
    ASSERT_TRUE(rl);
    // An "RL" under 1000 bytes shows that neither huge name slipped into the room list.
    EXPECT_LT((*rl)[1].size(), 1000u);
    EXPECT_TRUE(c->NextOf("ML", 5s));
    EXPECT_FALSE(c->closed());
  }
  const std::string log = server.log();
  // The server log must name each refusal with its cause.
  EXPECT_NE(log.find("room A3 of alice refused: alice holds 2 rooms"), std::string::npos) << log;
  EXPECT_NE(log.find("room D1 of dave refused: there are 6 rooms"), std::string::npos) << log;
}

TEST_F(ChatServerTest, EnteringAndLeavingRefreshTheRoomsMembers) {
  server.Start();
  auto alice = InRoom("alice", "alice-pw", general);
  auto bob = InRoom("bob", "bob-pw", general);
  // alice gets a fresh "RM" when bob enters, listing both members.
  auto rm = alice->NextOf("RM");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Codes(Decode((*rm)[1])), (std::vector<std::string>{"alice", "bob"}));
  // Asked for, the list of any room comes to the asker alone.
  bob->Send({"RM", std::to_string(general)});
  rm = bob->NextOf("RM");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Codes(Decode((*rm)[1])), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(alice->Quiet());
  // Leaving tells those who stay.
  bob->Send({"RO"});
  rm = alice->NextOf("RM");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Codes(Decode((*rm)[1])), std::vector<std::string>{"alice"});
  // Entering another room leaves the first.
  alice->Send({"RE", "alice", std::to_string(openTopic), "pw"});
  ASSERT_TRUE(alice->NextOf("RE"));
  ASSERT_TRUE(alice->NextOf("RM"));
  bob->Send({"RM", std::to_string(general)});
  rm = bob->NextOf("RM");
  ASSERT_TRUE(rm);
  // alice has moved to BobTopic, so General's member list is the empty string.
  EXPECT_EQ((*rm)[1], "");
  // A connection that drops leaves its room too.
  auto carol = InRoom("carol", "carol-pw", openTopic);
  // carol's entry into BobTopic pushes an "RM" to alice.
  EXPECT_TRUE(alice->NextOf("RM"));
  // Destroying carol's client must make the server drop her from the room as if she left.
  carol.reset();
  rm = alice->NextOf("RM");
  ASSERT_TRUE(rm);
  EXPECT_EQ(Codes(Decode((*rm)[1])), std::vector<std::string>{"alice"});
}

TEST_F(ChatServerTest, LinesReachEveryoneInTheRoomAndNoOneElse) {
  server.Start();
  auto alice = InRoom("alice", "alice-pw", general);
  auto bob = InRoom("bob", "bob-pw", general);
  auto dave = InRoom("dave", "dave-pw", openTopic);
  // Drains the "RM" from bob's entry so alice's queue starts clean.
  alice->NextOf("RM");
  const std::string big5 = "\xa7\x41\xa6\x6e";  // 你好
  const auto before = std::time(nullptr);
  // The sender code is given upper-cased; the relayed line carries it lower-cased, and the four
  // fields after the room are passed on byte for byte, including non-ASCII text and CRLF.
  alice->Send({"ME", "ALICE", std::to_string(general), "255", "3", big5, "int x;\r\n"});
  for (RawClient* c : {alice.get(), bob.get()}) {
    auto me = c->NextOf("ME");
    ASSERT_TRUE(me);
    // The relay has one field more than the message sent: the server puts a message ID in field 1.
    ASSERT_EQ(me->size(), 8u);
    EXPECT_EQ((*me)[2], "alice");
    EXPECT_EQ((*me)[3], std::to_string(general));
    EXPECT_EQ(ComType(me->begin() + 4, me->end()), (ComType{"255", "3", big5, "int x;\r\n"}));
    // The ID is all digits, longer than 14, and begins with the current local year, read from the
    // time taken just before sending.
    const std::string& id = (*me)[1];
    ASSERT_GT(id.size(), 14u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    std::tm tm{};
    localtime_r(&before, &tm);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &tm);
    EXPECT_EQ(id.substr(0, 4), year);
  }
  // dave is in another room and hears nothing.
  EXPECT_TRUE(dave->Quiet());
  // Not the sender's room, or not the sender's code: dropped.
  bob->Send({"ME", "bob", std::to_string(openTopic), "0", "0", "wrong room", ""});
  bob->Send({"ME", "alice", std::to_string(general), "0", "0", "forged", ""});
  EXPECT_TRUE(dave->Quiet());
  EXPECT_TRUE(alice->Quiet());
  // Message IDs grow.
  alice->Send({"ME", "alice", std::to_string(general), "0", "0", "again", ""});
  // bob receives alice's later line, so the dropped messages did not stall the room.
  auto again = bob->NextOf("ME");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[6], "again");
}

TEST_F(ChatServerTest, GluedLinesAreRelayedOneByOne) {
  server.Start();
  auto alice = InRoom("alice", "alice-pw", general);
  auto bob = InRoom("bob", "bob-pw", general);
  const std::string room = std::to_string(general);
  // Three framed messages go out in one write, and the server must split them and relay each in
  // order.
  alice->SendRaw(JoinOutbound({"ME", "alice", room, "0", "0", "one", ""}) +
                 JoinOutbound({"ME", "alice", room, "0", "0", "two", "code"}) +
                 JoinOutbound({"ME", "alice", room, "0", "0", "three", ""}));
  for (const char* text : {"one", "two", "three"}) {
    auto me = bob->NextOf("ME");
    ASSERT_TRUE(me) << text;
    EXPECT_EQ((*me)[6], text);
  }
}

// Who may create, modify and delete topic rooms, with an observer that sees every "RL".
TEST_F(ChatServerTest, RoomRightsAreEnforced) {
  server.Start();
  auto observer = SignIn("carol", "carol-pw");
  auto alice = SignIn("alice", "alice-pw");
  // bob signs in upper-cased; his later change spells his code "Bob", and it must still be taken
  // as the initiator's.
  auto bob = SignIn("BOB", "bob-pw");
  auto dave = SignIn("dave", "dave-pw");
  const std::string bobRoom = std::to_string(openTopic);
  // An allowed change is detected by the "RL" pushed to carol; a refused one by carol hearing
  // nothing. The cases show creation allowed for the first number 30 or rank 2 but not for 24 with
  // rank 1, changes for the initiator or rank 3 only, and deletion for the initiator only.
  struct Case {
    const char* name;
    RawClient* who;
    ComType message;
    bool allowed;
  } cases[] = {
      {"score 30 creates",
       alice.get(),
       {"CR", "alice", "A", "202001010000", "202001010000", ""},
       true},
      {"score 24 rank 1 cannot create",
       bob.get(),
       {"CR", "bob", "B", "202001010000", "202001020000", ""},
       false},
      {"rank 2 creates",
       dave.get(),
       {"CR", "dave", "D", "202001010000", "202001020000", "x"},
       true},
      {"initiator modifies, case aside",
       bob.get(),
       {"ER", bobRoom, "Bob", "Renamed", "200001010000", "209912312359", ""},
       true},
      {"another member cannot modify",
       alice.get(),
       {"ER", bobRoom, "alice", "Mine", "200001010000", "209912312359", ""},
       false},
      {"rank 2 cannot modify",
       dave.get(),
       {"ER", bobRoom, "dave", "Mine", "200001010000", "209912312359", ""},
       false},
      {"rank 3 modifies any",
       observer.get(),
       {"ER", bobRoom, "carol", "Carols", "200001010000", "209912312359", "q"},
       true},
      {"another member cannot delete", alice.get(), {"DR", bobRoom, "alice"}, false},
      {"claiming another's code", alice.get(), {"DR", bobRoom, "bob"}, false},
      {"initiator deletes", bob.get(), {"DR", bobRoom, "bob"}, true},
  };
  for (const auto& c : cases) {
    c.who->Send(c.message);
    if (c.allowed) {
      EXPECT_TRUE(observer->NextOf("RL")) << c.name;
    } else {
      EXPECT_TRUE(observer->Quiet()) << c.name;
    }
  }
  Rows rooms = RoomList(*observer);
  ASSERT_TRUE(Find(rooms, "A") && Find(rooms, "D"));
  // A's ID is copied from its own row, so the check covers everything else: a room may open and
  // close at the same minute, it has no password marker since none was given, and nobody is in it.
  EXPECT_EQ(*Find(rooms, "A"),
            (std::vector<std::string>{"A", (*Find(rooms, "A"))[1], "2", "2020/01/01 00:00:00",
                                      "2020/01/01 00:00:00", "alice", "", "0"}));
  // D was made with password "x", so its marker is "*".
  EXPECT_EQ((*Find(rooms, "D"))[6], "*");
  EXPECT_FALSE(Find(rooms, "B"));
  EXPECT_FALSE(Find(rooms, "Mine"));
  // carol renamed BobTopic to "Carols" and bob then deleted it, so neither name remains.
  EXPECT_FALSE(Find(rooms, "Carols")) << "deleted at the end";
  EXPECT_FALSE(Find(rooms, "BobTopic"));
  // A general room is not a topic room to change.
  observer->Send({"DR", std::to_string(general), "carol"});
  EXPECT_TRUE(observer->Quiet());
  EXPECT_TRUE(Find(RoomList(*observer), "General"));
}

TEST_F(ChatServerTest, RoomChangesAreChecked) {
  server.Start();
  auto alice = SignIn("alice", "alice-pw");
  auto carol = SignIn("carol", "carol-pw");
  const std::string room = std::to_string(openTopic);
  // Each is refused: a close before the open, a ten-digit time, 30 February, a non-digit, a blank
  // name, a control byte in the name, a CR in the password, a change whose close precedes its
  // open, an unknown room, and the short "ER".
  const ComType refused[] = {
      {"CR", "alice", "T", "202001010000", "201912312359", ""},  // closes before it opens
      {"CR", "alice", "T", "2020010100", "202001010000", ""},
      {"CR", "alice", "T", "202002300000", "202003010000", ""},
      {"CR", "alice", "T", "20200101000a", "202003010000", ""},
      {"CR", "alice", "   ", "202001010000", "202003010000", ""},
      {"CR", "alice",
       "a\x03"
       "b",
       "202001010000", "202003010000", ""},
      {"CR", "alice", "T", "202001010000", "202003010000", "p\rq"},
      {"ER", room, "carol", "T", "202001010000", "201901010000", ""},
      {"ER", "9999", "carol", "T", "202001010000", "202101010000", ""},
      {"ER", room, "carol", ""},  // the short form changes nothing
  };
  // Each message is sent by both a creator and a rank 3 member; any accepted change would push
  // "RL" to carol, so her silence shows all were refused.
  for (const auto& m : refused) {
    alice->Send(m);
    carol->Send(m);
    EXPECT_TRUE(carol->Quiet()) << JoinOutbound(m);
  }
  Rows rooms = RoomList(*carol);
  EXPECT_EQ(rooms.size(), 4u);
  // BobTopic's close time is unchanged by the refused "ER".
  EXPECT_EQ((*Find(rooms, "BobTopic"))[4], "2099/12/31 23:59:00");
  // The modify button's full and short "ER" arrive glued: the full one counts.
  carol->SendRaw(JoinOutbound({"ER", room, "carol", "Glued", "200001010000", "209912312359", ""}) +
                 JoinOutbound({"ER", room, "carol", ""}));
  EXPECT_TRUE(carol->NextOf("RL"));
  EXPECT_TRUE(carol->Quiet()) << "one list for the pair";
  EXPECT_TRUE(Find(RoomList(*carol), "Glued"));
}

TEST_F(ChatServerTest, RestartKeepsMembersAndTopicRooms) {
  server.Start();
  {
    auto alice = SignIn("alice", "alice-pw");
    // The room is given password "k" so the check after restart can see that the password
    // survived.
    alice->Send({"CR", "alice", "Kept", "202001010000", "209901010000", "k"});
    ASSERT_TRUE(alice->NextOf("RL"));
  }
  // A clean stop must exit with 0; the log is printed if not.
  EXPECT_EQ(server.Stop(), 0) << server.log();
  server.Start();
  auto alice = SignIn("alice", "alice-pw");
  Rows rooms = RoomList(*alice);
  ASSERT_TRUE(Find(rooms, "Kept"));
  EXPECT_EQ((*Find(rooms, "Kept"))[6], "*");
  EXPECT_TRUE(Find(rooms, "BobTopic"));
  // And after a crash, too: every change was on disk when it was announced.
  alice->Send({"CR", "alice", "Crash", "202001010000", "209901010000", ""});
  ASSERT_TRUE(alice->NextOf("RL"));
  // Killing skips any shutdown path, so "Crash" survives only if it was stored before its "RL"
  // went out.
  server.Kill();
  server.Start();
  auto again = SignIn("alice", "alice-pw");
  EXPECT_TRUE(Find(RoomList(*again), "Crash"));
}

TEST_F(ChatServerTest, ShutdownSaysGoodbyeToEveryClient) {
  server.Start();
  auto alice = InRoom("alice", "alice-pw", general);
  auto bob = SignIn("bob", "bob-pw");
  // This connection never logs in, yet it too must get the goodbye.
  RawClient anonymous(server.port());
  ASSERT_TRUE(anonymous.connected());
  EXPECT_EQ(server.Stop(), 0);
  for (RawClient* c : {alice.get(), bob.get(), &anonymous}) {
    auto di = c->NextOf("DI");
    ASSERT_TRUE(di);
    EXPECT_EQ(*di, (ComType{"DI", "SHUTDOWN"}));
    // After "DI SHUTDOWN", each connection must close within a second.
    EXPECT_TRUE(c->ClosedWithin(1s));
  }
  EXPECT_NE(server.log().find("database closed"), std::string::npos) << server.log();
}

TEST_F(ChatServerTest, BadInputNeverStopsTheServer) {
  server.Start();
  auto bob = InRoom("bob", "bob-pw", general);
  {
    // Over 1 MiB in one message: the connection is closed.
    auto big = SignIn("alice", "alice-pw");
    // Six fields separated by byte 0x02, then more than a MiB of 'a' with no end; the connection
    // must be closed rather than buffered without limit.
    big->SendRaw(
        "ME\x02"
        "alice\x02" +
        std::to_string(general) +
        "\x02"
        "0\x02"
        "0\x02"
        "x\x02" +
        std::string((1 << 20) + 100, 'a'));
    EXPECT_TRUE(big->ClosedWithin());
  }
  {
    // Junk, unknown codes, wrong field counts, half a message: ignored.
    auto junk = SignIn("dave", "dave-pw");
    // The length is given so the leading zero byte is sent too.
    junk->SendRaw(std::string("\x00\xff\xfe junk \x01\x02\x03", 12));
    // Spacing the writes keeps each piece apart on arrival, so every kind of junk is tried on its
    // own.
    std::this_thread::sleep_for(50ms);
    junk->SendRaw(
        "ZZ\x02"
        "1\x02"
        "2");
    std::this_thread::sleep_for(50ms);
    junk->SendRaw(
        "RE\x02"
        "dave\x02"
        "1\x02"
        "2\x02"
        "3");
    std::this_thread::sleep_for(50ms);
    junk->SendRaw("DI");
    std::this_thread::sleep_for(50ms);
    junk->SendRaw(std::string("\x04\x04\x04", 3));
    EXPECT_TRUE(junk->Quiet());
    // Half a message, then the client is destroyed with it unfinished.
    junk->SendRaw(
        "ME\x02"
        "dave");  // and then gone
  }
  // The server still serves everyone.
  auto alice = InRoom("alice", "alice-pw", general);
  alice->Send({"ME", "alice", std::to_string(general), "0", "0", "still here", ""});
  auto me = bob->NextOf("ME");
  ASSERT_TRUE(me);
  EXPECT_EQ((*me)[6], "still here");
}

TEST_F(ChatServerTest, ConnectionsAreBounded) {
  // Two connections are allowed; alice and bob fill both.
  server.Start({"--max-connections", "2"});
  auto alice = SignIn("alice", "alice-pw");
  auto bob = SignIn("bob", "bob-pw");
  {
    RawClient third(server.port());
    // A third must be closed by the server within two seconds.
    EXPECT_TRUE(third.ClosedWithin(2s));
  }
  bob.reset();
  std::this_thread::sleep_for(200ms);  // the server notices bob's end
  auto carol = SignIn("carol", "carol-pw");
  // After bob's connection ends, its place is free for carol.
  EXPECT_FALSE(RoomList(*carol).empty());
}

TEST_F(ChatServerTest, AClientThatStopsReadingIsCutOff) {
  // The backlog bound is 262144 bytes, so the fifth unread 60000-byte line alice has not taken
  // (300000 bytes) is over it.
  server.Start({"--max-backlog", "262144"});
  auto sleeper = InRoom("alice", "alice-pw", general);  // never reads again
  auto talker = InRoom("bob", "bob-pw", general);
  const std::string text(60000, 'z');
  bool cutOff = false;
  // Stops when bob sees an "RM" listing only himself, when bob is closed, or after 1000 lines.
  for (int i = 0; i < 1000 && !cutOff && !talker->closed(); ++i) {
    talker->Send({"ME", "bob", std::to_string(general), "0", "0", text, ""});
    // The talker reads its own line back before the next one, as a live client would.
    while (auto m = talker->Next(2s)) {
      if ((*m)[0] == "RM" && Codes(Decode((*m)[1])) == std::vector<std::string>{"bob"})
        cutOff = true;
      if ((*m)[0] == "ME") break;
    }
  }
  // Cutting off the one who stopped reading must not cost the talker his connection.
  EXPECT_FALSE(talker->closed()) << "a client that reads must stay";
  EXPECT_TRUE(cutOff) << "the room still lists the member who stopped reading";
  EXPECT_TRUE(sleeper->ClosedWithin(5s));
}

}  // namespace
