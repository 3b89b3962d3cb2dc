// The message handlers in process: participants are fakes that record what they are sent,
// the database is in memory behind the store's worker thread, password checks run at once
// unless a test holds them. Settle() runs the answers from the database.
#include "server/chat/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/base/asio.h"
#include "server/chat/password.h"
#include "server/chat/rooms.h"
#include "server/store/sqlite_store.h"
#include "support/result_check.h"
#include "tests/server/fake_participant.h"
#include "tests/server/list_payload.h"

namespace {

// Codes of a list payload's rows, sorted, so a test checks who a list holds whatever the row
// order.
std::vector<std::string> Codes(const std::string& payload) {
  std::vector<std::string> codes;
  for (const auto& row : Decode(payload)) codes.push_back(row.at(0));
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Each record's code in the order received, so tests check both which replies and pushes came and
// their sequence.
std::vector<std::string> CodesOf(const std::vector<ComType>& records) {
  std::vector<std::string> codes;
  for (const auto& r : records) codes.push_back(r.at(0));
  return codes;
}

// Scores and ranks differ on purpose: alice 30 and rank 1, bob 24 and 1, carol 0 and 3, dave 0 and
// 2. The rooms are a general room, a topic room open now and started by bob, one that opens in
// 2099 and one that closed in 2001.
class ServerHandlersTest : public ::testing::Test {
 protected:
  // RefreshRooms asks for the stored rooms, and Settle runs the store's answer, so every test
  // starts with all four rooms known to the handlers.
  void SetUp() override {
    ASSERT_TRUE(InitPasswords());
    ASSERT_TRUE(Ok(store.Open(":memory:")));
    AddMember("alice", "Alice", 30, 1);
    AddMember("bob", "Bob", 24, 1);
    AddMember("carol", "Carol", 0, 3);
    AddMember("dave", "Dave", 0, 2);
    general = AddRoom("General", kGeneralRoom, "", "", "");
    bobTopic = AddRoom("BobTopic", kTopicRoom, "200001010000", "209912312359", "bob");
    futureTopic = AddRoom("Future", kTopicRoom, "209901010000", "209912312359", "");
    closedTopic = AddRoom("Closed", kTopicRoom, "200001010000", "200101010000", "");
    handlers.RefreshRooms();
    Settle();
  }

  void AddMember(const std::string& code, const std::string& name, long long score,
                 long long rank) {
    MemberRecord m;
    m.code = code;
    m.name = name;
    m.score = score;
    m.rank = rank;
    // Each password is the member's code plus "-pw"; SignIn depends on that rule. The minimal cost
    // keeps hashing quick across many tests.
    m.passwordHash = HashPassword(code + "-pw", HashCost::Minimal);
    ASSERT_TRUE(Ok(store.AddMember(m)));
  }

  long long AddRoom(const std::string& name, int type, const std::string& opening,
                    const std::string& closing, const std::string& initiator) {
    RoomRecord r;
    r.name = name;
    r.type = type;
    r.opening = opening;
    r.closing = closing;
    r.initiator = initiator;
    // Only topic rooms get a password, "pw"; InRoom and the room tests answer with it.
    r.password = type == kTopicRoom ? "pw" : "";
    // The store's id becomes the room's number in every message the tests send.
    return store.AddRoom(r).value();
  }

  std::shared_ptr<FakeParticipant> Connect() {
    return std::make_shared<FakeParticipant>("10.0.0." + std::to_string(++connections));
  }

  // The code as the member types it, in any case; the password is the member's own.
  std::shared_ptr<FakeParticipant> SignIn(const std::string& typedCode) {
    const MemberRecord member = Current(typedCode);
    auto p = Connect();
    // Version 1.8 is one of the two the handlers are built to accept.
    handlers.Handle(p, {"LI", typedCode, member.code + "-pw", "1.8"});
    Settle();
    // The login answer must carry the score and rank as stored, so each sign-in also checks those
    // two fields.
    EXPECT_EQ(p->Take(), (std::vector<ComType>{{"LI", "OK", std::to_string(member.score),
                                                std::to_string(member.rank)}}))
        << typedCode;
    return p;
  }

  // Answers the room's password when it has one.
  std::shared_ptr<FakeParticipant> InRoom(const std::string& code, long long room) {
    auto p = SignIn(code);
    // The room's stored password decides whether the enter message has three fields or four.
    const std::string password = store.FindRoom(room).value().value().password;
    if (password.empty())
      handlers.Handle(p, {"RE", code, std::to_string(room)});
    else
      handlers.Handle(p, {"RE", code, std::to_string(room), password});
    Settle();
    auto got = p->Take();
    // An entrant first gets its own reply, then the member list that is pushed to everyone in the
    // room, itself included.
    EXPECT_EQ(CodesOf(got), (std::vector<std::string>{"RE", "RM"})) << code;
    return p;
  }

  // Runs the list pushes that are due and those that wait for their window, until none is.
  void Settle() {
    // restart is needed because run leaves the context stopped once it runs out of work. run then
    // returns only when no handler, store answer or push timer is left, so anything that keeps
    // rescheduling itself would keep it running.
    io.restart();
    io.run();
  }

  MemberRecord Current(const std::string& code) { return store.FindMember(code).value().value(); }

  // Every room's name, as the store has them.
  std::vector<std::string> RoomNames() {
    std::vector<std::string> names;
    for (const auto& r : store.Rooms().value()) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in declaration order: rooms, worker and handlers below use io and store,
  // which therefore come first and are destroyed last.
  SqliteStore store;
  asio::io_context io;
  // Windows of a millisecond: these tests wait for every push, not for how they coalesce.
  Rooms rooms{io.get_executor(), std::chrono::milliseconds(1)};
  // When set, each check's completion is parked in heldChecks with its outcome already decided, so
  // a test can run it after the client has gone.
  bool holdChecks = false;
  bool checksBusy = false;  // the checks answer that too many wait
  std::string renewedHash;  // what a good check gives as the hash at today's cost
  std::vector<std::function<void()>> heldChecks;
  // Store answers come back through io's executor, so replies that need the database appear only
  // once Settle runs them.
  StoreWorker worker{store, io.get_executor()};
  // Versions 1.8 and 1.9 are accepted. The check lambda decides at once: Good or Bad by the real
  // verifier, with Busy overriding both while checksBusy is set. A Good outcome carries
  // renewedHash as the hash to store.
  MessageHandlers handlers{
      worker,
      rooms,
      {"1.8", "1.9"},
      [this](const std::string& hash, const std::string& password,
             std::function<void(PasswordOutcome)> done) {
        PasswordOutcome outcome{
            VerifyPassword(hash, password) ? PasswordOutcome::Good : PasswordOutcome::Bad, {}};
        if (outcome.kind == PasswordOutcome::Good) outcome.newHash = renewedHash;
        if (checksBusy) outcome = {PasswordOutcome::Busy, {}};
        if (holdChecks)
          heldChecks.push_back([done, outcome] { done(outcome); });
        else
          done(outcome);
      }};
  // Ids of SetUp's four rooms, as the store gave them.
  long long general = 0, bobTopic = 0, futureTopic = 0, closedTopic = 0;
  // Counts every fake made, so each gets its own address; RoomMembersTest draws on it too.
  int connections = 0;
};

// A wrong password and an unknown member get the same NO. A wrong password is refused before an
// old version, and only the old version alone gets VE. "1.10" is accepted although as text it
// sorts before "1.8", and "1.7.9" is not.
TEST_F(ServerHandlersTest, LoginIsRefusedForAWrongPasswordThenForAnOldVersion) {
  const std::string refused = "Wrong member code or password!";
  struct Case {
    const char* code;
    const char* password;
    const char* version;
    std::vector<std::string> head;  // the reply's fields but the refusal's text
  } cases[] = {
      {"alice", "alice-pw", "1.8", {"LI", "OK", "30", "1"}},
      {"ALICE", "alice-pw", "1.10", {"LI", "OK", "30", "1"}},
      {"alice", "wrong", "1.8", {"LI", "NO"}},
      {"nobody", "alice-pw", "1.8", {"LI", "NO"}},
      {"alice", "alice-pw", "1.7.9", {"LI", "VE", "1.9"}},
      {"alice", "wrong", "1.7", {"LI", "NO"}},
  };
  for (const auto& c : cases) {
    auto p = Connect();
    handlers.Handle(p, {"LI", c.code, c.password, c.version});
    Settle();
    const auto got = p->Take();
    ASSERT_EQ(got.size(), 1u) << c.code << "/" << c.password << "/" << c.version;
    ComType head = got[0];
    // NO and VE replies carry a text at index 2. It is checked, then removed so the rest compares
    // exactly; for VE, "1.9" follows it.
    if (head[1] == "NO") {
      EXPECT_NE(head.at(2).find(refused), std::string::npos);
      head.erase(head.begin() + 2);
    } else if (head[1] == "VE") {
      EXPECT_FALSE(head.at(2).empty());
      head.erase(head.begin() + 2);
    }
    EXPECT_EQ(head, c.head) << c.code << "/" << c.password << "/" << c.version;
    // signedIn must match the outcome: set by OK alone.
    EXPECT_EQ(p->signedIn, c.head[1] == "OK");
    EXPECT_EQ(p->pauses, p->resumes) << "reading resumes after every check";
  }
  // Signed in with another case, the member is known by its own code.
  auto alice = Connect();
  handlers.Handle(alice, {"LI", "ALICE", "alice-pw", "1.8"});
  Settle();
  // The connection holds the member's code as stored, not as typed, and never its password hash.
  EXPECT_EQ(alice->member.code, "alice");
  EXPECT_TRUE(alice->member.passwordHash.empty());
}

// Before sign-in, every code but LI gets no answer and reaches nobody, including a chat line
// naming alice's room. After sign-in, an empty message, an unknown code, and known codes with a
// field count not in their list are dropped without reply or effect: ER with 5 fields fits neither
// 7 nor 4, and the store still has four rooms.
TEST_F(ServerHandlersTest, NothingButLoginIsHandledBeforeSignInAndMalformedMessagesAreDropped) {
  auto alice = InRoom("alice", general);
  auto stranger = Connect();
  const std::string room = std::to_string(general);
  const ComType beforeSignIn[] = {
      {"AL"},
      {"RE", "alice", room},
      {"RM", room},
      {"ME", "alice", room, "0", "0", "hi", ""},
      {"CR", "alice", "T", "202001010000", "202001020000", ""},
      {"DR", std::to_string(bobTopic), "bob"},
  };
  for (const auto& m : beforeSignIn) handlers.Handle(stranger, m);
  Settle();
  EXPECT_TRUE(stranger->Take().empty());
  EXPECT_TRUE(alice->Take().empty());

  const ComType malformed[] = {
      {},
      {"ZZ", "1"},
      {"RE", "alice"},
      {"ME", "alice", room, "0", "0", "hi"},
      {"LI", "alice", "alice-pw"},
      {"ER", std::to_string(bobTopic), "alice", "T", "200001010000"},
      {"DR", std::to_string(bobTopic)},
      {"AL", "x"},
  };
  for (const auto& m : malformed) handlers.Handle(alice, m);
  Settle();
  EXPECT_TRUE(alice->Take().empty());
  EXPECT_EQ(store.Rooms().value().size(), 4u);
}

TEST_F(ServerHandlersTest, ALoginWaitsForItsPasswordCheck) {
  holdChecks = true;
  auto alice = Connect();
  handlers.Handle(alice, {"LI", "alice", "alice-pw", "1.8"});
  Settle();
  // While its check is held, the connection stays paused, unanswered and signed out; running the
  // completion answers it, signs it in and resumes reading.
  EXPECT_EQ(alice->pauses, 1);
  EXPECT_TRUE(alice->received.empty());
  EXPECT_FALSE(alice->signedIn);
  ASSERT_EQ(heldChecks.size(), 1u);
  heldChecks[0]();
  EXPECT_EQ(CodesOf(alice->Take()), std::vector<std::string>{"LI"});
  EXPECT_TRUE(alice->signedIn);
  EXPECT_EQ(alice->resumes, 1);

  // A client gone before its check ends is not signed in.
  auto gone = Connect();
  handlers.Handle(gone, {"LI", "bob", "bob-pw", "1.8"});
  auto closed = Connect();
  handlers.Handle(closed, {"LI", "carol", "carol-pw", "1.8"});
  Settle();
  // gone loses the test's last reference and closed is marked ended before their checks complete.
  // The loop starts at 1 because alice's check, at 0, has already run.
  gone.reset();
  closed->ended = true;
  for (std::size_t i = 1; i < heldChecks.size(); ++i) heldChecks[i]();
  EXPECT_FALSE(closed->signedIn);
  handlers.Handle(alice, {"AL"});
  Settle();
  // alice's member list names her alone, so neither late check signed bob or carol in.
  const auto lists = alice->Take();
  ASSERT_EQ(CodesOf(lists), (std::vector<std::string>{"RL", "ML"}));
  EXPECT_EQ(Codes(lists[1][1]), std::vector<std::string>{"alice"});
}

TEST_F(ServerHandlersTest, ASecondLoginOfAMemberEndsTheFirst) {
  // watcher is bob in general, there to see what the room is told when alice's first connection
  // ends.
  auto watcher = InRoom("bob", general);
  auto first = InRoom("alice", general);
  watcher->Take();
  auto second = SignIn("ALICE");
  Settle();
  // A second login of alice, typed in capitals, sends the first connection DI ELSEWHERE and ends
  // it; the room is pushed a list without her.
  EXPECT_EQ(first->Take(), (std::vector<ComType>{{"DI", "ELSEWHERE"}}));
  EXPECT_TRUE(first->ended);
  const auto told = watcher->Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0][0], "RM");
  EXPECT_EQ(Codes(told[0][1]), std::vector<std::string>{"bob"});
  // The new login is the member now: its lines reach the room, the old one is nowhere.
  handlers.Handle(second, {"RE", "alice", std::to_string(general)});
  Settle();
  handlers.Handle(second, {"ME", "alice", std::to_string(general), "0", "0", "back", ""});
  // No Settle before Take: a chat line reaches the room without waiting on the store, while the
  // entry's list push needed the Settle above.
  EXPECT_EQ(CodesOf(watcher->Take()), (std::vector<std::string>{"RM", "ME"}));
  handlers.Handle(second, {"AL"});
  Settle();
  // AL answers RL then ML; the member list holds the new alice connection and bob.
  EXPECT_EQ(Codes(second->Take().at(1).at(1)), (std::vector<std::string>{"alice", "bob"}));

  // A connection that signs in as someone else leaves its room as the member it was.
  handlers.Handle(second, {"LI", "dave", "dave-pw", "1.8"});
  Settle();
  // bob, still in general, is pushed a list without alice, and second ends up in the lobby as
  // dave.
  EXPECT_EQ(Codes(watcher->Take().at(0).at(1)), std::vector<std::string>{"bob"});
  EXPECT_EQ(second->roomId, 0);
  EXPECT_EQ(second->member.code, "dave");
}

// Each refusal is RE NO alone and moves nobody: a sender code not the connection's, a room id that
// is unknown, zero, negative, not a number or empty, and topic rooms not yet open or already
// closed. The sender's code matches without case, as DAVE shows.
TEST_F(ServerHandlersTest, EnteringARoomNeedsTheSendersCodeAndAnOpenRoom) {
  auto dave = SignIn("dave");
  auto carol = InRoom("carol", bobTopic);
  struct Case {
    std::string user, room, reply;
  } cases[] = {
      {"alice", std::to_string(general), "NO"},
      {"dave", "9999", "NO"},
      {"dave", "0", "NO"},
      {"dave", "-1", "NO"},
      {"dave", "1x", "NO"},
      {"dave", "", "NO"},
      {"dave", std::to_string(futureTopic), "NO"},
      {"dave", std::to_string(closedTopic), "NO"},
      {"DAVE", std::to_string(general), "OK"},
      {"dave", std::to_string(bobTopic), "OK"},
  };
  for (const auto& c : cases) {
    const long long before = dave->roomId;
    ComType enter{"RE", c.user, c.room};
    // bobTopic has a password, so its enter message carries the answer "pw".
    if (c.room == std::to_string(bobTopic)) enter.push_back("pw");
    handlers.Handle(dave, enter);
    Settle();
    const auto got = dave->Take();
    ASSERT_FALSE(got.empty()) << c.user << " " << c.room;
    EXPECT_EQ(got[0], (ComType{"RE", c.reply})) << c.user << " " << c.room;
    if (c.reply == "NO") {
      EXPECT_EQ(got.size(), 1u);
      EXPECT_EQ(dave->roomId, before) << "a refusal moves nobody";
    } else {
      // The entrant's reply first, then the room's members to everyone in it.
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1][0], "RM");
      EXPECT_EQ(std::to_string(dave->roomId), c.room);
    }
  }
  // Carol heard of dave's arrival alone, not of the refusals or of his time elsewhere.
  const auto told = carol->Take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(Codes(told[0][1]), (std::vector<std::string>{"carol", "dave"}));
  const Rows rows = Decode(told[0][1]);
  // A member row holds code, member id, name, room id, score and address. Row order is not fixed,
  // so dave's row is found by its code.
  const auto& daveRow = rows[0][0] == "dave" ? rows[0] : rows[1];
  EXPECT_EQ(daveRow, (std::vector<std::string>{"dave", std::to_string(Current("dave").id), "Dave",
                                               std::to_string(bobTopic), "0", dave->address()}));

  // Leaving tells those who stay; asking for a room's members tells the asker alone.
  handlers.Handle(dave, {"RO"});
  Settle();
  EXPECT_EQ(dave->roomId, 0);
  EXPECT_EQ(Codes(carol->Take().at(0).at(1)), std::vector<std::string>{"carol"});
  // Asking for bobTopic's members answers dave at once, before any Settle, and after Settle carol
  // has been pushed nothing.
  handlers.Handle(dave, {"RM", std::to_string(bobTopic)});
  const auto asked = dave->Take();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Codes(asked[0].at(1)), std::vector<std::string>{"carol"});
  Settle();
  EXPECT_TRUE(carol->Take().empty());
}

