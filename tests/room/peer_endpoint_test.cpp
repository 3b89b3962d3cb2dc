// Peer transfer over real UDP on loopback: endpoints on 127.0.0.2 and 127.0.0.3 on the same
// port, and scripted peers on further addresses that answer as the test tells them.
#include "room/peer_endpoint.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <atomic>
#include <deque>
#include <functional>
#include <random>

#include "platform/qt_pump.h"
#include "room/peer_datagrams.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"

using namespace std::chrono_literals;

namespace {

const QString kA = QStringLiteral("127.0.0.2");
const QString kB = QStringLiteral("127.0.0.3");
const QString kC = QStringLiteral("127.0.0.4");
const QString kD = QStringLiteral("127.0.0.5");

struct TestHooks : PeerWindowHooks {
  std::vector<QString> titles, errors, suggested, lines;
  std::deque<QString> filesToSend;
  int opens = 0;
  // The member's answer to the save dialog, given once the event loop runs again (a real
  // dialog answers later still). With `hold`, the dialog stays open until the test answers.
  std::function<std::optional<QString>(const QString&)> save = [](const QString&) {
    return std::optional<QString>();
  };
  bool hold = false;
  SavePathChosen open;

  void SetTitle(const QString& t) override { titles.push_back(t); }
  std::optional<QString> ChooseFileToSend(const QString& title) override {
    ++opens;
    EXPECT_EQ(title, QStringLiteral("請選擇傳送的檔案"));
    if (filesToSend.empty()) return std::nullopt;
    QString f = filesToSend.front();
    filesToSend.pop_front();
    return f;
  }
  void ChooseSavePath(const QString& title, const QString& name, SavePathChosen chosen) override {
    EXPECT_EQ(title, QStringLiteral("請選擇接收檔案存檔位置,若不想接收此檔案請按取消"));
    suggested.push_back(name);
    if (hold) {
      open = std::move(chosen);
      return;
    }
    QTimer::singleShot(0, [this, name, chosen] { chosen(save(name)); });
  }
  void ReportError(const QString& e) override { errors.push_back(e); }
  void NoteLine(const QString& l) override { lines.push_back(l); }
  QString last() const { return titles.empty() ? QString() : titles.back(); }
};

// Runs events until the endpoint's send has ended.
bool SendEnds(PeerEndpoint& endpoint, int timeoutMs = 60000) {
  return PumpUntil([&] { return !endpoint.sending(); }, timeoutMs);
}

// Lets events run for a few real milliseconds at a time, then moves a fake clock and lets
// the endpoint look at its deadlines: a wait of seconds passes at once. With a step of 0
// no time passes.
bool SendEndsOnClock(PeerEndpoint& endpoint, FakeClock& clock, std::chrono::milliseconds step) {
  for (int i = 0; i < 4000 && endpoint.sending(); ++i) {
    PumpUntil([] { return false; }, 5);
    clock.Advance(step);
    endpoint.CheckDeadlines();
  }
  return !endpoint.sending();
}

// A peer made of a bare socket: logs what it receives and answers from a script.
struct ScriptedPeer {
  QUdpSocket sock;
  quint16 port;
  std::vector<std::string> got;
  // Answer to the n-th datagram received (from 0), or none.
  std::function<std::optional<std::string>(std::size_t, const std::string&)> answer =
      [](std::size_t, const std::string&) { return std::optional<std::string>(); };

  ScriptedPeer(const QString& address, quint16 p) : port(p) {
    EXPECT_TRUE(sock.bind(QHostAddress(address), port)) << sock.errorString().toStdString();
    QObject::connect(&sock, &QUdpSocket::readyRead, [this] {
      while (sock.hasPendingDatagrams()) {
        QByteArray d(static_cast<int>(sock.pendingDatagramSize()), '\0');
        QHostAddress from;
        sock.readDatagram(d.data(), d.size(), &from);
        got.push_back(d.toStdString());
        if (auto a = answer(got.size() - 1, got.back())) Send(*a, from);
      }
    });
  }
  void Send(const std::string& d, const QHostAddress& to) {
    sock.writeDatagram(d.data(), static_cast<qint64>(d.size()), to, port);
  }
  void Send(const std::string& d, const QString& to) { Send(d, QHostAddress(to)); }
};

quint16 FreePort() {
  QUdpSocket probe;
  probe.bind(QHostAddress(kA), 0);
  return probe.localPort();
}

QByteArray RandomBytes(qint64 n, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray b(static_cast<qsizetype>(n), '\0');
  for (auto& c : b) c = static_cast<char>(gen());
  return b;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class PeerLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    port = FreePort();
    MakeA(clock);
    b = std::make_unique<PeerEndpoint>(sb, hb, clock);
    ASSERT_TRUE(b->Bind({kB.toStdString(), port})) << b->bindError().toStdString();
    b->SetProgressTitleInterval(0ms);  // every title, to check each one
  }

