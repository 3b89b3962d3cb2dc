// The receiving role without sockets: which datagrams it takes, answers and writes.
#include "room/peer_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "room/peer_datagrams.h"
#include "support/fakes.h"

using namespace peer;
using namespace std::chrono_literals;

namespace {

// Stands in for a file: writes append to a string and Close sets a flag, both owned by the host's
// maps, and either call can be made to return false without changing them.
struct MemorySink : FileSink {
  std::string* content;
  bool* closed;
  bool failWrite = false, failClose = false;
  bool Write(std::string_view b) override {
    if (failWrite) return false;
    content->append(b);
    return true;
  }
  bool Close() override {
    if (failClose) return false;
    *closed = true;
    return true;
  }
};

// Records every call the receiver makes on its host, so tests can check titles, answers, dialog
// names, file contents and message lines afterwards.
struct FakeReceiverHost : ReceiverHost {
  std::vector<std::string> titles, errors, lines;
  std::vector<std::pair<std::string, std::string>> answers;  // to, datagram
  std::vector<std::string> suggested;
  // By default the dialog picks "/dl/" plus the offered name, so an accepted "a.bin" is written to
  // "/dl/a.bin.part" and renamed to "/dl/a.bin" on a good close.
  std::function<std::optional<std::string>(const std::string&)> save = [](const std::string& name) {
    return std::optional<std::string>("/dl/" + name);
  };
  // The dialog answers at once through `save`, unless the test holds it open (`hold`) and
  // answers itself later.
  PeerReceiver* rx = nullptr;
  bool hold = false;
  bool dialogOpen = false;
  std::map<std::string, std::string> files;
  std::map<std::string, bool> closed;
  bool failCreate = false, failWrite = false, failClose = false;

  void SetTitle(const std::string& t) override { titles.push_back(t); }
  void ShowProgress(const Progress& p) override {
    if (auto t = ProgressText(p)) titles.push_back(*t);
  }
  void Answer(const std::string& to, const std::string& d) override { answers.emplace_back(to, d); }
  void AskSavePath(const std::string& name) override {
    suggested.push_back(name);
    dialogOpen = true;
    // Without hold the choice is made inside AskSavePath, so SavePathChosen runs re-entrantly
    // within the OnDatagram call that carried the offer.
    if (!hold) Choose(save(name));
  }
  // Needs rx set; the fixture sets it in its constructor and again after each ResetHost.
  void Choose(const std::optional<std::string>& path) {
    dialogOpen = false;
    rx->SavePathChosen(path);
  }
  // Fails before creating anything when failCreate is set, and creating a path again empties it.
  // The sink keeps pointers into both maps, which stay valid because std::map elements keep their
  // addresses while other keys are inserted or erased.
  std::unique_ptr<FileSink> CreateFile(const std::string& path, std::string& error) override {
    if (failCreate) {
      error = "denied";
      return nullptr;
    }
    auto s = std::make_unique<MemorySink>();
    files[path].clear();
    closed[path] = false;
    s->content = &files[path];
    s->closed = &closed[path];
    // The failure flags are copied now, so later changes to the host's flags affect only files
    // created afterwards.
    s->failWrite = failWrite;
    s->failClose = failClose;
    return s;
  }
  // Moves both the content and the closed flag to the new key; it fails when failRename is set or
  // the source was never created, leaving the source in place.
  bool RenameFile(const std::string& from, const std::string& to, std::string& error) override {
    if (failRename || !files.count(from)) {
      error = "denied";
      return false;
    }
    files[to] = files[from];
    closed[to] = closed[from];
    files.erase(from);
    closed.erase(from);
    return true;
  }
  void NoteLine(const std::string& line) override { lines.push_back(line); }
  void ReportError(const std::string& e) override { errors.push_back(e); }
  bool failRename = false;
};

class Receiver : public ::testing::Test {
 protected:
  // The receiver hands dialog answers back through this pointer.
  Receiver() { host.rx = &rx; }
  // Assignment keeps the same host object, which rx holds by reference; only the back pointer,
  // null in the fresh value, must be restored. State and clock are not reset, so tests end any
  // running receive before calling this.
  void ResetHost() {
    host = FakeReceiverHost();
    host.rx = &rx;
  }
  // Declared before rx so these objects exist when rx is built with references to them.
  TransferState state;
  FakeReceiverHost host;
  FakeClock clock;
  PeerReceiver rx{state, host, clock};
  const std::string peer = "10.0.0.2", other = "10.0.0.9";

