// The transfer's datagrams, texts and both state machines, without sockets.
#include "room/peer_receiver.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "support/fakes.h"

using namespace peer;
using namespace std::chrono_literals;

namespace {

// ---- Datagrams ----

TEST(PeerDatagrams, AreLaidOutByteForByte) {
  // Each builder's output is compared with the expected bytes. Every datagram starts with a
  // two-letter code; an offer then has its size right-aligned in ten columns and the name, and a
  // block has its raw bytes, a \0 included.
  struct Case {
    std::string built, expected;
  } cases[] = {
      {ProbeDatagram("abc"), "OKabc"},
      {ProbeDatagram(""), "OK"},
      {OfferDatagram(0, "a.txt"), "OP         0a.txt"},
      {OfferDatagram(5000, "\xB3\x5C.txt"), "OP      5000\xB3\x5C.txt"},
      {OfferDatagram(2147483647, ""), "OP2147483647"},
      {BlockDatagram(std::string("x\0y", 3)), std::string("DAx\0y", 5)},
      {CloseDatagram("a.txt"), "CLa.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
  // The acknowledgement and the refusal are each a two-byte datagram.
  EXPECT_EQ(kAck.size(), 2u);
  EXPECT_EQ(kRefuse.size(), 2u);
}

TEST(PeerDatagrams, SizeFieldReadsOnlyWholeNumbersOf32Bits) {
  struct Case {
    std::string field;
    std::int32_t size;
  } cases[] = {
      {"      5000", 5000},
      {"5000      ", 5000},
      {" \t\r\n5000\x01", 5000},
      {"         0", 0},
      {"2147483647", 2147483647},
      {"-5", -5},
      {"+7", 7},
      {"", 0},
      {"          ", 0},
      {"abcd", 0},
      {"12a", 0},
      {"1 2", 0},
      {"9999999999", 0},
      {"0x10", 0},
      {"-", 0},
  };
  // ParseSizeField reads the whole ten-column field. Surrounding whitespace, a trailing \x01 and
  // one sign are allowed; any other byte, a gap between digits, hex or a value past 2147483647
  // gives 0.
  for (const Case& c : cases) EXPECT_EQ(ParseSizeField(c.field), c.size) << "[" << c.field << "]";
}

TEST(PeerDatagrams, OfferNamesOnlyAFileAndNeverAPathOrDotName) {
  struct Case {
    std::string offered, name, suggested;
  } cases[] = {
      {"a.txt", "a.txt", "a.txt"},
      {"C:\\dir\\a.txt", "a.txt", "a.txt"},
      {"../../etc/passwd", "passwd", "passwd"},
      {"a/b\\c", "c", "c"},
      {"", "", std::string(kNeutralName)},
      {".", ".", std::string(kNeutralName)},
      {"..", "..", std::string(kNeutralName)},
      {"dir/", "", std::string(kNeutralName)},
      {"dir\\..", "..", std::string(kNeutralName)},
      // 許 is B3 5C in Big5: its trail byte is not a separator.
      {"\xB3\x5C.txt", "\xB3\x5C.txt", "\xB3\x5C.txt"},
      {"d\\\xB3\x5C\xB3\x5C", "\xB3\x5C\xB3\x5C", "\xB3\x5C\xB3\x5C"},
      // "/" is no Big5 trail byte: after a lead byte it still separates.
      {"x\xA3/y", "y", "y"},
      {"\xA3/..", "..", std::string(kNeutralName)},
      {"a\xA3/b\xA3/c", "c", "c"},
  };
  for (const Case& c : cases) {
    // "OP" is followed by "        12", ten columns, so the size reads 12 and the offered name
    // starts right after it.
    OfferFields f = ParseOffer("OP        12" + c.offered);
    EXPECT_EQ(f.size, 12);
    EXPECT_EQ(f.name, c.name) << c.offered;
    // SafeSaveName turns an empty, "." or ".." name into kNeutralName and passes every other name
    // through unchanged.
    EXPECT_EQ(SafeSaveName(f.name), c.suggested) << c.offered;
  }
  // Only six columns follow "OP", fewer than the field's ten; the size still reads 7 and the name
  // is empty.
  EXPECT_EQ(ParseOffer("OP     7").size, 7);  // shorter than the field: no name
  EXPECT_EQ(ParseOffer("OP     7").name, "");
}

TEST(PeerTexts, ProgressTextsAndPercentagesUpToTheLargestSize) {
  // 2048 of 5000 is 40.96%, shown as 40, so the percentage is truncated; the rate keeps one
  // decimal.
  EXPECT_EQ(SendProgressText(2048, 5000, 12.5).value(),
            "傳送資料:2048/5000bytes 40% 傳送速率:12.5K/Sec");
  EXPECT_EQ(ReceiveProgressText(2048, 5000).value(), "接收資料:2048/5000bytes 40%");
  // Sizes past 21,474,836 overflow a 32-bit "× 100".
  EXPECT_EQ(ReceiveProgressText(2147483647, 2147483647).value(),
            "接收資料:2147483647/2147483647bytes 100%");
  // 21474837 of 2147483647 is just over 1%, and 1073741823 of it is just under 50%, shown as 49.
  // These expected values show the percentage does not suffer that overflow.
  EXPECT_EQ(ReceiveProgressText(21474837, 2147483647).value(),
            "接收資料:21474837/2147483647bytes 1%");
  EXPECT_EQ(SendProgressText(1073741823, 2147483647, 1.0).value(),
            "傳送資料:1073741823/2147483647bytes 49% 傳送速率:1.0K/Sec");
  // A total of 0 gives no progress text at all instead of a division by it.
  EXPECT_FALSE(ReceiveProgressText(100, 0).has_value());
  EXPECT_FALSE(SendProgressText(100, 0, 1.0).has_value());
  // A block acknowledged within the clock's resolution.
  EXPECT_DOUBLE_EQ(BlockRate(1024, 0), 100000.0);
  // 512 bytes in 0.5 s is 1024 bytes a second, which BlockRate gives as 1.0, so its unit is 1024
  // bytes a second.
  EXPECT_DOUBLE_EQ(BlockRate(512, 0.5), 1.0);
}

// ---- Receiving side ----

struct MemorySink : FileSink {
  // Points into the host's files map, so what the receiver writes can still be read after the sink
  // is gone; a std::map keeps element addresses stable as other paths are added.
  std::string* content;
  // Points into the host's closed map and is set only by a Close that succeeds.
  bool* closed;
  // Copied from the host when the file is created, so a later change to the host's flags affects
  // only files created after it.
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

struct FakeReceiverHost : ReceiverHost {
  std::vector<std::string> titles, errors;
  std::vector<std::pair<std::string, std::string>> answers;  // to, datagram
  std::vector<std::string> suggested;
  // By default the file is saved under "/dl/" plus the suggested name; a test may replace this
  // with one that returns nullopt, which refuses the offer.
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
  // Records the suggestion and answers at once unless hold is set, so a test can leave the dialog
  // open and reply later through Choose.
  void AskSavePath(const std::string& name) override {
    suggested.push_back(name);
    dialogOpen = true;
    if (!hold) Choose(save(name));
  }
  void Choose(const std::optional<std::string>& path) {
    dialogOpen = false;
    rx->SavePathChosen(path);
  }
  // With failCreate it returns nullptr and sets an error text. Otherwise the new file starts empty
  // and not closed, even at a path used before.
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
    s->failWrite = failWrite;
    s->failClose = failClose;
    return s;
  }
  void ReportError(const std::string& e) override { errors.push_back(e); }
};

class Receiver : public ::testing::Test {
 protected:
  // rx is declared after host and built with it, so the pointer back is set here, before any test
  // runs.
  Receiver() { host.rx = &rx; }
  // Assigning a fresh host clears its rx, so the pointer is set again.
  void ResetHost() {
    host = FakeReceiverHost();
    host.rx = &rx;
  }
  TransferState state;
  FakeReceiverHost host;
  FakeClock clock;
  // Built from state, host and clock, which are declared above it and so already exist.
  PeerReceiver rx{state, host, clock};
  const std::string peer = "10.0.0.2", other = "10.0.0.9";

  // Sends an offer from the given address; the save dialog then runs as the host decides.
  void Accept(const std::string& from, int size, const std::string& name) {
    rx.OnDatagram(OfferDatagram(size, name), from);
  }
  // Only the datagrams answered to one address, in order.
  std::vector<std::string> AnswersTo(const std::string& to) {
    std::vector<std::string> a;
    for (auto& [t, d] : host.answers)
      if (t == to) a.push_back(d);
    return a;
  }
};

TEST_F(Receiver, ReceivesAFileFromItsPeerOnly) {
  // The probe opens the exchange and gets the first "AK" and the first title.
  rx.OnDatagram("OKsender", peer);
  Accept(peer, 2049, "a.bin");
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  EXPECT_EQ(host.suggested, std::vector<std::string>{"a.bin"});
  rx.OnDatagram(BlockDatagram(std::string(1024, 'x')), peer);
  // Data from a third address is neither written nor answered.
  rx.OnDatagram(BlockDatagram("evil"), other);  // a third address
  // A close from a third address does not end the receive either.
  rx.OnDatagram("CL", other);
  rx.OnDatagram(BlockDatagram(std::string(1024, 'y')), peer);
  // 1024 + 1024 + 1 = 2049 bytes, the offered size, yet the file stays open until the close
  // arrives.
  rx.OnDatagram(BlockDatagram("z"), peer);
  EXPECT_FALSE(host.closed["/dl/a.bin"]);
  rx.OnDatagram(CloseDatagram("a.bin"), peer);

  EXPECT_EQ(host.files["/dl/a.bin"], std::string(1024, 'x') + std::string(1024, 'y') + "z");
  EXPECT_TRUE(host.closed["/dl/a.bin"]);
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  // Probe, offer, three blocks and close from the peer make six answers.
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>(6, "AK"));
  EXPECT_TRUE(AnswersTo(other).empty());
  // One title per step: the probe, the offer, one progress title per block (1024 of 2049 is
  // 49.97%, shown as 49) and the end.
  EXPECT_EQ(host.titles,
            (std::vector<std::string>{"準備接收!", "接收檔案:a.bin", "接收資料:1024/2049bytes 49%",
                                      "接收資料:2048/2049bytes 99%", "接收資料:2049/2049bytes 100%",
                                      "接收完成!"}));
}

TEST_F(Receiver, BusyOrAskingSideRefusesProbesAndOffers) {
  rx.OnDatagram("OK", peer);
  Accept(peer, 10, "a");
  // Only one receive runs at a time, so a probe from another address is refused with "NK".
  rx.OnDatagram("OK", other);  // busy receiving
  EXPECT_EQ(AnswersTo(other), std::vector<std::string>{"NK"});

  // While a save dialog is open, the offer waits for the member, a probe is refused and an
  // offer gets no second dialog.
  rx.CloseReceiveFile();
  // Ends the running receive so that the next offer is taken.
  host.answers.clear();
  host.hold = true;
  // With hold set the dialog stays open, and the offer gets no answer until the member chooses.
  Accept(peer, 10, "first");
  EXPECT_TRUE(host.dialogOpen);
  EXPECT_TRUE(rx.asking());
  EXPECT_TRUE(host.answers.empty());
  rx.OnDatagram("OK", other);
  rx.OnDatagram(OfferDatagram(5, "second"), other);
  // The second offer opened no dialog, since the last suggestion is still the first name.
  EXPECT_EQ(host.suggested.back(), "first");
  EXPECT_EQ(AnswersTo(other), (std::vector<std::string>{"NK", "NK"}));
  // Choosing a path answers the waiting offer, sets ReceiveTotal from its size and starts the
  // receive.
  host.Choose("/dl/first");
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
  EXPECT_EQ(state.ReceiveTotal, 10);
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  rx.SavePathChosen("/dl/again");  // a second answer to the same dialog changes nothing
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
}

TEST_F(Receiver, ANewOfferClosesTheFileSoFarEvenWhenRefused) {
  // Runs once with the second offer accepted and once with it refused by a save dialog that
  // returns nothing.
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    // Gives a fresh record for each round while rx carries over; the CloseReceiveFile at the end
    // of each round leaves it idle.
    ResetHost();
    Accept(peer, 100, "one");
    rx.OnDatagram(BlockDatagram("part"), peer);
    if (!accept) host.save = [](const std::string&) { return std::optional<std::string>(); };
    // The new offer comes from another address while the first file is still open.
    Accept(other, 50, "two");
    // The first file is closed holding only what arrived before the new offer, whether or not that
    // offer is taken.
    EXPECT_TRUE(host.closed["/dl/one"]);
    EXPECT_EQ(host.files["/dl/one"], "part");
    EXPECT_EQ(AnswersTo(other), std::vector<std::string>{accept ? "AK" : "NK"});
    // A refused offer leaves no receive running.
    EXPECT_EQ(rx.state(), accept ? ReceiveState::Receiving : ReceiveState::Idle);
    // Blocks of the first sender are no longer admitted.
    host.answers.clear();
    rx.OnDatagram(BlockDatagram("more"), peer);
    EXPECT_TRUE(host.answers.empty());
    EXPECT_EQ(host.files["/dl/one"], "part");
    rx.CloseReceiveFile();
  }
}

TEST_F(Receiver, SizeThatIsNotANumberStillReceivesWithoutProgress) {
  // The ten columns after "OP" are "      abcd", which reads as size 0, and the name is "n.txt".
  rx.OnDatagram("OP      abcdn.txt", peer);
  rx.OnDatagram(BlockDatagram("abc"), peer);
  rx.OnDatagram("CLn.txt", peer);
  EXPECT_EQ(host.files["/dl/n.txt"], "abc");
  // A total of 0 gives no progress text, so the block adds no title; with no probe there is no
  // opening title either.
  EXPECT_EQ(host.titles, (std::vector<std::string>{"接收檔案:n.txt", "接收完成!"}));
  // The offer, the block and the close are each still answered.
  EXPECT_EQ(AnswersTo(peer), (std::vector<std::string>{"AK", "AK", "AK"}));
}

TEST_F(Receiver, DropsShortLongAndUnknownDatagramsUnanswered) {
  // Too short, unknown or lowercase codes, datagrams longer than kReceiveBufferBytes, and a block
  // or close with no receive running are all dropped with no answer and no dialog.
  for (std::string d :
       {std::string(), std::string("O"), std::string("XX"), std::string("ok"),
        "OK" + std::string(kReceiveBufferBytes - 1, 'a'),
        "OP" + std::string(kReceiveBufferBytes, ' '), std::string("DAxx"), std::string("CL")})
    rx.OnDatagram(d, peer);
  EXPECT_TRUE(host.answers.empty());
  EXPECT_TRUE(host.suggested.empty());
  rx.OnDatagram("OK" + std::string(kReceiveBufferBytes - 2, 'a'), peer);  // exactly the buffer
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});
}