  void MakeA(Clock& c) {
    a.reset();
    a = std::make_unique<PeerEndpoint>(sa, ha, c);
    a->SetMember("tester");
    ASSERT_TRUE(a->Bind({kA.toStdString(), port})) << a->bindError().toStdString();
    a->SetProgressTitleInterval(0ms);
  }

  QString Write(const QString& name, const QByteArray& content) {
    QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }

  // B saves every offer as `path`.
  void BSavesAs(const QString& path) {
    hb.save = [path](const QString&) { return std::optional<QString>(path); };
  }

  // Runs events until `endpoint` has read `n` datagrams in all.
  static bool ReadBy(PeerEndpoint& endpoint, long long n) {
    return PumpUntil([&] { return endpoint.datagramsRead() >= n; });
  }

  QTemporaryDir dir;
  quint16 port = 0;
  SystemClock clock;
  peer::TransferState sa, sb;
  TestHooks ha, hb;
  std::unique_ptr<PeerEndpoint> a, b;
};

TEST_F(PeerLoopback, FilesArriveByteIdentical) {
  for (qint64 size : {0, 1, 1023, 1024, 1025, 2048, 2049, 5 * 1024 * 1024}) {
    SCOPED_TRACE(size);
    const QByteArray content = RandomBytes(size, static_cast<unsigned>(size));
    const QString name = QStringLiteral("檔案%1.bin").arg(size);
    ha.filesToSend.push_back(Write(name, content));
    const QString out = dir.filePath(QStringLiteral("out%1").arg(size));
    BSavesAs(out);

    a->SendFileToPeer("127.0.0.3");
    ASSERT_TRUE(SendEnds(*a));

    EXPECT_EQ(ha.last(), QStringLiteral("傳送完成!"));
    ASSERT_TRUE(PumpUntil([&] { return hb.last() == QStringLiteral("接收完成!"); }));
    EXPECT_EQ(hb.suggested.back(), name);  // the Big5 name on the wire comes back whole
    EXPECT_TRUE(ReadAll(out) == content);
    EXPECT_FALSE(sb.receivingFile);
    EXPECT_TRUE(ha.errors.empty() && hb.errors.empty());
    if (size > 0) {
      const QString done = QStringLiteral("接收資料:%1/%1bytes 100%").arg(size);
      EXPECT_EQ(hb.titles[hb.titles.size() - 2], done);
    } else {
      EXPECT_EQ(hb.titles[hb.titles.size() - 2], QStringLiteral("接收檔案:") + name);
    }
  }
}

TEST_F(PeerLoopback, RefusalFailsTheSenderAtOnce) {
  // A's clock stands still: a failure can only come from an "NK".
  FakeClock frozen;
  MakeA(frozen);
  const auto start = frozen.Now();

  // The receiving user cancels the save dialog.
  ha.filesToSend.push_back(Write("x.txt", "hello"));
  a->SendFileToPeer("127.0.0.3");
  ASSERT_TRUE(SendEndsOnClock(*a, frozen, 0ms));
  EXPECT_EQ(ha.titles,
            (std::vector<QString>{QStringLiteral("尋找對方!"), QStringLiteral("傳送檔案:x.txt"),
                                  QStringLiteral("傳送失敗!")}));
  EXPECT_EQ(hb.suggested, std::vector<QString>{QStringLiteral("x.txt")});
  EXPECT_FALSE(sb.receivingFile);

  // A receiver busy with another member's file refuses the probe.
  ScriptedPeer c(kC, port);
  BSavesAs(dir.filePath("fromC"));
  c.Send(peer::OfferDatagram(10, "c.bin"), kB);
  ASSERT_TRUE(PumpUntil([&] { return sb.receivingFile; }));
  ha.titles.clear();
  ha.filesToSend.push_back(Write("y.txt", "hello"));
  a->SendFileToPeer("127.0.0.3");
  ASSERT_TRUE(SendEndsOnClock(*a, frozen, 0ms));
  EXPECT_EQ(ha.titles,
            (std::vector<QString>{QStringLiteral("尋找對方!"), QStringLiteral("傳送失敗!")}));
  EXPECT_EQ(hb.last(), QStringLiteral("準備接收!"));
  EXPECT_TRUE(sb.receivingFile);
  EXPECT_EQ(frozen.Now(), start);
}