// Only the room's password lets dave in, matched without regard to ASCII case and with no
// trimming. No answer, a wrong answer and an empty one all get the same three-field RE NO. A
// general room lets him in whatever answer he gives.
TEST_F(ServerHandlersTest, APasswordRoomIsEnteredWithTheRightAnswerAlone) {
  auto bob = InRoom("bob", bobTopic);  // the room's password is "pw"
  auto dave = SignIn("dave");
  const std::string room = std::to_string(bobTopic);
  const std::string wrongPassword = "\xb1\x4b\xbd\x58\xbf\xf9\xbb\x7e!";  // "密碼錯誤!"
  struct Case {
    const char* what;
    ComType message;
    bool enters;
  } cases[] = {
      {"no answer, as an old client or a raw socket sends", {"RE", "dave", room}, false},
      {"a wrong answer", {"RE", "dave", room, "wrong"}, false},
      {"the answer is not trimmed", {"RE", "dave", room, "pw "}, false},
      {"an empty answer", {"RE", "dave", room, ""}, false},
      {"ASCII case aside", {"RE", "dave", room, "PW"}, true},
      {"a room without a password ignores an answer",
       {"RE", "dave", std::to_string(general), "anything"},
       true},
  };
  for (const auto& c : cases) {
    // Each round starts dave from the lobby, so every entry or refusal is judged afresh.
    handlers.Handle(dave, {"RO"});
    handlers.Handle(dave, c.message);
    Settle();
    const auto got = dave->Take();
    ASSERT_FALSE(got.empty()) << c.what;
    if (c.enters) {
      EXPECT_EQ(got[0], (ComType{"RE", "OK"})) << c.what;
    } else {
      EXPECT_EQ(got, (std::vector<ComType>{{"RE", "NO", wrongPassword}})) << c.what;
      EXPECT_EQ(dave->roomId, 0) << c.what;
      // Nothing said in the room reaches the refused member.
      handlers.Handle(bob, {"ME", "bob", room, "0", "0", "secret talk", ""});
      EXPECT_TRUE(dave->Take().empty()) << c.what;
    }
    // Clears what bob was sent this round, so rounds do not mix.
    bob->Take();
  }
}

