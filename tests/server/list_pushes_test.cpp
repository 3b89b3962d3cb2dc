// How member and room lists are pushed after changes, through the message handlers in
// process: fake participants, a database in memory, and the real timers of the pushes on an
// io_context that each test runs itself. `Due()` runs what is due now (a push after a quiet
// spell); `Settle()` also waits out the windows until nothing is left to push.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/base/asio.h"
#include "server/chat/handlers.h"
#include "server/chat/password.h"
#include "server/chat/rooms.h"
#include "server/store/sqlite_store.h"
#include "support/result_check.h"
#include "tests/server/fake_participant.h"
#include "tests/server/list_payload.h"

namespace {

std::vector<std::string> Codes(const std::string& payload) {
  std::vector<std::string> codes;
  for (const auto& row : Decode(payload)) codes.push_back(row.at(0));
  std::sort(codes.begin(), codes.end());
  return codes;
}

// The records of one code, in the order they came.
std::vector<ComType> Of(const std::vector<ComType>& records, const std::string& code) {
  std::vector<ComType> found;
  for (const auto& r : records)
    if (r.at(0) == code) found.push_back(r);
  return found;
}

class ListPushesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitPasswords());
    ASSERT_TRUE(Ok(store.Open(":memory:")));
    hash = HashPassword("pw", HashCost::Minimal);
    for (const char* code : {"alice", "bob", "carol", "dave"}) AddMember(code, 0, 1);
    AddMember("admin", 0, 3);  // may change any topic room
    RoomRecord r;
    r.name = "General";
    general = store.AddRoom(r).value();
    r.name = "Topic";
    r.type = kTopicRoom;
    r.opening = "200001010000";
    r.closing = "209912312359";
    topic = store.AddRoom(r).value();
    handlers.RefreshRooms();
    Answered();
    Settle();  // its push, to nobody yet, and the window after it
  }

  void AddMember(const std::string& code, long long score, long long rank) {
    MemberRecord m;
    m.code = code;
    m.name = "Name of " + code;
    m.score = score;
    m.rank = rank;
    m.passwordHash = hash;
    ASSERT_TRUE(Ok(store.AddMember(m)));
  }

  std::shared_ptr<FakeParticipant> SignIn(const std::string& code) {
    auto p = std::make_shared<FakeParticipant>("10.0.0." + std::to_string(++connections));
    handlers.Handle(p, {"LI", code, "pw", "1.8"});
    Answered();
    EXPECT_EQ(Of(p->Take(), "LI").size(), 1u) << code;
    EXPECT_TRUE(p->signedIn) << code;
    return p;
  }

  void Enter(const std::shared_ptr<FakeParticipant>& p, long long room) {
    handlers.Handle(p, {"RE", p->member.code, std::to_string(room)});
    Answered();
  }

  // Signed in and settled in the room, holding its list.
  std::shared_ptr<FakeParticipant> Settled(const std::string& code, long long room) {
    auto p = SignIn(code);
    Enter(p, room);
    Settle();
    return p;
  }

  // The database's answers to what was asked, handled as they come, before anything that
  // runs on the server's own thread.
  void Answered() {
    storeIo.restart();
    storeIo.run();
  }
  void Due() {
    io.restart();
    io.poll();
  }
  void Settle() {
    io.restart();
    io.run();
  }

  SqliteStore store;
  std::string hash;
  asio::io_context io;
  Rooms rooms{io.get_executor()};
  asio::io_context storeIo;
  StoreWorker worker{store, storeIo.get_executor()};
  MessageHandlers handlers{
      worker,
      rooms,
      {"1.8", ""},
      [](const std::string& h, const std::string& password,
         std::function<void(PasswordOutcome)> done) {
        done({VerifyPassword(h, password) ? PasswordOutcome::Good : PasswordOutcome::Bad, {}});
      }};
  long long general = 0, topic = 0;
  int connections = 0;
};