TEST_F(PeerLoopback, SilentPeerFailsAfterTheWaitAndIsNotAskedAgain) {
  FakeClock fake;
  MakeA(fake);
  ScriptedPeer c(kC, port);
  struct Case {
    const char* to;
    std::size_t answered;  // datagrams answered before the peer falls silent
    std::chrono::seconds wait;
  } cases[] = {
      {"127.0.0.9", 0, 3s}, {"127.0.0.4", 0, 3s}, {"127.0.0.4", 1, 30s}, {"127.0.0.4", 2, 10s}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.to) + " " + std::to_string(k.answered));
    c.got.clear();
    c.answer = [&](std::size_t n, const std::string&) {
      return n < k.answered ? std::optional<std::string>("AK") : std::nullopt;
    };
    ha.titles.clear();
    ha.filesToSend.push_back(Write("s.bin", RandomBytes(3000, 1)));
    const auto start = fake.Now();
    a->SendFileToPeer(k.to);
    ASSERT_TRUE(SendEndsOnClock(*a, fake, 250ms));
    const auto took = fake.Now() - start;
    EXPECT_EQ(ha.last(), QStringLiteral("傳送失敗!"));
    EXPECT_GE(took, k.wait);
    EXPECT_LE(took, k.wait + 1s);
    if (std::string(k.to) == "127.0.0.4") {
      ASSERT_TRUE(PumpUntil([&] { return c.got.size() >= k.answered + 1; }));
      ASSERT_EQ(c.got.size(), k.answered + 1);
      EXPECT_EQ(c.got[0], "OKtester");
      if (k.answered >= 1) {
        EXPECT_EQ(c.got[1], "OP      3000s.bin");
      }
      if (k.answered >= 2) {
        EXPECT_EQ(c.got[2].size(), 1026u);
      }
    }
  }
}

TEST_F(PeerLoopback, LateAckIsNotCounted) {
  FakeClock fake;
  MakeA(fake);
  ScriptedPeer c(kC, port);
  c.answer = [](std::size_t n, const std::string&) {
    return n == 0 ? std::optional<std::string>("AK") : std::nullopt;  // the offer waits
  };
  ha.filesToSend.push_back(Write("late.bin", "abc"));
  a->SendFileToPeer("127.0.0.4");
  ASSERT_TRUE(SendEndsOnClock(*a, fake, 1000ms));
  ASSERT_EQ(ha.last(), QStringLiteral("傳送失敗!"));
  const long long before = a->datagramsRead();
  c.Send("AK", kA);
  ASSERT_TRUE(ReadBy(*a, before + 1));
  EXPECT_EQ(sa.peerReply, 0);
  EXPECT_EQ(ha.last(), QStringLiteral("傳送失敗!"));
  EXPECT_EQ(c.got.size(), 2u);  // no block followed
}

TEST_F(PeerLoopback, OnlyTheAcceptedPeersBlocksAndCloseAreTaken) {
  ScriptedPeer c(kC, port), d(kD, port);
  c.answer = d.answer = [](std::size_t, const std::string&) { return std::nullopt; };
  const QString out = dir.filePath("c.out");
  BSavesAs(out);
  c.Send(peer::OfferDatagram(6, "c.bin"), kB);
  c.Send(peer::BlockDatagram("abc"), kB);
  ASSERT_TRUE(ReadBy(*b, 2));
  d.Send(peer::BlockDatagram("evil"), kB);
  d.Send(peer::CloseDatagram("c.bin"), kB);
  ASSERT_TRUE(ReadBy(*b, 4));
  c.Send(peer::BlockDatagram("def"), kB);
  c.Send(peer::CloseDatagram("c.bin"), kB);
  ASSERT_TRUE(ReadBy(*b, 6));
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 4; }));
  EXPECT_EQ(c.got, std::vector<std::string>(4, "AK"));
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(d.got.empty());
  EXPECT_EQ(ReadAll(out), QByteArray("abcdef"));
  EXPECT_EQ(hb.last(), QStringLiteral("接收完成!"));
}