TEST_F(Receiver, FileFailuresAreReportedAndLeaveTheSenderUnanswered) {
  // A file that cannot be created is reported, the offer goes unanswered, and nothing is received.
  host.failCreate = true;
  Accept(peer, 10, "a");
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_TRUE(host.answers.empty());
  EXPECT_EQ(rx.state(), ReceiveState::Idle);

  host.failCreate = false;
  // Applies only to the next file created.
  host.failWrite = true;
  Accept(peer, 10, "b");
  // The failed write is reported and the block is not answered, but the receive keeps running.
  rx.OnDatagram(BlockDatagram("data"), peer);
  EXPECT_EQ(host.errors.size(), 2u);
  EXPECT_EQ(AnswersTo(peer), std::vector<std::string>{"AK"});  // the offer only
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);

  host.failWrite = false;
  // File "b" was created while failClose was false, so only "c" will fail to close.
  host.failClose = true;
  // The offer of "c" first closes "b", which succeeds, and is answered.
  Accept(peer, 10, "c");
  rx.OnDatagram("CLc", peer);
  // The failed close is the third error; the close gets no answer and the receive keeps running.
  EXPECT_EQ(host.errors.size(), 3u);
  EXPECT_EQ(AnswersTo(peer), (std::vector<std::string>{"AK", "AK"}));
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
}