  void Accept(const std::string& from, int size, const std::string& name) {
    rx.OnDatagram(OfferDatagram(size, name), from);
  }
  // Keeps the order in which answers were sent and drops those sent to other addresses.
  std::vector<std::string> AnswersTo(const std::string& to) {
    std::vector<std::string> a;
    for (auto& [t, d] : host.answers)
      if (t == to) a.push_back(d);
    return a;
  }
};

TEST_F(Receiver, ReceivesAFileFromItsPeerOnly) {
  // A probe from the address; it is answered and gives the first title.
  rx.OnDatagram("OKsender", peer);
  Accept(peer, 2049, "a.bin");
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  EXPECT_EQ(host.suggested, std::vector<std::string>{"a.bin"});
  // The 2049 bytes arrive as 1024 + 1024 + 1. Percents are truncated, so 1024*100/2049 = 49.97
  // shows as 49% and 2048 of 2049 shows as 99%.
  rx.OnDatagram(BlockDatagram(std::string(1024, 'x')), peer);
  rx.OnDatagram(BlockDatagram("evil"), other);  // a third address
  rx.OnDatagram("CL", other);
  rx.OnDatagram(BlockDatagram(std::string(1024, 'y')), peer);
  rx.OnDatagram(BlockDatagram("z"), peer);
  // Under its partial name until the close: a file cut short never looks whole.
  EXPECT_FALSE(host.closed["/dl/a.bin.part"]);
  EXPECT_EQ(host.files.count("/dl/a.bin"), 0u);
  rx.OnDatagram(CloseDatagram("a.bin"), peer);

  EXPECT_EQ(host.files["/dl/a.bin"], std::string(1024, 'x') + std::string(1024, 'y') + "z");
  EXPECT_TRUE(host.closed["/dl/a.bin"]);
  EXPECT_EQ(host.files.count("/dl/a.bin.part"), 0u);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  // There are six answers: the probe, the offer, the three blocks and the close. The two datagrams
  // from the third address get none.
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>(6, "AK"));
  EXPECT_TRUE(AnswersTo(other).empty());
  EXPECT_EQ(host.titles,
            (std::vector<std::string>{"準備接收!", "接收檔案:a.bin", "接收資料:1024/2049bytes 49%",
                                      "接收資料:2048/2049bytes 99%", "接收資料:2049/2049bytes 100%",
                                      "接收完成!"}));
}

TEST_F(Receiver, BusyOrAskingSideRefusesProbesAndOffers) {
  rx.OnDatagram("OK", peer);
  Accept(peer, 10, "a");
  // Only one receive runs at a time, so a probe from another address during a receive gets NK.
  rx.OnDatagram("OK", other);  // busy receiving
  EXPECT_EQ(AnswersTo(other), std::vector<std::string>{"NK"});

  // While a save dialog is open, the offer waits for the member, a probe is refused and an
  // offer gets no second dialog.
  rx.CloseReceiveFile();
  host.answers.clear();
  // While held open, the dialog leaves the offer unanswered until Choose is called.
  host.hold = true;
  Accept(peer, 10, "first");
  EXPECT_TRUE(host.dialogOpen);
  EXPECT_TRUE(rx.asking());
  EXPECT_TRUE(host.answers.empty());
  rx.OnDatagram("OK", other);
  rx.OnDatagram(OfferDatagram(5, "second"), other);
  EXPECT_EQ(host.suggested.back(), "first");
  EXPECT_EQ(AnswersTo(other), (std::vector<std::string>{"NK", "NK"}));
  // Only now is the offer answered and its announced size of 10 stored as the receive total.
  host.Choose("/dl/first");
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
  EXPECT_EQ(state.receiveTotal, 10);
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  rx.SavePathChosen("/dl/again");  // a second answer to the same dialog changes nothing
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
}

TEST_F(Receiver, ANewOfferClosesTheFileSoFarEvenWhenRefused) {
  // Runs once with the second offer accepted and once with its dialog cancelled, which a nullopt
  // path stands for.
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    ResetHost();
    Accept(peer, 100, "one");
    rx.OnDatagram(BlockDatagram("part"), peer);
    if (!accept) host.save = [](const std::string&) { return std::optional<std::string>(); };
    // The second offer comes from another address. Either way the first file is closed under its
    // partial name and noted in one line.
    Accept(other, 50, "two");
    EXPECT_TRUE(host.closed["/dl/one.part"]);
    EXPECT_EQ(host.files["/dl/one.part"], "part");
    EXPECT_EQ(host.files.count("/dl/one"), 0u);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_NE(host.lines[0].find("/dl/one.part"), std::string::npos) << host.lines[0];
    EXPECT_EQ(AnswersTo(other), std::vector<std::string>{accept ? "AK" : "NK"});
    EXPECT_EQ(rx.state(), accept ? ReceiveState::Receiving : ReceiveState::Idle);
    // Blocks of the first sender are no longer admitted.
    host.answers.clear();
    rx.OnDatagram(BlockDatagram("more"), peer);
    EXPECT_TRUE(host.answers.empty());
    EXPECT_EQ(host.files["/dl/one.part"], "part");
    // Ends the second receive before the next pass, since state and rx survive ResetHost.
    rx.CloseReceiveFile();
  }
}