TEST_F(PeerLoopback, NewOfferClosesTheFirstFileEvenWhenRefused) {
  ScriptedPeer c(kC, port), d(kD, port);
  const QString first = dir.filePath("first.out");
  BSavesAs(first);
  c.Send(peer::OfferDatagram(100, "one"), kB);
  c.Send(peer::BlockDatagram("part"), kB);
  ASSERT_TRUE(ReadBy(*b, 2));
  hb.save = [](const QString&) { return std::optional<QString>(); };
  d.Send(peer::OfferDatagram(50, "two"), kB);
  ASSERT_TRUE(PumpUntil([&] { return d.got.size() == 1; }));
  EXPECT_EQ(d.got[0], "NK");
  EXPECT_FALSE(sb.receivingFile);
  // On disk in full: the file was closed, not left with data in a buffer.
  EXPECT_EQ(ReadAll(first + ".part"), QByteArray("part"));
  EXPECT_FALSE(QFile::exists(first));
  c.Send(peer::BlockDatagram("more"), kB);
  ASSERT_TRUE(ReadBy(*b, 4));
  EXPECT_EQ(ReadAll(first + ".part"), QByteArray("part"));
}

TEST_F(PeerLoopback, OfferedPathsAndOddSizesAreHandled) {
  ScriptedPeer c(kC, port);
  struct Case {
    std::string offered;
    QString suggested;
  } cases[] = {{"..\\..\\x/evil.txt", QStringLiteral("evil.txt")},
               {"/etc/passwd", QStringLiteral("passwd")},
               {"..", QStringLiteral("received_file")},
               {"", QStringLiteral("received_file")},
               {"dir\\\xB3\x5C.txt", QStringLiteral("許.txt")}};
  long long seen = 0;
  for (const Case& k : cases) {
    c.Send(peer::OfferDatagram(1, k.offered), kB);
    ASSERT_TRUE(ReadBy(*b, ++seen));
    EXPECT_EQ(hb.suggested.back(), k.suggested) << k.offered;
  }
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == std::size(cases); }));
  EXPECT_EQ(c.got, std::vector<std::string>(std::size(cases), "NK"));

  // A size that is not a number: the blocks are taken with no percentage shown, but with
  // no size to check them against, the file never counts as whole.
  const QString out = dir.filePath("n.out");
  BSavesAs(out);
  hb.titles.clear();
  c.got.clear();
  c.Send("OP      abcdn.txt", kB);
  c.Send(peer::BlockDatagram("xyz"), kB);
  c.Send(peer::CloseDatagram("n.txt"), kB);
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 3; }));
  EXPECT_EQ(c.got, (std::vector<std::string>{"AK", "AK", "NK"}));
  EXPECT_EQ(hb.titles,
            (std::vector<QString>{QStringLiteral("接收檔案:n.txt"), QStringLiteral("接收失敗!")}));
  EXPECT_EQ(ReadAll(out + ".part"), QByteArray("xyz"));
  EXPECT_FALSE(QFile::exists(out));
}

TEST_F(PeerLoopback, DatagramsArrivingWhileTheSaveDialogIsOpenAreAnsweredAtOnce) {
  ScriptedPeer c(kC, port), d(kD, port);
  hb.hold = true;
  c.Send(peer::OfferDatagram(3, "c.bin"), kB);
  ASSERT_TRUE(PumpUntil([&] { return hb.open != nullptr; }));
  // While the member looks at the dialog, a third member probes and offers: both are
  // refused now, not left waiting behind the dialog.
  d.Send("OKthird", kB);
  d.Send(peer::OfferDatagram(3, "third.bin"), kB);
  ASSERT_TRUE(PumpUntil([&] { return d.got.size() == 2; })) << d.got.size();
  EXPECT_EQ(d.got, (std::vector<std::string>{"NK", "NK"}));
  EXPECT_TRUE(c.got.empty());
  EXPECT_EQ(hb.suggested, std::vector<QString>{QStringLiteral("c.bin")});
  hb.open(dir.filePath("c.out"));
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 1; }));
  EXPECT_EQ(c.got[0], "AK");
  EXPECT_TRUE(sb.receivingFile);
  // And the socket still hears everything after the dialog.
  c.Send(peer::BlockDatagram("abc"), kB);
  c.Send(peer::CloseDatagram("c.bin"), kB);
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 3; }));
  EXPECT_EQ(ReadAll(dir.filePath("c.out")), QByteArray("abc"));
}

TEST_F(PeerLoopback, DatagramsLongerThanTheBufferAreDropped) {
  ScriptedPeer c(kC, port);
  c.Send("OK" + std::string(peer::kReceiveBufferBytes - 1, 'u'), kB);
  c.Send("OK" + std::string(peer::kReceiveBufferBytes - 2, 'u'), kB);
  ASSERT_TRUE(ReadBy(*b, 2));
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 1; }));
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(c.got, std::vector<std::string>{"AK"});
}