TEST_F(Receiver, ASilentSenderFailsTheReceiveAfterThirtySecondsKeepingWhatWasWritten) {
  Accept(peer, 10, "a");
  // The silence limit runs 30 s from the last datagram heard, starting with the offer.
  EXPECT_EQ(rx.silenceDeadline(), clock.Now() + 30s);
  clock.Advance(29s);
  rx.OnDatagram(BlockDatagram("12345"), peer);  // heard: the limit counts from here
  // This is 58 s after the offer but only 29 s after the block, so the receive is not yet silent.
  clock.Advance(29s);
  EXPECT_FALSE(rx.ExpireIfSilent());
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  clock.Advance(1s);
  // At 30 s after the block the limit is reached: the receive fails, its file is closed with the 5
  // bytes written, and no deadline remains.
  EXPECT_TRUE(rx.ExpireIfSilent());
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  EXPECT_EQ(rx.silenceDeadline(), std::nullopt);
  EXPECT_EQ(host.titles.back(), "接收失敗!");
  EXPECT_TRUE(host.closed["/dl/a"]);
  EXPECT_EQ(host.files["/dl/a"], "12345");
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
  // PeerReply 1 is the value an "AK" leaves.
  state.PeerReply = 1;
  state.SendPeer = other;  // a send of this side waits for that answer
  // While a send waits for an answer, showing the window keeps PeerReply.
  rx.WindowShown();
  EXPECT_EQ(state.PeerReply, 1);
  EXPECT_EQ(rx.state(), ReceiveState::Receiving);
  state.SendPeer.clear();
  // With no send running, showing the window resets PeerReply to 0; the running receive is
  // untouched either way.
  rx.WindowShown();
  EXPECT_EQ(state.PeerReply, 0);
  rx.OnDatagram(BlockDatagram("67890"), peer);
  rx.OnDatagram("CLa", peer);
  EXPECT_EQ(host.files["/dl/a"], "1234567890");
  EXPECT_EQ(host.titles.back(), "接收完成!");
  // A receive that went silent is ended by the showing.
  Accept(peer, 10, "b");
  // 31 s without a datagram is past the 30 s limit, so the showing ends this receive as failed.
  clock.Advance(31s);
  rx.WindowShown();
  EXPECT_EQ(rx.state(), ReceiveState::Idle);
  EXPECT_EQ(host.titles.back(), "接收失敗!");
}