// After eight wrong answers from dave, even the right one is refused with a three-field NO. alice,
// who guessed nothing, enters with the same answer at once, so the slowing is kept for the
// guesser, not for the room.
TEST_F(ServerHandlersTest, GuessingARoomPasswordSlowsTheGuesserAndNobodyElse) {
  auto dave = SignIn("dave");
  auto alice = SignIn("alice");
  const std::string room = std::to_string(bobTopic);
  for (int i = 0; i < 8; ++i) {
    handlers.Handle(dave, {"RE", "dave", room, "guess" + std::to_string(i)});
    Settle();
  }
  dave->Take();
  handlers.Handle(dave, {"RE", "dave", room, "pw"});
  Settle();
  const auto refused = dave->Take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][1], "NO") << "the right answer waits after many wrong ones";
  EXPECT_EQ(refused[0].size(), 3u);
  handlers.Handle(alice, {"RE", "alice", room, "pw"});
  Settle();
  const auto entered = alice->Take();
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered[0], (ComType{"RE", "OK"}));
}

// An edit sending "*" keeps the stored password, another value replaces it, and an empty one
// clears it. The cases run in order on one room, so the second "*" keeps the "new" set just
// before.
TEST_F(ServerHandlersTest, AnEditThatShowsTheMarkKeepsThePasswordItCouldNotSee) {
  auto bob = SignIn("bob");
  const std::string room = std::to_string(bobTopic);
  const std::string open = "200001010000", close = "209912312359";
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"*", "pw"},
      {"new", "new"},
      {"*", "new"},
      {"", ""},
  };
  for (const auto& c : cases) {
    handlers.Handle(bob, {"ER", room, "bob", "BobTopic", open, close, c.sent});
    Settle();
    EXPECT_EQ(store.FindRoom(bobTopic).value()->password, c.stored) << "sent " << c.sent;
  }
}

