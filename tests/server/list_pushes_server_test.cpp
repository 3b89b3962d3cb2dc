// Member and room lists on a real server, spoken to by a crowd of raw loopback clients read
// all at once: what a mass entry and a member going in and out cost in list bytes, and that
// everyone ends up holding the current list.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/chat/password.h"
#include "server/store/sqlite_store.h"
#include "support/result_check.h"
#include "support/server_process.h"
#include "tests/server/list_payload.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one client of the crowd received, in order.
struct Heard {
  std::vector<ComType> records;
  long long listBytes = 0;  // "RM" records, as sent: fields, separators and record end
  std::size_t lists = 0;
  bool listBeforeReply = false;  // an "RM" came before the client's "RE" reply
  bool replied = false;

  const ComType* LastList() const {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      if ((*it)[0] == "RM") return &*it;
    return nullptr;
  }
  std::size_t LastListRows() const {
    const ComType* rm = LastList();
    return rm && rm->size() > 1 ? Decode((*rm)[1]).size() : 0;
  }
};

class ListPushesServerTest : public ::testing::Test {
 protected:
  // Members m0.. with minimal-cost hashes, a general room and a topic room, written before
  // the server starts so that a crowd signs in quickly. Made in memory where there is a
  // tmpfs: a sync for each of hundreds of members would take longer than the test.
  void Prepare(int members) {
    ASSERT_TRUE(InitPasswords());
    const bool shm = std::filesystem::is_directory("/dev/shm");
    const std::string path =
        shm ? "/dev/shm/natterly-crowd-" + std::to_string(::getpid()) + ".db" : server.db();
    SqliteStore store;
    ASSERT_TRUE(Ok(store.Open(path)));
    const std::string hash = HashPassword("pw", HashCost::Minimal);
    for (int i = 0; i < members; ++i) {
      MemberRecord m;
      m.code = "m" + std::to_string(i);
      m.name = "Member " + std::to_string(i);
      m.rank = i == 0 ? 3 : 0;  // m0 may change any topic room
      m.passwordHash = hash;
      ASSERT_TRUE(Ok(store.AddMember(m)));
    }
    RoomRecord r;
    r.name = "General";
    general = store.AddRoom(r).value();
    r.name = "Topic";
    r.type = kTopicRoom;
    r.opening = "200001010000";
    r.closing = "209912312359";
    topic = store.AddRoom(r).value();
    store.Close();
    if (shm) {
      std::filesystem::copy_file(path, server.db(),
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(path);
    }
    server.Start({"--max-connections", std::to_string(members + 50)});
  }

  // Members m<first>.. signed in one after another, as a crowd arrives.
  void SignIn(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      clients.push_back(std::make_unique<RawClient>(server.port()));
      heard.emplace_back();
      auto reply = clients.back()->Login("m" + std::to_string(i), "pw");
      ASSERT_TRUE(reply && (*reply)[1] == "OK") << "m" << i;
    }
  }

  void Enter(std::size_t client, long long room) {
    clients[client]->Send({"RE", "m" + std::to_string(client), std::to_string(room)});
  }

  // Reads from every client as records come until `done` holds and nothing more has come
  // for `quiet`; false if that does not happen within a minute, or a client is cut off.
  bool Gather(const std::function<bool()>& done, std::chrono::milliseconds quiet = 1s) {
    const auto deadline = Clock::now() + 60s;
    auto lastArrival = Clock::now();
    std::optional<Clock::time_point> doneSince;
    while (Clock::now() < deadline) {
      if (done()) {
        if (!doneSince) doneSince = Clock::now();
        if (Clock::now() - std::max(*doneSince, lastArrival) >= quiet) return true;
      } else {
        doneSince.reset();
      }
      std::vector<pollfd> fds;
      for (const auto& c : clients) fds.push_back({c->fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        for (auto r = clients[i]->Next(20ms); r; r = clients[i]->Next(0ms)) {
          Note(heard[i], *r);
          lastArrival = Clock::now();
        }
        if (clients[i]->closed()) {
          ADD_FAILURE() << "m" << i << " was cut off";
          return false;
        }
      }
    }
    return false;
  }

  static void Note(Heard& h, const ComType& r) {
    if (r.empty()) return;
    if (r[0] == "RE") h.replied = true;
    if (r[0] == "RM") {
      h.listBytes += static_cast<long long>(JoinOutbound(r).size() + 1);
      ++h.lists;
      if (!h.replied) h.listBeforeReply = true;
    }
    h.records.push_back(r);
  }

  // True once the clients in [first, first + count) each hold a list of `rows` members.
  std::function<bool()> Holding(std::size_t first, std::size_t count, std::size_t rows) {
    return [this, first, count, rows] {
      for (std::size_t i = first; i < first + count; ++i)
        if (heard[i].LastListRows() != rows) return false;
      return true;
    };
  }

  void Forget() {
    for (auto& h : heard) h = Heard{};
  }

  ServerProcess server;
  long long general = 0, topic = 0;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<Heard> heard;
};

TEST_F(ListPushesServerTest, AMassEntryCostsAListOrTwoEachAndLeavesEveryoneTheFullList) {
  constexpr std::size_t kMembers = 500;
  Prepare(kMembers);
  SignIn(0, kMembers);
  for (std::size_t i = 0; i < kMembers; ++i) Enter(i, general);
  ASSERT_TRUE(Gather(Holding(0, kMembers, kMembers)));

  long long total = 0;
  const ComType* full = heard[0].LastList();
  ASSERT_TRUE(full);
  for (std::size_t i = 0; i < kMembers; ++i) {
    const Heard& h = heard[i];
    EXPECT_FALSE(h.listBeforeReply) << "m" << i << ": the entrant's reply comes first";
    ASSERT_TRUE(h.LastList());
    EXPECT_EQ(*h.LastList(), *full) << "m" << i << " holds another list";
    total += h.listBytes;
  }
  // Every row: the member, its ID, its name, the room, its score and its address.
  std::vector<std::string> codes;
  for (const auto& row : Decode((*full)[1])) {
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[3], std::to_string(general));
    EXPECT_EQ(row[5], "127.0.0.1");
    codes.push_back(row[0]);
  }
  std::sort(codes.begin(), codes.end());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kMembers; ++i) expected.push_back("m" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(codes, expected);

  // Each member must be sent the full list once; a list for every entry would be about
  // kMembers / 3 times that.
  const long long fullBytes = static_cast<long long>(JoinOutbound(*full).size() + 1);
  const long long once = fullBytes * static_cast<long long>(kMembers);
  EXPECT_LE(total, 4 * once) << total << " bytes of lists, " << static_cast<double>(total) / once
                             << " times one full list to each member";
}

