// The sending role without sockets: what it sends, in which order, and when it gives up.
#include "room/peer_sender.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "room/peer_datagrams.h"
#include "support/fakes.h"

using namespace peer;
using namespace std::chrono_literals;

namespace {

// Serves `content` from `pos` in reads of at most `max` bytes and returns 0 once it is used up.
// With `failAt` set, every read from `failOffset` on yields nullopt: at offset 1024 the first
// 1024-byte read still succeeds and the second fails. Close only records the call, so each test
// can check that every ending closes the file.
struct MemorySource : FileSource {
  std::string content;
  std::size_t pos = 0;
  bool failAt = false;
  std::size_t failOffset = 0;
  bool closed = false;
  std::optional<std::size_t> Read(char* buf, std::size_t max) override {
    if (failAt && pos >= failOffset) return std::nullopt;
    std::size_t n = std::min(max, content.size() - pos);
    std::copy_n(content.data() + pos, n, buf);
    pos += n;
    return n;
  }
  void Close() override { closed = true; }
};

// Records titles, datagrams and their destinations in order. A progress report adds a title only
// when ProgressText gives a text. With `failSend`, every Send logs "send" as an error and returns
// false.
struct FakeSenderHost : SenderHost {
  std::vector<std::string> titles, sent, errors;
  std::vector<std::string> to;
  bool failSend = false;
  void SetTitle(const std::string& t) override { titles.push_back(t); }
  void ShowProgress(const Progress& p) override {
    if (auto t = ProgressText(p)) titles.push_back(*t);
  }
  bool Send(const std::string& t, const std::string& d) override {
    if (failSend) {
      errors.push_back("send");
      return false;
    }
    to.push_back(t);
    sent.push_back(d);
    return true;
  }
  void ReportError(const std::string& e) override { errors.push_back(e); }
};

// The test plays the peer by writing `peerReply` into the shared TransferState, and the fake clock
// lets the timeouts pass without real waiting.
class Sender : public ::testing::Test {
 protected:
  TransferState state;
  FakeSenderHost host;
  FakeClock clock;
  MemorySource file;
  const std::string peer = "10.0.0.3";

  // Answers every datagram with `reply` after `delay`, except from datagram number
  // `silentFrom` on. Returns the fake time the send took.
  std::chrono::milliseconds Run(std::size_t size, int reply = 1, std::size_t silentFrom = 1000000,
                                std::chrono::milliseconds delay = 0ms) {
    file.content.assign(size, '\0');
    // Bytes i * 7 differ from block to block, so a block sent twice, skipped or cut at the wrong
    // offset breaks the joined comparison.
    for (std::size_t i = 0; i < size; ++i) file.content[i] = static_cast<char>(i * 7);
    PeerSender tx(state, host, clock, file, peer, "me", "f.bin", static_cast<std::int32_t>(size));
    const auto start = clock.Now();
    tx.Start();
    while (true) {
      // `host.sent.size() - 1` is the index of the latest datagram. While it is below `silentFrom`
      // and unanswered, the answer comes after `delay`. Otherwise time moves in 250 ms steps,
      // which is why the timeout checks allow up to 250 ms over each wait.
      const bool awaiting = !host.sent.empty() && state.peerReply == 0;
      if (awaiting && host.sent.size() - 1 < silentFrom) {
        clock.Advance(delay);
        state.peerReply = reply;
      } else {
        clock.Advance(250ms);
      }
      if (!tx.Step()) break;
    }
    final = tx.state();
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
  }
  SendState final = SendState::Probing;
};

TEST_F(Sender, SendsProbeOfferBlocksAndCloseInOrder) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> blocks;
  } cases[] = {{0, {}}, {1, {1}}, {1024, {1024}}, {2048, {1024, 1024}}, {2049, {1024, 1024, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    host = FakeSenderHost();
    file = MemorySource();
    Run(c.size);
    EXPECT_EQ(final, SendState::Done);
    ASSERT_EQ(host.sent.size(), c.blocks.size() + 3);
    EXPECT_EQ(host.sent[0], "OKme");
    EXPECT_EQ(host.sent[1], OfferDatagram(static_cast<std::int32_t>(c.size), "f.bin"));
    std::string joined;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      const std::string& d = host.sent[2 + i];
      EXPECT_EQ(d.substr(0, 2), "DA");
      EXPECT_EQ(d.size(), 2 + c.blocks[i]);
      joined += d.substr(2);
    }
    EXPECT_EQ(joined, file.content);
    EXPECT_EQ(host.sent.back(), "CLf.bin");
    for (const std::string& t : host.to) EXPECT_EQ(t, peer);
    EXPECT_EQ(host.titles.front(), "尋找對方!");
    EXPECT_EQ(host.titles[1], "傳送檔案:f.bin");
    EXPECT_EQ(host.titles.back(), "傳送完成!");
    // One title for looking, one naming the file, one progress text per block and one for done:
    // 2049 bytes give 6.
    EXPECT_EQ(host.titles.size(), 3 + c.blocks.size());
    EXPECT_TRUE(file.closed);
    EXPECT_TRUE(state.sendPeer.empty());
  }
}