TEST_F(ServerHandlersTest, RoomNamesPasswordsAndCountsAreBounded) {
  // With a total of 7 and 2 per member: SetUp's 4 rooms plus alice's 60-byte name and A2 make 6,
  // her third is refused by the per-member cap, dave's D1 makes 7, and carol's C1 is refused by
  // the total. Names over 60 bytes and passwords over 20 bytes are refused whatever the counts.
  handlers.LimitRooms({/*total=*/7, /*perMember=*/2});
  auto alice = SignIn("alice");
  auto dave = SignIn("dave");
  auto carol = SignIn("carol");
  const std::string open = "200001010000", close = "209912312359";
  struct Case {
    const char* what;
    std::shared_ptr<FakeParticipant> who;
    ComType message;
    bool created;
  } cases[] = {
      {"a name of 1 MB", alice, {"CR", "alice", std::string(1 << 20, 'n'), open, close, ""}, false},
      {"a name of 61 bytes", alice, {"CR", "alice", std::string(61, 'n'), open, close, ""}, false},
      {"a password of 21 bytes",
       alice,
       {"CR", "alice", "P", open, close, std::string(21, 'p')},
       false},
      {"a name of 60 bytes", alice, {"CR", "alice", std::string(60, 'n'), open, close, ""}, true},
      {"a member's second room", alice, {"CR", "alice", "A2", open, close, ""}, true},
      {"a member's third room", alice, {"CR", "alice", "A3", open, close, ""}, false},
      {"another member's first", dave, {"CR", "dave", "D1", open, close, ""}, true},
      {"beyond the total", carol, {"CR", "carol", "C1", open, close, ""}, false},
  };
  for (const auto& c : cases) {
    const std::size_t before = store.Rooms().value().size();
    handlers.Handle(c.who, c.message);
    Settle();
    EXPECT_EQ(store.Rooms().value().size(), before + (c.created ? 1 : 0)) << c.what;
  }
  // A longer name or password cannot come in through a change either.
  for (const auto& r : store.Rooms().value()) {
    if (r.name != "A2") continue;
    const std::string id = std::to_string(r.id);
    handlers.Handle(alice, {"ER", id, "alice", std::string(61, 'n'), open, close, ""});
    handlers.Handle(alice, {"ER", id, "alice", "A2", open, close, std::string(21, 'p')});
    Settle();
    EXPECT_EQ(store.FindRoom(r.id).value()->name, "A2");
    EXPECT_EQ(store.FindRoom(r.id).value()->password, "");
    // Deleting one makes room for another.
    handlers.Handle(alice, {"DR", id, "alice"});
    Settle();
  }
  // With A2 deleted the count is back to 6, so carol's C1 now fits under the total of 7.
  handlers.Handle(carol, {"CR", "carol", "C1", open, close, ""});
  Settle();
  EXPECT_EQ(store.Rooms().value().size(), 7u);
  EXPECT_EQ(RoomNames(), (std::vector<std::string>{"BobTopic", "C1", "Closed", "D1", "Future",
                                                   "General", std::string(60, 'n')}));
}