// Every way a receive ends without the sender's close after every byte: the file stays under
// its partial name, and the title and a line of the message list say so and where.
TEST_F(Receiver, AReceiveEndedShortKeepsThePartialFileAndSaysWhere) {
  // Each case offers a file named "a", receives 5 bytes and then ends the receive its own way.
  struct Case {
    const char* how;
    std::string offer;
    std::function<void()> end;
    const char* lastAnswer;  // to the ending datagram, if any
    const char* counted;     // bytes received of the size announced, as the line gives them
  } cases[] = {
      {"sender silent", OfferDatagram(10, "a"),
       [this] {
         // Thirty seconds after the last block is enough, because the deadline is met at exactly
         // 30s.
         clock.Advance(30s);
         rx.ExpireIfSilent();
       },
       nullptr, "5/10"},
      {"new offer", OfferDatagram(10, "a"), [this] { Accept(other, 3, "b"); }, nullptr, "5/10"},
      {"member leaves", OfferDatagram(10, "a"), [this] { rx.EndForLeaving(); }, nullptr, "5/10"},
      {"close before the end", OfferDatagram(10, "a"),
       [this] { rx.OnDatagram(CloseDatagram("a"), peer); }, "NK", "5/10"},
      {"close, size not a number", "OP      abcda",
       [this] { rx.OnDatagram(CloseDatagram("a"), peer); }, "NK", "5/0"},
      {"whole, but cannot be renamed", OfferDatagram(5, "a"),
       [this] {
         // All 5 of 5 bytes arrived, but the rename to the whole name fails, so the close is
         // answered NK and the file stays under "/dl/a.part".
         host.failRename = true;
         rx.OnDatagram(CloseDatagram("a"), peer);
       },
       "NK", "5/5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    ResetHost();
    rx.OnDatagram(k.offer, peer);
    rx.OnDatagram(BlockDatagram("12345"), peer);
    // The offer and the one block are each answered before the ending.
    ASSERT_EQ(AnswersTo(peer), (std::vector<std::string>{"AK", "AK"}));
    k.end();
    EXPECT_EQ(host.files["/dl/a.part"], "12345");
    EXPECT_TRUE(host.closed["/dl/a.part"]);
    EXPECT_EQ(host.files.count("/dl/a"), 0u);
    EXPECT_NE(std::find(host.titles.begin(), host.titles.end(), "接收失敗!"), host.titles.end());
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_NE(host.lines[0].find("/dl/a.part"), std::string::npos) << host.lines[0];
    EXPECT_NE(host.lines[0].find(k.counted), std::string::npos) << host.lines[0];
    const auto answers = AnswersTo(peer);
    // There are two answers when the ending sends no datagram, and a third when the close is
    // answered.
    EXPECT_EQ(answers.size(), k.lastAnswer ? 3u : 2u);
    if (k.lastAnswer) {
      EXPECT_EQ(answers.back(), k.lastAnswer);
    }
    // Late blocks of the sender find nothing to join.
    rx.OnDatagram(BlockDatagram("678"), peer);
    EXPECT_EQ(AnswersTo(peer).size(), answers.size());
    // Clears any receive the case left running, such as the one for "b" in the new-offer case,
    // before the host is reset.
    rx.CloseReceiveFile();
  }
}

TEST_F(Receiver, DropsShortLongAndUnknownDatagramsUnanswered) {
  // Each of these is dropped without an answer: empty, one byte, an unknown tag, a lowercase
  // probe, a probe one byte and an offer two bytes over the receive buffer, a block with no
  // receive running, and a bare close.
  for (std::string d :
       {std::string(), std::string("O"), std::string("XX"), std::string("ok"),
        "OK" + std::string(kReceiveBufferBytes - 1, 'a'),
        "OP" + std::string(kReceiveBufferBytes, ' '), std::string("DAxx"), std::string("CL")})
    rx.OnDatagram(d, peer);
  EXPECT_TRUE(host.answers.empty());
  EXPECT_TRUE(host.suggested.empty());
  // "OK" plus N-2 bytes is exactly N bytes, so the limit is inclusive and this probe is answered.
  rx.OnDatagram("OK" + std::string(kReceiveBufferBytes - 2, 'a'), peer);  // exactly the buffer
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
}

TEST_F(Receiver, FileFailuresAreReportedAndLeaveTheSenderUnanswered) {
  // Creating the file fails before the offer is answered, so the sender hears nothing and no
  // receive starts.
  host.failCreate = true;
  Accept(peer, 10, "a");
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_TRUE(host.answers.empty());
  EXPECT_EQ(rx.state(), ReceiveState::Idle);

  host.failCreate = false;
  host.failWrite = true;
  Accept(peer, 10, "b");
  // The write fails, so the block goes unanswered, but the receive keeps running.
  rx.OnDatagram(BlockDatagram("data"), peer);
  EXPECT_EQ(host.errors.size(), 2u);
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});  // the offer only
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);

  host.failWrite = false;
  host.failClose = true;
  // This offer closes b's file; b's sink was created with failClose false, so only c's close
  // fails.
  Accept(peer, 3, "c");
  rx.OnDatagram(BlockDatagram("abc"), peer);
  // The failed close is reported and left unanswered, the file is not renamed to "/dl/c", and the
  // receive keeps running. The three answers are to offer b, offer c and block "abc".
  rx.OnDatagram("CLc", peer);
  EXPECT_EQ(host.errors.size(), 3u);
  EXPECT_EQ(AnswersTo(peer), (std::vector<std::string>{"AK", "AK", "AK"}));
  EXPECT_EQ(host.files.count("/dl/c"), 0u);
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
}