TEST_F(ListPushesServerTest, AMemberGoingInAndOutDoesNotSendTheOthersAListPerStep) {
  constexpr std::size_t kStaying = 20;
  constexpr int kSteps = 200;
  Prepare(kStaying + 1);
  SignIn(0, kStaying + 1);
  for (std::size_t i = 0; i < kStaying; ++i) Enter(i, general);
  ASSERT_TRUE(Gather(Holding(0, kStaying, kStaying)));
  Forget();

  // The last member goes in and out as a client would, waiting for each entry's reply.
  RawClient& mover = *clients[kStaying];
  const std::string code = "m" + std::to_string(kStaying);
  for (int step = 0; step < kSteps; ++step) {
    mover.Send({"RE", code, std::to_string(general)});
    auto reply = mover.NextOf("RE");
    ASSERT_TRUE(reply && (*reply)[1] == "OK") << "step " << step;
    mover.Send({"RO"});
  }
  // It ends inside, so that everyone's list must change whenever the windows ended.
  mover.Send({"RE", code, std::to_string(general)});
  auto reply = mover.NextOf("RE");
  ASSERT_TRUE(reply && (*reply)[1] == "OK");
  ASSERT_TRUE(Gather([] { return true; }));
  for (std::size_t i = 0; i < kStaying; ++i) {
    EXPECT_GE(heard[i].lists, 1u) << "m" << i;
    EXPECT_LE(heard[i].lists, 20u)
        << "m" << i << " was sent a list for each of " << 2 * kSteps << " changes";
    EXPECT_EQ(heard[i].LastListRows(), kStaying + 1) << "m" << i << " holds a stale list";
  }
}

TEST_F(ListPushesServerTest, ASingleEntryReachesTheOthersWithinTheWindow) {
  Prepare(3);
  SignIn(0, 3);
  Enter(0, general);
  Enter(1, general);
  ASSERT_TRUE(Gather(Holding(0, 2, 2)));
  std::this_thread::sleep_for(600ms);  // past any window the two entries opened

  Enter(2, general);
  auto reply = clients[2]->Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (ComType{"RE", "OK"})) << "the entrant's reply comes first";
  for (std::size_t i = 0; i < 3; ++i) {
    // Within 200 ms, where a push at a window's end would take 250.
    auto rm = clients[i]->NextOf("RM", 200ms);
    ASSERT_TRUE(rm) << "m" << i;
    EXPECT_EQ(Decode((*rm)[1]).size(), 3u) << "m" << i;
  }
}

TEST_F(ListPushesServerTest, ABurstOfRoomChangesReachesEveryoneAsARoomListOrTwo) {
  Prepare(4);
  SignIn(0, 4);
  Enter(3, general);  // in a room, still told of the rooms
  ASSERT_TRUE(Gather(Holding(3, 1, 1)));
  Forget();
  const std::string id = std::to_string(topic);
  std::string burst;
  for (int i = 1; i <= 30; ++i)
    burst += JoinOutbound(
        {"ER", id, "m0", "Name " + std::to_string(i), "200001010000", "209912312359", ""});
  clients[0]->SendRaw(burst);
  auto topicName = [&](const ComType& rl) {
    for (const auto& row : Decode(rl.at(1)))
      if (row.at(1) == id) return row.at(0);
    return std::string();
  };
  auto lastName = [&](const Heard& h) {
    for (auto it = h.records.rbegin(); it != h.records.rend(); ++it)
      if ((*it)[0] == "RL") return topicName(*it);
    return std::string();
  };
  ASSERT_TRUE(Gather([&] {
    return std::all_of(heard.begin(), heard.end(),
                       [&](const Heard& h) { return lastName(h) == "Name 30"; });
  }));
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto lists = std::count_if(heard[i].records.begin(), heard[i].records.end(),
                                     [](const ComType& r) { return r[0] == "RL"; });
    EXPECT_GE(lists, 1) << "m" << i;
    EXPECT_LE(lists, 2) << "m" << i << " was sent a room list for each of 30 changes";
  }
}

}  // namespace