TEST_F(Receiver, AnswersCountOnlyFromTheAddressOfARunningSend) {
  // "AK" and "NK" change PeerReply only while SendPeer names the address they came from.
  rx.OnDatagram("AK", peer);
  EXPECT_EQ(state.PeerReply, 0);  // no send running: a late answer
  state.SendPeer = peer;
  rx.OnDatagram("AK", other);
  EXPECT_EQ(state.PeerReply, 0);
  rx.OnDatagram("NK", peer);
  // "NK" sets 2 and "AK" sets 1, each later answer replacing the earlier one.
  EXPECT_EQ(state.PeerReply, 2);
  rx.OnDatagram("AK", peer);
  EXPECT_EQ(state.PeerReply, 1);
  // Answers are only recorded and never answered back.
  EXPECT_TRUE(host.answers.empty());
}

// ---- Sending side ----

struct MemorySource : FileSource {
  std::string content;
  std::size_t pos = 0;
  bool failAt = false;
  std::size_t failOffset = 0;
  bool closed = false;
  std::optional<std::size_t> Read(char* buf, std::size_t max) override {
    // With failAt set, every read from failOffset on fails, while reads before it succeed.
    if (failAt && pos >= failOffset) return std::nullopt;
    // A read at the end of the content returns 0 bytes.
    std::size_t n = std::min(max, content.size() - pos);
    std::copy_n(content.data() + pos, n, buf);
    pos += n;
    return n;
  }
  void Close() override { closed = true; }
};