TEST_F(ListPushesTest, EntriesWithinAWindowCostEachMemberOneList) {
  std::vector<std::shared_ptr<FakeParticipant>> crowd;
  std::vector<std::string> everyone = {"alice"};
  for (int i = 0; i < 30; ++i) {
    AddMember("m" + std::to_string(i), 0, 0);
    crowd.push_back(SignIn("m" + std::to_string(i)));
    everyone.push_back("m" + std::to_string(i));
  }
  std::sort(everyone.begin(), everyone.end());
  // The first entry after a quiet spell is pushed at once, after the entrant's reply.
  auto alice = SignIn("alice");
  Enter(alice, general);
  Due();
  auto first = alice->Take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (ComType{"RE", "OK"}));
  EXPECT_EQ(first[1].at(0), "RM");
  EXPECT_EQ(Codes(first[1].at(1)), std::vector<std::string>{"alice"});

  // Those that follow within the window wait for its end, then go out as one list.
  for (const auto& p : crowd) {
    Enter(p, general);
    Due();
  }
  EXPECT_TRUE(alice->Take().empty());
  for (const auto& p : crowd) EXPECT_EQ(p->Take(), (std::vector<ComType>{{"RE", "OK"}}));
  Settle();
  crowd.push_back(alice);
  for (const auto& p : crowd) {
    const auto got = p->Take();
    ASSERT_EQ(got.size(), 1u) << p->member.code;
    EXPECT_EQ(got[0].at(0), "RM");
    EXPECT_EQ(Codes(got[0].at(1)), everyone) << p->member.code;
  }

  // Entries that arrive together, before the first push could go, cost one list in all.
  auto bob = SignIn("bob");
  auto carol = SignIn("carol");
  Enter(bob, topic);
  Enter(carol, topic);
  Settle();
  for (const auto& p : {bob, carol}) {
    const auto got = p->Take();
    ASSERT_EQ(got.size(), 2u) << p->member.code;
    EXPECT_EQ(got[0], (ComType{"RE", "OK"}));
    EXPECT_EQ(Codes(got[1].at(1)), (std::vector<std::string>{"bob", "carol"}));
  }
}

// One member entering and leaving over and over: the others hear of where it ends, not of
// each step. "Spread": the steps come one by one over the window rather than all together.
TEST_F(ListPushesTest, AMemberGoingInAndOutTellsTheOthersLittle) {
  struct Case {
    const char* what;
    bool spread;
    bool endsInside;
    std::vector<std::vector<std::string>> othersHear;  // the lists alice and bob receive
    std::size_t moverLists;
  } cases[] = {
      {"together, ending outside", false, false, {}, 0},
      {"together, ending inside", false, true, {{"alice", "bob", "carol"}}, 1},
      {"spread, ending outside", true, false, {{"alice", "bob", "carol"}, {"alice", "bob"}}, 1},
      // Carol is sent the list again: she left the room, so she no longer holds it.
      {"spread, ending inside", true, true, {{"alice", "bob", "carol"}}, 2},
  };
  auto alice = Settled("alice", general);
  auto bob = Settled("bob", general);
  auto carol = SignIn("carol");
  for (const auto& c : cases) {
    alice->Take();
    bob->Take();
    for (int step = 0; step < 50; ++step) {
      Enter(carol, general);
      if (c.spread) Due();
      if (c.endsInside && step == 49) break;
      handlers.Handle(carol, {"RO"});
      if (c.spread) Due();
    }
    Settle();
    for (const auto& p : {alice, bob}) {
      std::vector<std::vector<std::string>> heard;
      for (const auto& rm : Of(p->Take(), "RM")) heard.push_back(Codes(rm.at(1)));
      EXPECT_EQ(heard, c.othersHear) << c.what;
    }
    const auto moved = carol->Take();
    EXPECT_EQ(Of(moved, "RE").size(), 50u) << c.what;
    const auto lists = Of(moved, "RM");
    EXPECT_EQ(lists.size(), c.moverLists) << c.what;
    if (!lists.empty() && c.endsInside) {
      EXPECT_EQ(Codes(lists.back().at(1)), (std::vector<std::string>{"alice", "bob", "carol"}));
    }
    if (c.endsInside) handlers.Handle(carol, {"RO"});
    Settle();
  }
}