// A line reaches every member of the room, the sender included, and nobody in another room, in the
// lobby, or not signed in. The relayed line gains an ID at index 1 and names the sender by its
// stored code, though "ALICE" was typed. Its other fields, text bytes and the CR LF included, pass
// unchanged.
TEST_F(ServerHandlersTest, AChatLineReachesEveryMemberOfTheRoomAndNobodyElse) {
  auto alice = InRoom("alice", general);
  auto bob = InRoom("bob", general);
  auto dave = InRoom("dave", bobTopic);
  auto carol = SignIn("carol");
  auto stranger = Connect();
  alice->Take();
  const std::string room = std::to_string(general);
  const std::string big5 = "\xa7\x41\xa6\x6e";
  handlers.Handle(alice, {"ME", "ALICE", room, "255", "3", big5, "int x;\r\n"});
  const auto heard = alice->Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(bob->Take(), heard);
  const ComType& line = heard[0];
  ASSERT_EQ(line.size(), 8u);
  EXPECT_EQ(ComType(line.begin() + 2, line.end()),
            (ComType{"alice", room, "255", "3", big5, "int x;\r\n"}));
  // The ID is all digits, more than 14 of them.
  EXPECT_GT(line[1].size(), 14u);
  EXPECT_EQ(line[1].find_first_not_of("0123456789"), std::string::npos) << line[1];
  // dave is in another room, carol in the lobby, and stranger never signed in.
  for (auto* p : {dave.get(), carol.get(), stranger.get()}) EXPECT_TRUE(p->Take().empty());

  // Another member's code, or a room the sender is not in: dropped.
  handlers.Handle(bob, {"ME", "alice", room, "0", "0", "forged", ""});
  handlers.Handle(bob, {"ME", "bob", std::to_string(bobTopic), "0", "0", "elsewhere", ""});
  handlers.Handle(carol, {"ME", "carol", room, "0", "0", "from the lobby", ""});
  for (auto* p : {alice.get(), bob.get(), dave.get(), carol.get()}) EXPECT_TRUE(p->Take().empty());

  // Every line has an ID of its own.
  handlers.Handle(bob, {"ME", "bob", room, "0", "0", "again", ""});
  const auto again = alice->Take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0][1], line[1]);
}