struct FakeSenderHost : SenderHost {
  std::vector<std::string> titles, sent, errors;
  std::vector<std::string> to;
  bool failSend = false;
  void SetTitle(const std::string& t) override { titles.push_back(t); }
  void ShowProgress(const Progress& p) override {
    if (auto t = ProgressText(p)) titles.push_back(*t);
  }
  // With failSend it records an error of its own and returns false; otherwise it keeps the address
  // and the datagram.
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
    // Byte i holds i × 7 cut to a char, so the joined blocks show both their order and their
    // content.
    for (std::size_t i = 0; i < size; ++i) file.content[i] = static_cast<char>(i * 7);
    // Built per run; "me" goes in the probe, and "f.bin" goes in the offer and the close.
    PeerSender tx(state, host, clock, file, peer, "me", "f.bin", static_cast<std::int32_t>(size));
    const auto start = clock.Now();
    tx.Start();
    while (true) {
      // A datagram is waiting for its answer when one has been sent and PeerReply is back at 0.
      const bool awaiting = !host.sent.empty() && state.PeerReply == 0;
      // host.sent.size() - 1 is the number of the waiting datagram, 0 for the probe; from
      // silentFrom on, no answer comes.
      if (awaiting && host.sent.size() - 1 < silentFrom) {
        clock.Advance(delay);
        state.PeerReply = reply;
      } else {
        // Without an answer the clock moves in 250 ms steps, so a timeout is seen at most 250 ms
        // late.
        clock.Advance(250ms);
      }
      // Step returns false once the send has ended, whether done or failed.
      if (!tx.Step()) break;
    }
    final = tx.state();
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
  }
  // Set by Run to the state the send ended in.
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
    // Probe, offer and close around the blocks make blocks + 3 datagrams.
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
    // Two opening titles, one per block and the final one make blocks + 3 titles.
    EXPECT_EQ(host.titles.size(), 3 + c.blocks.size());
    EXPECT_TRUE(file.closed);
    // A finished send clears SendPeer, so later answers no longer count.
    EXPECT_TRUE(state.SendPeer.empty());
  }
}