TEST_F(PeerLoopback, FilesTooLargeForTheSizeFieldAreRefusedBeforeTheProbe) {
  ScriptedPeer c(kC, port);
  const QString big = dir.filePath("big.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(qint64{2147483648}));  // sparse
  }
  ha.filesToSend.push_back(big);
  a->SendFileToPeer("127.0.0.4");
  ASSERT_EQ(ha.errors.size(), 1u);
  EXPECT_TRUE(ha.errors[0].contains(QStringLiteral("2147483647")));
  EXPECT_TRUE(ha.titles.empty());
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(c.got.empty());

  // A file that cannot be opened is reported by name; nothing is sent either.
  ha.filesToSend.push_back(dir.filePath("missing.bin"));
  a->SendFileToPeer("127.0.0.4");
  ASSERT_EQ(ha.errors.size(), 2u);
  EXPECT_TRUE(ha.errors[1].contains(QStringLiteral("missing.bin")));
  EXPECT_TRUE(ha.titles.empty());
}

TEST_F(PeerLoopback, BindFailureIsReportedAndKeepsSendingOff) {
  peer::TransferState s;
  TestHooks h;
  PeerEndpoint taken(s, h, clock);
  EXPECT_FALSE(taken.Bind({kA.toStdString(), port}));
  EXPECT_FALSE(taken.bound());
  EXPECT_TRUE(taken.bindError().contains(QString::number(port)));
  EXPECT_FALSE(taken.Bind({"not an address", port}));
  EXPECT_FALSE(taken.bindError().isEmpty());
  h.filesToSend.push_back(Write("z", "z"));
  taken.SendFileToPeer("127.0.0.3");
  EXPECT_EQ(h.opens, 0);
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_EQ(h.errors[0], taken.bindError());
}

TEST_F(PeerLoopback, ShownTitlesAreThrottledWithTheSameTexts) {
  a->SetProgressTitleInterval(PeerEndpoint::kProgressTitleInterval);
  b->SetProgressTitleInterval(PeerEndpoint::kProgressTitleInterval);
  const QByteArray content = RandomBytes(2 * 1024 * 1024, 7);
  ha.filesToSend.push_back(Write("t.bin", content));
  BSavesAs(dir.filePath("t.out"));
  a->SendFileToPeer("127.0.0.3");
  ASSERT_TRUE(SendEnds(*a));
  EXPECT_EQ(ha.last(), QStringLiteral("傳送完成!"));
  ASSERT_TRUE(PumpUntil([&] { return hb.last() == QStringLiteral("接收完成!"); }));
  EXPECT_EQ(ReadAll(dir.filePath("t.out")), content);
  // 2048 blocks; every change of state is shown, the progress at most every 50 ms.
  EXPECT_LT(ha.titles.size(), 2048u);
  EXPECT_EQ(ha.titles[0], QStringLiteral("尋找對方!"));
  EXPECT_EQ(ha.titles[1], QStringLiteral("傳送檔案:t.bin"));
  for (std::size_t i = 2; i + 1 < ha.titles.size(); ++i)
    EXPECT_TRUE(ha.titles[i].startsWith(QStringLiteral("傳送資料:"))) << i;
  EXPECT_EQ(hb.titles[0], QStringLiteral("準備接收!"));
  EXPECT_EQ(hb.titles[1], QStringLiteral("接收檔案:t.bin"));
}

TEST_F(PeerLoopback, ThrottledProgressStillShowsTheLastTextWhenASenderStalls) {
  b->SetProgressTitleInterval(PeerEndpoint::kProgressTitleInterval);
  ScriptedPeer c(kC, port);
  BSavesAs(dir.filePath("stall.out"));
  c.Send(peer::OfferDatagram(5000, "s.bin"), kB);
  for (int i = 0; i < 3; ++i) c.Send(peer::BlockDatagram(std::string(1024, 'q')), kB);
  ASSERT_TRUE(ReadBy(*b, 4));
  // The sender goes quiet: the newest progress appears once the interval is over.
  EXPECT_TRUE(
      PumpUntil([&] { return hb.last() == QStringLiteral("接收資料:3072/5000bytes 61%"); }, 2000))
      << hb.last().toStdString();
}