// At rank 1, creating fails at score 24 and succeeds at 30; rank 2 may create whatever the score.
// A member creates only in its own name, with the closing time after the opening. Changes and
// deletions belong to the initiator, matched without case, or to any rank 3 member; a general room
// is not deleted even by rank 3. Each allowed change pushes RL to every signed-in member, and a
// refusal sends nothing to anyone.
TEST_F(ServerHandlersTest, RoomsAreCreatedChangedAndDeletedOnlyWithTheRight) {
  auto alice = SignIn("alice");
  auto bob = SignIn("BOB");
  auto carol = SignIn("carol");
  auto dave = SignIn("dave");
  auto stranger = Connect();
  const std::string bobRoom = std::to_string(bobTopic);
  const std::string open = "200001010000", close = "209912312359";
  struct Case {
    const char* what;
    std::shared_ptr<FakeParticipant> who;
    ComType message;
    bool allowed;
  } cases[] = {
      {"score 24 rank 1 cannot create", bob, {"CR", "bob", "B", open, close, ""}, false},
      {"score 30 creates", alice, {"CR", "alice", "A", open, close, ""}, true},
      {"rank 2 creates", dave, {"CR", "dave", "D", open, close, "x"}, true},
      {"in another's name", alice, {"CR", "bob", "F", open, close, ""}, false},
      {"closing before opening", alice, {"CR", "alice", "T", close, open, ""}, false},
      {"another member cannot modify",
       alice,
       {"ER", bobRoom, "alice", "M", open, close, ""},
       false},
      {"rank 2 cannot modify", dave, {"ER", bobRoom, "dave", "M", open, close, ""}, false},
      {"the short modify changes nothing", bob, {"ER", bobRoom, "bob", ""}, false},
      {"the initiator modifies, case aside",
       bob,
       {"ER", bobRoom, "Bob", "Renamed", open, close, ""},
       true},
      {"rank 3 modifies any", carol, {"ER", bobRoom, "carol", "Carols", open, close, "q"}, true},
      {"a general room is not changed", carol, {"DR", std::to_string(general), "carol"}, false},
      {"another member cannot delete", alice, {"DR", bobRoom, "alice"}, false},
      {"the initiator deletes", bob, {"DR", bobRoom, "bob"}, true},
  };
  FakeParticipant* everyone[] = {alice.get(), bob.get(), carol.get(), dave.get()};
  for (const auto& c : cases) {
    handlers.Handle(c.who, c.message);
    Settle();
    for (auto* p : everyone)
      EXPECT_EQ(CodesOf(p->Take()),
                c.allowed ? std::vector<std::string>{"RL"} : std::vector<std::string>{})
          << c.what;
  }
  // stranger, never signed in, is told of no change.
  EXPECT_TRUE(stranger->Take().empty());
  EXPECT_EQ(RoomNames(), (std::vector<std::string>{"A", "Closed", "D", "Future", "General"}));

  // Rights are read from the database at each request, not kept from the login.
  MemberRecord raised = Current("bob");
  // At rank 1, score 25 now lets the same request through where 24 did not.
  raised.score = 25;
  ASSERT_TRUE(store.UpdateMember(raised));
  handlers.Handle(bob, {"CR", "bob", "B", open, close, ""});
  Settle();
  for (auto* p : everyone) EXPECT_EQ(CodesOf(p->Take()), std::vector<std::string>{"RL"});
  MemberRecord lowered = Current("carol");
  // At rank 2, carol may no longer delete a room she did not start, and the refusal sends nothing.
  lowered.rank = 2;
  ASSERT_TRUE(store.UpdateMember(lowered));
  for (const auto& r : store.Rooms().value())
    if (r.name == "A") handlers.Handle(carol, {"DR", std::to_string(r.id), "carol"});
  Settle();
  EXPECT_TRUE(carol->Take().empty());
  EXPECT_EQ(RoomNames(), (std::vector<std::string>{"A", "B", "Closed", "D", "Future", "General"}));
}

// Every stored room gets a row, open or not: name, id, type, opening and closing (200001010000
// shown as 2000/01/01 00:00:00), initiator, "*" where a password is set, and how many are inside.
// A general room leaves the times, initiator and password empty. Each signed-in member gets a row,
// with an empty room field while in the lobby.
TEST_F(ServerHandlersTest, TheListsDescribeEveryRoomAndEveryMemberOnline) {
  auto alice = InRoom("alice", bobTopic);
  auto bob = SignIn("bob");
  handlers.Handle(bob, {"AL"});
  Settle();
  const auto lists = bob->Take();
  ASSERT_EQ(CodesOf(lists), (std::vector<std::string>{"RL", "ML"}));
  const Rows roomRows = Decode(lists[0][1]);
  ASSERT_EQ(roomRows.size(), 4u);
  EXPECT_EQ(roomRows[0], (std::vector<std::string>{"General", std::to_string(general), "1", "", "",
                                                   "", "", "0"}));
  EXPECT_EQ(roomRows[1], (std::vector<std::string>{"BobTopic", std::to_string(bobTopic), "2",
                                                   "2000/01/01 00:00:00", "2099/12/31 23:59:00",
                                                   "bob", "*", "1"}));
  EXPECT_EQ(Decode(lists[1][1]),
            (Rows{{"alice", std::to_string(Current("alice").id), "Alice", std::to_string(bobTopic),
                   "30", alice->address()},
                  {"bob", std::to_string(Current("bob").id), "Bob", "", "24", bob->address()}}));
}