TEST_F(Receiver, ASilentSenderFailsTheReceiveAfterThirtySecondsKeepingWhatWasWritten) {
  Accept(peer, 10, "a");
  // The offer sets the deadline 30 seconds ahead.
  EXPECT_EQ(rx.silenceDeadline(), clock.Now() + 30s);
  clock.Advance(29s);
  rx.OnDatagram(BlockDatagram("12345"), peer);  // heard: the limit counts from here
  // This is 58s after the offer but only 29s after the block, so nothing expires.
  clock.Advance(29s);
  EXPECT_FALSE(rx.ExpireIfSilent());
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  // Exactly 30s have now passed since the block, so the receive expires, becomes idle and loses
  // its deadline.
  clock.Advance(1s);
  EXPECT_TRUE(rx.ExpireIfSilent());
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  EXPECT_EQ(rx.silenceDeadline(), std::nullopt);
  EXPECT_EQ(host.titles.back(), "接收失敗!");
  EXPECT_TRUE(host.closed["/dl/a.part"]);
  EXPECT_EQ(host.files["/dl/a.part"], "12345");
  // Late blocks find nothing to join; other senders are welcome again.
  host.answers.clear();
  rx.OnDatagram(BlockDatagram("678"), peer);
  EXPECT_TRUE(host.answers.empty());
  rx.OnDatagram("OK", other);
  Accept(other, 3, "b");
  EXPECT_EQ(AnswersTo(other), (std::vector<std::string>{"AK", "AK"}));
}

TEST_F(Receiver, ShowingTheWindowAgainLeavesARunningReceiveAndAnAwaitedAnswer) {
  Accept(peer, 10, "a");
  rx.OnDatagram(BlockDatagram("12345"), peer);
  // A send of this side awaits an answer from other, with peerReply at 1.
  state.peerReply = 1;
  state.sendPeer = other;  // a send of this side waits for that answer
  // While a send is waiting, showing keeps peerReply; with none, the second showing resets it to
  // 0. The running receive is untouched both times.
  rx.WindowShown();
  EXPECT_EQ(state.peerReply, 1);
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  state.sendPeer.clear();
  rx.WindowShown();
  EXPECT_EQ(state.peerReply, 0);
  rx.OnDatagram(BlockDatagram("67890"), peer);
  // A close naming "a" after 10 of 10 bytes renames "/dl/a.part" to "/dl/a".
  rx.OnDatagram("CLa", peer);
  EXPECT_EQ(host.files["/dl/a"], "1234567890");
  EXPECT_EQ(host.titles.back(), "接收完成!");
  // A receive that went silent is ended by the showing.
  Accept(peer, 10, "b");
  // 31s of silence passes the 30s limit, so showing the window ends the receive.
  clock.Advance(31s);
  rx.WindowShown();
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  EXPECT_EQ(host.titles.back(), "接收失敗!");
}

TEST_F(Receiver, AnswersCountOnlyFromTheAddressOfARunningSend) {
  // An answer arriving while sendPeer is empty is ignored.
  rx.OnDatagram("AK", peer);
  EXPECT_EQ(state.peerReply, 0);  // no send running: a late answer
  state.sendPeer = peer;
  rx.OnDatagram("AK", other);
  EXPECT_EQ(state.peerReply, 0);
  // From the send's address, NK sets peerReply to 2 and AK sets it to 1; none of these datagrams
  // is answered.
  rx.OnDatagram("NK", peer);
  EXPECT_EQ(state.peerReply, 2);
  rx.OnDatagram("AK", peer);
  EXPECT_EQ(state.peerReply, 1);
  EXPECT_TRUE(host.answers.empty());
}

}  // namespace