TEST_F(Sender, ProgressTextUsesTheLastBlocksTime) {
  // Each answer arrives 500 ms after its datagram, so the first block's rate is 1024 bytes / 0.5 s
  // / 1024 = 2.0 K/Sec. titles[4] is the third block's progress.
  Run(2049, 1, 1000000, 500ms);
  // 1024 bytes in 0.5 s = 2.0 K/Sec; the last block of 1 byte: 0.0.
  EXPECT_EQ(host.titles[2], "傳送資料:1024/2049bytes 49% 傳送速率:2.0K/Sec");
  EXPECT_EQ(host.titles[4], "傳送資料:2049/2049bytes 100% 傳送速率:0.0K/Sec");
  host = FakeSenderHost();
  file = MemorySource();
  // With no delay the block's time is 0 and BlockRate gives its 100000.0 ceiling.
  Run(1024);  // answered within the clock's resolution
  EXPECT_EQ(host.titles[2], "傳送資料:1024/1024bytes 100% 傳送速率:100000.0K/Sec");
}

TEST_F(Sender, NoAnswerFailsAfterEachStepsWait) {
  // Silent from datagram n: the probe (3 s), the offer (30 s), a block (10 s), the close (10 s).
  struct Case {
    std::size_t silentFrom;
    std::chrono::milliseconds waited;
  } cases[] = {{0, 3000ms}, {1, 30000ms}, {2, 10000ms}, {3, 10000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silentFrom);
    host = FakeSenderHost();
    file = MemorySource();
    auto took = Run(1000, 1, c.silentFrom);
    EXPECT_EQ(final, SendState::Failed);
    EXPECT_EQ(host.sent.size(), c.silentFrom + 1);  // nothing is sent again
    EXPECT_GE(took, c.waited);
    EXPECT_LT(took, c.waited + 250ms);
    EXPECT_EQ(host.titles.back(), "傳送失敗!");
    EXPECT_TRUE(file.closed);
  }
}

TEST_F(Sender, RefusalFailsAtOnce) {
  for (std::size_t at : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(at);
    host = FakeSenderHost();
    file = MemorySource();
    state = TransferState();
    // Accepted up to datagram `at`, refused there.
    file.content.assign(1000, 'x');
    PeerSender tx(state, host, clock, file, peer, "me", "f.bin", 1000);
    const auto start = clock.Now();
    tx.Start();
    while (true) {
      // Answer 2 refuses and 1 accepts. The clock is never advanced, so an unchanged Now() proves
      // the refusal ends the send without any wait.
      state.peerReply = host.sent.size() - 1 == at ? 2 : 1;
      if (!tx.Step()) break;
    }
    EXPECT_EQ(tx.state(), SendState::Failed);
    EXPECT_EQ(clock.Now(), start);
    EXPECT_EQ(host.sent.size(), at + 1);
    EXPECT_EQ(host.titles.back(), "傳送失敗!");
  }
}

TEST_F(Sender, SendOrReadErrorsEndTheSendAsFailed) {
  // The probe itself fails to go out, so only the looking and failed titles appear.
  host.failSend = true;
  Run(10);
  EXPECT_EQ(final, SendState::Failed);
  EXPECT_EQ(host.titles, (std::vector<std::string>{"尋找對方!", "傳送失敗!"}));
  EXPECT_TRUE(file.closed);

  host = FakeSenderHost();
  file = MemorySource();
  file.failAt = true;
  file.failOffset = 1024;
  Run(3000);
  EXPECT_EQ(final, SendState::Failed);
  // 3000 bytes with reads failing at 1024: the first read fills the first block and the second
  // read fails.
  EXPECT_EQ(host.sent.size(), 3u);  // probe, offer, first block
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_TRUE(file.closed);
  EXPECT_EQ(host.titles.back(), "傳送失敗!");
}

// Cancel after the offer: the file is closed, `sendPeer` is cleared, and later Steps neither send
// nor revive the send, even with an answer waiting.
TEST_F(Sender, CancelEndsTheSendAtOnce) {
  file.content.assign(3000, 'x');
  PeerSender tx(state, host, clock, file, peer, "me", "f", 3000);
  tx.Start();
  state.peerReply = 1;
  ASSERT_TRUE(tx.Step());  // the offer is out
  tx.Cancel();
  EXPECT_EQ(tx.state(), SendState::Failed);
  EXPECT_FALSE(tx.Step());
  EXPECT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.titles.back(), "傳送失敗!");
  EXPECT_TRUE(file.closed);
  EXPECT_TRUE(state.sendPeer.empty());
  state.peerReply = 1;  // a late answer moves nothing
  EXPECT_FALSE(tx.Step());
  EXPECT_EQ(host.sent.size(), 2u);
}

}  // namespace