// A wrong password leaves the stored hash unchanged, and a good one stores the hash the check
// returned. A Busy outcome refuses the login with a NO that names the server as busy, and reading
// still resumes.
TEST_F(ServerHandlersTest, AGoodLoginStoresTheRenewedHashAndABusyCheckIsRefused) {
  const std::string before = store.FindMember("alice").value()->passwordHash;
  renewedHash = HashPassword("alice-pw", HashCost::Minimal);
  auto guesser = Connect();
  handlers.Handle(guesser, {"LI", "alice", "wrong", "1.8"});
  Settle();
  EXPECT_EQ(store.FindMember("alice").value()->passwordHash, before)
      << "a wrong password renews nothing";
  SignIn("alice");
  EXPECT_EQ(store.FindMember("alice").value()->passwordHash, renewedHash);

  checksBusy = true;
  auto late = Connect();
  handlers.Handle(late, {"LI", "bob", "bob-pw", "1.8"});
  Settle();
  const auto reply = late->Take();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0][1], "NO");
  EXPECT_NE(reply[0][2].find("Server busy"), std::string::npos);
  EXPECT_FALSE(late->signedIn);
  EXPECT_EQ(late->resumes, 1) << "a refused login reads on";
}

// A room list that cannot be read is no empty list: nobody is pushed one, and "AL" still
// answers with the rooms as last read.
TEST_F(ServerHandlersTest, ARoomListThatCannotBeReadIsNotPushedAsEmpty) {
  auto alice = SignIn("alice");
  handlers.Handle(alice, {"AL"});
  Settle();
  const auto before = alice->Take();
  ASSERT_EQ(CodesOf(before), (std::vector<std::string>{"RL", "ML"}));
  ASSERT_EQ(Decode(before[0][1]).size(), 4u);

  store.Close();  // every statement fails from now on
  handlers.RoomsEditedElsewhere();
  // Not Settle(): the reading is tried again every few seconds for as long as it fails.
  io.restart();
  io.run_for(std::chrono::milliseconds(300));
  // Within 300 ms the failed read has been answered and nothing waits on the worker, yet alice has
  // been pushed no list.
  EXPECT_EQ(worker.pending(), 0u) << "the reading was answered";
  EXPECT_TRUE(alice->Take().empty());
  handlers.Handle(alice, {"AL"});
  io.restart();
  io.run_for(std::chrono::milliseconds(300));
  const auto after = alice->Take();
  ASSERT_EQ(CodesOf(after), (std::vector<std::string>{"RL", "ML"}));
  // The room list after the failure equals the one from before it.
  EXPECT_EQ(after[0], before[0]);
}

// A member's connection cut off while a line goes to its room (it stopped reading): it signs
// out from within the send, as the server's connections do.
class CutOffOnSend : public FakeParticipant {
 public:
  CutOffOnSend(std::string address, Rooms& rooms)
      : FakeParticipant(std::move(address)), rooms_(rooms) {}
  // Until cutOff is set, it records like any fake. The first send after that marks it ended and
  // signs it out from inside the rooms' own send, recording nothing; later sends go to the plain
  // fake again.
  void Send(const OutboundRecord& record) override {
    if (!cutOff || ended) return FakeParticipant::Send(record);
    ended = true;
    rooms_.SignOut(*this);
  }
  bool cutOff = false;

 private:
  Rooms& rooms_;
};

enum class Move {
  kLogIn,  // a further login of a member signed in already is one from elsewhere
  kEnterGeneral,
  kEnterTopic,
  kLeave,
  kDisconnect,
  // Takes effect at the member's next send, the probe line sent after the moves.
  kCutOffByTheNextLine,
  kDeleteTopic,
};

struct RoomsCase {
  const char* what;
  // Each move acts on the member's newest connection; kLogIn adds one.
  std::vector<std::pair<std::string, Move>> moves;
  // Who each place holds afterwards, by member code.
  std::vector<std::string> lobby, general, topic;
};

void PrintTo(const RoomsCase& c, std::ostream* os) { *os << c.what; }

class RoomMembersTest : public ServerHandlersTest,
                        public ::testing::WithParamInterface<RoomsCase> {};