TEST_F(ListPushesTest, AMemberWhoAsksIsAnsweredAtOnceAndNotPushedTheSameList) {
  auto alice = Settled("alice", general);
  auto bob = Settled("bob", general);
  auto carol = SignIn("carol");
  auto dave = SignIn("dave");
  Enter(carol, general);
  Due();  // the push that opens a window
  for (const auto& p : {alice, bob, carol}) p->Take();
  Enter(dave, general);
  Due();
  const std::vector<std::string> four = {"alice", "bob", "carol", "dave"};
  handlers.Handle(alice, {"RM", std::to_string(general)});
  const auto answer = alice->Take();
  ASSERT_EQ(answer.size(), 1u) << "the answer does not wait for the window";
  EXPECT_EQ(Codes(answer[0].at(1)), four);
  // Asking about another room tells the asker of that room alone.
  handlers.Handle(bob, {"RM", std::to_string(topic)});
  EXPECT_EQ(bob->Take(), (std::vector<ComType>{{"RM", ""}}));
  Settle();
  EXPECT_TRUE(alice->Take().empty());
  for (const auto& p : {bob, carol, dave}) {
    const auto lists = Of(p->Take(), "RM");
    ASSERT_EQ(lists.size(), 1u) << p->member.code;
    EXPECT_EQ(Codes(lists[0].at(1)), four) << p->member.code;
  }
}

TEST_F(ListPushesTest, RoomChangesWithinAWindowReachEveryoneAsOneRoomList) {
  auto admin = SignIn("admin");
  auto alice = SignIn("alice");
  auto bob = Settled("bob", general);  // in a room, still told of the rooms
  const auto everyone = {admin, alice, bob};
  const std::string id = std::to_string(topic);
  auto rename = [&](const std::string& name) {
    handlers.Handle(admin, {"ER", id, "admin", name, "200001010000", "209912312359", ""});
    Answered();
  };
  auto topicName = [&](const ComType& rl) {
    for (const auto& row : Decode(rl.at(1)))
      if (row.at(1) == id) return row.at(0);
    return std::string("(none)");
  };
  for (const auto& p : everyone) p->Take();

  rename("First");
  Due();
  for (const auto& p : everyone) {
    const auto lists = Of(p->Take(), "RL");
    ASSERT_EQ(lists.size(), 1u) << p->member.code << ": the first change goes out at once";
    EXPECT_EQ(topicName(lists[0]), "First");
  }
  for (int i = 1; i <= 20; ++i) {
    rename("Name " + std::to_string(i));
    Due();
  }
  for (const auto& p : everyone) EXPECT_TRUE(p->Take().empty()) << p->member.code;
  // Asked for meanwhile, the room list comes at once; the push then passes the asker by.
  handlers.Handle(alice, {"AL"});
  Answered();
  Due();
  const auto asked = alice->Take();
  ASSERT_EQ(Of(asked, "RL").size(), 1u);
  EXPECT_EQ(topicName(Of(asked, "RL")[0]), "Name 20");
  Settle();
  EXPECT_TRUE(alice->Take().empty());
  for (const auto& p : {admin, bob}) {
    const auto lists = Of(p->Take(), "RL");
    ASSERT_EQ(lists.size(), 1u) << p->member.code;
    EXPECT_EQ(topicName(lists[0]), "Name 20");
  }

  // A change that leaves the list as everyone holds it is not pushed, nor one undone
  // before its push.
  struct Case {
    const char* what;
    std::vector<std::string> names;  // given in turn; "-": what is due runs
    std::vector<std::string> heard;
  } cases[] = {
      {"the same again", {"Name 20"}, {}},
      {"undone together", {"Other", "Name 20"}, {}},
      {"undone within the window", {"Once", "-", "Other", "-", "Once"}, {"Once"}},
      {"changed within the window", {"Again", "-", "Twice", "-", "Thrice"}, {"Again", "Thrice"}},
  };
  for (const auto& c : cases) {
    for (const auto& name : c.names) name == "-" ? Due() : rename(name);
    Settle();
    for (const auto& p : everyone) {
      std::vector<std::string> heard;
      for (const auto& rl : Of(p->Take(), "RL")) heard.push_back(topicName(rl));
      EXPECT_EQ(heard, c.heard) << c.what << ", " << p->member.code;
    }
  }
}

}  // namespace