TEST_F(PeerLoopback, ASendKeepsMovingWhileADialogRunsItsOwnLoop) {
  const QByteArray content = RandomBytes(2 * 1024 * 1024, 21);
  ha.filesToSend.push_back(Write("d.bin", content));
  BSavesAs(dir.filePath("d.out"));
  bool doneDuringDialog = false;
  long long readDuringDialog = 0;
  QTimer::singleShot(0, [&] {
    // A modal dialog (the font dialog, a question...) opened while the send runs.
    QDialog dialog;
    const long long before = b->datagramsRead();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (a->sending()) return;
      doneDuringDialog = true;
      dialog.reject();
    });
    check.start(5);
    QTimer::singleShot(20000, &dialog, &QDialog::reject);  // never longer than this
    dialog.exec();
    readDuringDialog = b->datagramsRead() - before;
  });
  a->SendFileToPeer("127.0.0.3");
  ASSERT_TRUE(SendEnds(*a));
  EXPECT_TRUE(doneDuringDialog);
  EXPECT_GT(readDuringDialog, 2000);  // the blocks moved while the dialog was open
  EXPECT_EQ(ha.last(), QStringLiteral("傳送完成!"));
  EXPECT_TRUE(ReadAll(dir.filePath("d.out")) == content);
}

TEST_F(PeerLoopback, AStoppedSendEndsAtOnceAndSendsNothingMore) {
  ScriptedPeer c(kC, port);
  c.answer = [](std::size_t n, const std::string&) {
    return n < 3 ? std::optional<std::string>("AK") : std::nullopt;  // falls silent on block 2
  };
  ha.filesToSend.push_back(Write("s.bin", RandomBytes(5000, 3)));
  a->SendFileToPeer("127.0.0.4");
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 4; }));
  EXPECT_TRUE(a->sending());
  int ended = 0;
  QObject::connect(a.get(), &PeerEndpoint::sendEnded, [&] { ++ended; });
  a->StopSending();
  EXPECT_FALSE(a->sending());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(ha.last(), QStringLiteral("傳送失敗!"));
  c.Send("AK", kA);  // a late answer starts nothing
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(c.got.size(), 4u);
}

TEST_F(PeerLoopback, AReceiveWhoseSenderFallsSilentFailsAfterThirtySeconds) {
  FakeClock fake;
  b.reset();
  b = std::make_unique<PeerEndpoint>(sb, hb, fake);
  ASSERT_TRUE(b->Bind({kB.toStdString(), port}));
  ScriptedPeer c(kC, port), d(kD, port);
  const QString out = dir.filePath("silent.out");
  BSavesAs(out);
  c.Send(peer::OfferDatagram(5000, "s.bin"), kB);
  ASSERT_TRUE(PumpUntil([&] { return sb.receivingFile; }));
  c.Send(peer::BlockDatagram("first"), kB);
  ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 2; }));
  // Showing the window again does not cut a running receive short.
  b->WindowShown();
  EXPECT_TRUE(sb.receivingFile);
  fake.Advance(29s);
  b->CheckDeadlines();
  EXPECT_TRUE(sb.receivingFile);
  d.Send("OKother", kB);  // busy meanwhile
  ASSERT_TRUE(PumpUntil([&] { return d.got.size() == 1; }));
  EXPECT_EQ(d.got[0], "NK");
  fake.Advance(1s);
  b->CheckDeadlines();
  EXPECT_FALSE(sb.receivingFile);
  EXPECT_EQ(hb.last(), QStringLiteral("接收失敗!"));
  EXPECT_EQ(ReadAll(out + ".part"), QByteArray("first"));  // kept as far as it came
  EXPECT_FALSE(QFile::exists(out));
  ASSERT_EQ(hb.lines.size(), 1u);
  EXPECT_TRUE(hb.lines[0].contains(out + ".part")) << hb.lines[0].toStdString();
  d.Send("OKother", kB);  // and free again
  ASSERT_TRUE(PumpUntil([&] { return d.got.size() == 2; }));
  EXPECT_EQ(d.got[1], "AK");
}