// Who hears a room's line, who its list shows and how many it counts all follow every way of
// coming and going; a member's earlier connections hear nothing.
TEST_P(RoomMembersTest, TheRoomsHoldWhoIsInThem) {
  const RoomsCase& c = GetParam();
  // This local map shadows the fixture's counter, hence this->connections below, so addresses keep
  // counting with the fixture's.
  std::map<std::string, std::vector<std::shared_ptr<CutOffOnSend>>> connections;
  for (const auto& [code, move] : c.moves) {
    auto& mine = connections[code];
    // nullptr until the member's first kLogIn; every case logs a member in before its other moves.
    const auto now = mine.empty() ? nullptr : mine.back();
    switch (move) {
      case Move::kLogIn: {
        auto p =
            std::make_shared<CutOffOnSend>("10.0.1." + std::to_string(++this->connections), rooms);
        handlers.Handle(p, {"LI", code, code + "-pw", "1.8"});
        mine.push_back(p);
        break;
      }
      case Move::kEnterGeneral:
        handlers.Handle(now, {"RE", code, std::to_string(general)});
        break;
      case Move::kEnterTopic:
        handlers.Handle(now, {"RE", code, std::to_string(bobTopic), "pw"});
        break;
      case Move::kLeave:
        handlers.Handle(now, {"RO"});
        break;
      case Move::kDisconnect:  // as the server's end of a connection does
        now->ended = true;
        rooms.SignOut(*now);
        break;
      case Move::kCutOffByTheNextLine:
        now->cutOff = true;
        break;
      case Move::kDeleteTopic: {
        handlers.Handle(now, {"DR", std::to_string(bobTopic), code});
        Settle();
        // The lookup succeeds and finds no room.
        const auto found = store.FindRoom(bobTopic);
        ASSERT_TRUE(found && !found.value()) << "the room was not deleted";
        break;
      }
    }
    // Settles after every move so each one, its list pushes included, is done before the next.
    Settle();
  }

  // One line to each room; each member heard it once at most, on its newest connection.
  for (long long room : {general, bobTopic})
    rooms.SendToRoom(room, MakeRecord({"ME", "probe", std::to_string(room)}));
  std::vector<std::string> heardGeneral, heardTopic;
  for (const auto& [code, mine] : connections)
    for (const auto& p : mine)
      for (const ComType& r : p->Take()) {
        // Only probe lines count; replies and list pushes from the moves are skipped.
        if (r.size() < 3 || r[0] != "ME") continue;
        EXPECT_EQ(p, mine.back()) << c.what << ": an earlier connection of " << code << " heard";
        (r[2] == std::to_string(general) ? heardGeneral : heardTopic).push_back(code);
      }
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(heardGeneral), sorted(c.general)) << c.what;
  EXPECT_EQ(sorted(heardTopic), sorted(c.topic)) << c.what;

  // Room 0 is the lobby: signed-in members in no room.
  EXPECT_EQ(Codes(rooms.MemberRows(0)), sorted(c.lobby)) << c.what;
  EXPECT_EQ(Codes(rooms.MemberRows(general)), sorted(c.general)) << c.what;
  EXPECT_EQ(Codes(rooms.MemberRows(bobTopic)), sorted(c.topic)) << c.what;
  // Headcounts lists only rooms with someone inside, so empty rooms stay out of the expected map.
  std::map<long long, int> counts;
  if (!c.general.empty()) counts[general] = static_cast<int>(c.general.size());
  if (!c.topic.empty()) counts[bobTopic] = static_cast<int>(c.topic.size());
  EXPECT_EQ(rooms.Headcounts(), counts) << c.what;
}

// A member cut off while the probe goes to its room leaves every list, the lobby included. A login
// elsewhere puts the new connection in the lobby and takes the member out of the old connection's
// room. A deleted topic room keeps its members until each one leaves.
INSTANTIATE_TEST_SUITE_P(Moves, RoomMembersTest,
                         ::testing::Values(RoomsCase{"two enter, one stays in the lobby",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterGeneral},
                                                      {"carol", Move::kLogIn}},
                                                     {"carol"},
                                                     {"alice", "bob"},
                                                     {}},
                                           RoomsCase{"one leaves",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterGeneral},
                                                      {"alice", Move::kLeave}},
                                                     {"alice"},
                                                     {"bob"},
                                                     {}},
                                           RoomsCase{"the same room entered twice",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"alice", Move::kEnterGeneral}},
                                                     {},
                                                     {"alice"},
                                                     {}},
                                           RoomsCase{"back after leaving",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"alice", Move::kLeave},
                                                      {"alice", Move::kEnterGeneral}},
                                                     {},
                                                     {"alice"},
                                                     {}},
                                           RoomsCase{"entering another room leaves the first",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterGeneral},
                                                      {"alice", Move::kEnterTopic}},
                                                     {},
                                                     {"bob"},
                                                     {"alice"}},
                                           RoomsCase{"a connection ends",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterGeneral},
                                                      {"carol", Move::kLogIn},
                                                      {"bob", Move::kDisconnect},
                                                      {"carol", Move::kDisconnect}},
                                                     {},
                                                     {"alice"},
                                                     {}},
                                           RoomsCase{"a login elsewhere ends the one in the room",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterTopic},
                                                      {"alice", Move::kLogIn}},
                                                     {"alice"},
                                                     {},
                                                     {"bob"}},
                                           RoomsCase{"the new login enters where the old one was",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterTopic},
                                                      {"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterTopic}},
                                                     {},
                                                     {},
                                                     {"alice"}},
                                           RoomsCase{"cut off while a line goes to its room",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterGeneral},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterGeneral},
                                                      {"carol", Move::kLogIn},
                                                      {"carol", Move::kEnterGeneral},
                                                      {"bob", Move::kCutOffByTheNextLine}},
                                                     {},
                                                     {"alice", "carol"},
                                                     {}},
                                           RoomsCase{
                                               "a deleted room keeps its members until they leave",
                                               {{"alice", Move::kLogIn},
                                                {"alice", Move::kEnterTopic},
                                                {"bob", Move::kLogIn},
                                                {"bob", Move::kEnterTopic},
                                                {"bob", Move::kDeleteTopic}},
                                               {},
                                               {},
                                               {"alice", "bob"}},
                                           RoomsCase{"members leave a deleted room",
                                                     {{"alice", Move::kLogIn},
                                                      {"alice", Move::kEnterTopic},
                                                      {"bob", Move::kLogIn},
                                                      {"bob", Move::kEnterTopic},
                                                      {"bob", Move::kDeleteTopic},
                                                      {"alice", Move::kLeave},
                                                      {"bob", Move::kEnterGeneral}},
                                                     {"alice"},
                                                     {"bob"},
                                                     {}}));

}  // namespace