TEST_F(Sender, ProgressTextUsesTheLastBlocksTime) {
  // Every answer comes 500 ms after its datagram.
  Run(2049, 1, 1000000, 500ms);
  // 1024 bytes in 0.5 s = 2.0 K/Sec; the last block of 1 byte: 0.0.
  EXPECT_EQ(host.titles[2], "傳送資料:1024/2049bytes 49% 傳送速率:2.0K/Sec");
  // 1 byte in 0.5 s is about 0.002 in these units, shown with one decimal as 0.0.
  EXPECT_EQ(host.titles[4], "傳送資料:2049/2049bytes 100% 傳送速率:0.0K/Sec");
  host = FakeSenderHost();
  file = MemorySource();
  // With no delay the block's time is zero, and the rate is BlockRate's fixed 100000.0.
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
    // 1000 bytes make a probe, an offer, one block and a close, numbered 0 to 3.
    auto took = Run(1000, 1, c.silentFrom);
    EXPECT_EQ(final, SendState::Failed);
    EXPECT_EQ(host.sent.size(), c.silentFrom + 1);  // nothing is sent again
    EXPECT_GE(took, c.waited);
    // The loop's 250 ms steps bound how late the failure is seen.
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
      // PeerReply 2 is what an "NK" sets. It is set before every step, so the clock never moves.
      state.PeerReply = host.sent.size() - 1 == at ? 2 : 1;
      if (!tx.Step()) break;
    }
    EXPECT_EQ(tx.state(), SendState::Failed);
    // A refusal fails the send without waiting, so no time passed.
    EXPECT_EQ(clock.Now(), start);
    EXPECT_EQ(host.sent.size(), at + 1);
    EXPECT_EQ(host.titles.back(), "傳送失敗!");
  }
}

TEST_F(Sender, SendOrReadErrorsEndTheSendAsFailed) {
  host.failSend = true;
  // The very first send, the probe, fails, so only the opening and failure titles appear.
  Run(10);
  EXPECT_EQ(final, SendState::Failed);
  EXPECT_EQ(host.titles, (std::vector<std::string>{"尋找對方!", "傳送失敗!"}));
  EXPECT_TRUE(file.closed);

  host = FakeSenderHost();
  file = MemorySource();
  file.failAt = true;
  // Reads fail from byte 1024 on, so the first block is read and sent and the second read fails.
  file.failOffset = 1024;
  Run(3000);
  EXPECT_EQ(final, SendState::Failed);
  EXPECT_EQ(host.sent.size(), 3u);  // probe, offer, first block
  // All sends succeed here, so the one error came through ReportError, from the failed read.
  EXPECT_EQ(host.errors.size(), 1u);
  EXPECT_TRUE(file.closed);
  EXPECT_EQ(host.titles.back(), "傳送失敗!");
}

TEST_F(Sender, CancelEndsTheSendAtOnce) {
  file.content.assign(3000, 'x');
  PeerSender tx(state, host, clock, file, peer, "me", "f", 3000);
  tx.Start();
  // The probe is answered, so the next Step sends the offer.
  state.PeerReply = 1;
  ASSERT_TRUE(tx.Step());  // the offer is out
  // Cancel ends the send without waiting for the offer's answer.
  tx.Cancel();
  EXPECT_EQ(tx.state(), SendState::Failed);
  // A cancelled send takes no more steps.
  EXPECT_FALSE(tx.Step());
  EXPECT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.titles.back(), "傳送失敗!");
  EXPECT_TRUE(file.closed);
  EXPECT_TRUE(state.SendPeer.empty());
  state.PeerReply = 1;  // a late answer moves nothing
  EXPECT_FALSE(tx.Step());
  EXPECT_EQ(host.sent.size(), 2u);
}

}  // namespace