// A long wait already timed (a receive's 30 s of silence, or a refused offer's 30 s whose
// timer still runs) must not hold back a shorter one begun since: an unanswered probe fails
// after its 3 s, an unanswered block after its 10 s. The deadline timer is rung as the
// event loop would ring it, with the time it is set for passing on the fake clock.
TEST_F(PeerLoopback, AShorterWaitBegunLaterFailsOnTime) {
  struct Case {
    const char* name;
    bool receiving;  // else an offer waits, and is refused
    bool probeAnswered;
    std::chrono::seconds wait;
  } cases[] = {{"receive, probe", true, false, 3s},
               {"receive, block", true, true, 10s},
               {"offer wait, probe", false, false, 3s},
               {"offer wait, block", false, true, 10s}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeClock fake;
    sa = peer::TransferState();
    MakeA(fake);
    ha = TestHooks();
    ScriptedPeer c(kC, port), d(kD, port);
    if (k.receiving) {
      ha.save = [&](const QString&) { return std::optional<QString>(dir.filePath("in.bin")); };
      d.Send(peer::OfferDatagram(5000, "in.bin"), kA);
      ASSERT_TRUE(PumpUntil([&] { return sa.receivingFile; }));
    } else {
      c.answer = [](std::size_t n, const std::string&) {
        return n == 0 ? std::optional<std::string>("AK") : std::nullopt;
      };
      ha.filesToSend.push_back(Write("first.bin", RandomBytes(3000, 5)));
      a->SendFileToPeer("127.0.0.4");
      ASSERT_TRUE(PumpUntil([&] { return c.got.size() == 2; }));  // the offer waits
      // The probe's timer rings after its 3 s (of real time: a QTimer) and is set again
      // for the offer's answer.
      fake.Advance(3s);
      ASSERT_TRUE(PumpUntil([&] { return a->nextCheck() > 20s; }, 10000));
      c.Send("NK", kA);
      ASSERT_TRUE(SendEnds(*a));
      c.got.clear();
    }
    ASSERT_TRUE(a->nextCheck().has_value());

    c.answer = [&](std::size_t, const std::string& got) {
      const bool answered = k.probeAnswered && (got.rfind("OK", 0) == 0 || got.rfind("OP", 0) == 0);
      return answered ? std::optional<std::string>("AK") : std::nullopt;
    };
    ha.filesToSend.push_back(Write("second.bin", RandomBytes(3000, 6)));
    a->SendFileToPeer("127.0.0.4");
    const char* unanswered = k.probeAnswered ? "DA" : "OK";
    ASSERT_TRUE(
        PumpUntil([&] { return !c.got.empty() && c.got.back().rfind(unanswered, 0) == 0; }));
    const auto sent = fake.Now();
    for (int rings = 0; rings < 10 && a->sending(); ++rings) {
      const auto in = a->nextCheck();
      ASSERT_TRUE(in.has_value());
      // The timer counts real time since it was set: it rings a little after that much
      // of the fake clock's.
      fake.Advance(*in + 100ms);
      a->CheckDeadlines();
    }
    EXPECT_FALSE(a->sending());
    EXPECT_EQ(ha.last(), QStringLiteral("傳送失敗!"));
    EXPECT_GE(fake.Now() - sent, k.wait);
    EXPECT_LE(fake.Now() - sent, k.wait + 1s);
    EXPECT_EQ(sa.receivingFile, k.receiving);  // the longer wait is not over
  }
}

// B runs in its own thread with its own event loop, as another member's client would.
class PeerThread : public QThread {
 public:
  PeerThread(quint16 port, QString file, QString out) : port_(port), file_(file), out_(out) {}
  std::atomic<bool> ready{false}, go{false}, sent{false}, stop{false};
  TestHooks hooks;  // touched only by the thread until it has ended
  peer::TransferState state;

 protected:
  void run() override {
    SystemClock clock;
    QtPump pump;
    PeerEndpoint b(state, hooks, clock);
    if (!b.Bind({kB.toStdString(), port_})) return;
    if (!file_.isEmpty()) hooks.filesToSend.push_back(file_);
    const QString out = out_;
    hooks.save = [out](const QString&) { return std::optional<QString>(out); };
    ready = true;
    while (!go) QThread::msleep(1);
    if (!file_.isEmpty()) b.SendFileToPeer("127.0.0.2");
    while (b.sending()) pump.WaitForEvents(std::chrono::system_clock::now() + 10ms);
    sent = true;
    // Go on answering A until A is done.
    while (!stop) pump.WaitForEvents(std::chrono::system_clock::now() + 10ms);
  }

 private:
  quint16 port_;
  QString file_, out_;
};

TEST_F(PeerLoopback, TwoMembersSendingToEachOtherBothComplete) {
  b.reset();
  const QByteArray toB = RandomBytes(2 * 1024 * 1024, 11), toA = RandomBytes(2 * 1024 * 1024, 12);
  PeerThread thread(port, Write("fromB.bin", toA), dir.filePath("atB.out"));
  thread.start();
  ASSERT_TRUE(PumpUntil([&] { return thread.ready.load(); }));
  ha.filesToSend.push_back(Write("fromA.bin", toB));
  ha.save = [&](const QString&) { return std::optional<QString>(dir.filePath("atA.out")); };
  thread.go = true;
  a->SendFileToPeer("127.0.0.3");
  ASSERT_TRUE(SendEnds(*a));
  const bool bSent = PumpUntil([&] { return thread.sent.load(); }, 60000);
  thread.stop = true;
  thread.wait();
  ASSERT_TRUE(bSent);

  EXPECT_TRUE(ReadAll(dir.filePath("atB.out")) == toB);
  EXPECT_TRUE(ReadAll(dir.filePath("atA.out")) == toA);
  const auto& bTitles = thread.hooks.titles;
  EXPECT_NE(std::find(bTitles.begin(), bTitles.end(), QStringLiteral("傳送完成!")), bTitles.end());
  EXPECT_NE(std::find(bTitles.begin(), bTitles.end(), QStringLiteral("接收完成!")), bTitles.end());
  // A's window showed both transfers interleaved: receiving while its own send ran.
  auto firstOf = [&](const QString& prefix) {
    for (std::size_t i = 0; i < ha.titles.size(); ++i)
      if (ha.titles[i].startsWith(prefix)) return i;
    return ha.titles.size();
  };
  std::size_t done = 0;
  for (std::size_t i = 0; i < ha.titles.size(); ++i)
    if (ha.titles[i] == QStringLiteral("傳送完成!")) done = i;
  EXPECT_LT(firstOf(QStringLiteral("傳送資料:")), done);
  bool interleaved = false;
  for (std::size_t i = firstOf(QStringLiteral("傳送資料:")); i < done; ++i)
    if (ha.titles[i].startsWith(QStringLiteral("接收資料:"))) interleaved = true;
  EXPECT_TRUE(interleaved);
  EXPECT_TRUE(ha.errors.empty() && thread.hooks.errors.empty());
  // With the peer in another thread, answers come while A waits on its socket alone.
  EXPECT_GT(a->datagramsReadDirectly(), 0);
}

// Records a window timer's ticks while `work` runs: with blocks read in direct waits, the
// event loop must still get its turn every slice, not only when the transfer is over.
struct TickGaps {
  qint64 took = 0, longestGap = 0;
  std::size_t ticks = 0;
};
TickGaps TicksDuring(const std::function<void()>& work) {
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
  clock.start();
  timer.start(1);
  work();
  TickGaps g;
  g.took = clock.elapsed();
  timer.stop();
  g.ticks = ticks.size();
  qint64 last = 0;
  for (qint64 t : ticks) {
    g.longestGap = std::max(g.longestGap, t - last);
    last = t;
  }
  g.longestGap = std::max(g.longestGap, g.took - last);
  return g;
}

TEST_F(PeerLoopback, WindowEventsKeepRunningWhileATransferWaitsOnTheSocket) {
  b.reset();
  // Large enough to take many slices even when this machine runs fast.
  const QByteArray content = RandomBytes(32 * 1024 * 1024, 13);
  for (bool aSends : {true, false}) {
    SCOPED_TRACE(aSends ? "A sends" : "A receives");
    const QString out = dir.filePath(aSends ? "atB.out" : "atA.out");
    PeerThread other(port, aSends ? QString() : Write("fromB.bin", content), out);
    other.start();
    ASSERT_TRUE(PumpUntil([&] { return other.ready.load(); }));
    ha.save = [&](const QString&) { return std::optional<QString>(out); };
    const long long directBefore = a->datagramsReadDirectly();
    TickGaps gaps;
    if (aSends) {
      ha.filesToSend.push_back(Write("big.bin", content));
      other.go = true;
      gaps = TicksDuring([&] {
        a->SendFileToPeer("127.0.0.3");
        SendEnds(*a);
      });
      EXPECT_EQ(ha.last(), QStringLiteral("傳送完成!"));
    } else {
      other.go = true;
      gaps = TicksDuring([&] { PumpUntil([&] { return other.sent.load(); }, 60000); });
      EXPECT_EQ(ha.last(), QStringLiteral("接收完成!"));
    }
    other.stop = true;
    other.wait();
    EXPECT_TRUE(ReadAll(out) == content);
    EXPECT_GT(a->datagramsReadDirectly(), directBefore);
    EXPECT_GE(gaps.ticks, 2u);
    // Slices are 10 ms; a quarter of the whole transfer, and never less than five slices,
    // leaves room for a busy machine. A loop held for the whole transfer fails either way.
    const qint64 allowed = std::max<qint64>(gaps.took / 4, 5 * PeerEndpoint::kDirectSlice.count());
    EXPECT_LT(gaps.longestGap, allowed) << "the transfer took " << gaps.took << " ms";
  }
}

}  // namespace
