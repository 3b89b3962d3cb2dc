// Sending and reading on a bound socket's descriptor, and the direct waits' back-off, on
// loopback.
#include "platform/direct_udp.h"

#include <gtest/gtest.h>

#include <QUdpSocket>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kOther = QStringLiteral("127.0.0.4");

// A socket on `address` and any port, with a DirectUdp on its descriptor.
struct Attached {
  QUdpSocket socket;
  DirectUdp direct;
  bool bound = false;
  explicit Attached(const QHostAddress& address) {
    bound = socket.bind(address, 0);
    if (bound) direct.Attach(static_cast<int>(socket.socketDescriptor()));
  }
};

std::string Receive(QUdpSocket& socket) {
  if (!socket.waitForReadyRead(2000)) return "<nothing>";
  QByteArray d(static_cast<int>(socket.pendingDatagramSize()), '\0');
  socket.readDatagram(d.data(), d.size());
  return d.toStdString();
}

TEST(DirectUdp, SendsOrSaysWhyTheAddressCannotBeReached) {
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress(kOther), 0));
  const std::string peerAddress = kOther.toStdString();
  const std::string tooLong(70000, 'x');  // more than a UDP datagram holds
  struct Case {
    const char* socket;  // where the sending socket is bound; empty: not attached at all
    std::string to;
    std::string datagram;
    QString error;  // empty: the datagram arrives
  } cases[] = {
      {"127.0.0.2", peerAddress, "hello", {}},
      {"127.0.0.2", "not an address", "hello",
       QStringLiteral("無法傳送到 not an address:不是有效的位址")},
      {"127.0.0.2", "::1", "hello", QStringLiteral("無法傳送到 ::1:接收位址無法送達這種位址")},
      {"", peerAddress, "hello", QStringLiteral("無法傳送到 127.0.0.4:接收位址無法送達這種位址")},
      {"127.0.0.2", peerAddress, tooLong,
       QStringLiteral("無法傳送到 127.0.0.4:") + QString::fromLocal8Bit(std::strerror(EMSGSIZE))},
      // Bound to every address of both families: IPv4 peers through mapped addresses.
      {"any", peerAddress, "hello", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.socket) + " to " + c.to);
    const std::string where = c.socket;
    DirectUdp unattached;
    std::unique_ptr<Attached> attached;
    if (!where.empty()) {
      attached = std::make_unique<Attached>(where == "any" ? QHostAddress(QHostAddress::Any)
                                                           : QHostAddress(QString(c.socket)));
      ASSERT_TRUE(attached->bound) << attached->socket.errorString().toStdString();
    }
    DirectUdp& direct = attached ? attached->direct : unattached;
    // Twice: the second send goes to the address kept parsed from the first.
    for (int i = 0; i < 2; ++i) {
      QString error;
      const bool sent = direct.SendTo(c.to, peer.localPort(), c.datagram, error);
      EXPECT_EQ(sent, c.error.isEmpty());
      EXPECT_EQ(error, c.error);
      if (sent) {
        EXPECT_EQ(Receive(peer), c.datagram);
      }
    }
  }

  // One peer address on two ports: each send goes to its own port.
  QUdpSocket otherPort;
  ASSERT_TRUE(otherPort.bind(QHostAddress(kOther), 0));
  Attached sender(QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(sender.bound);
  QString error;
  EXPECT_TRUE(sender.direct.SendTo(peerAddress, peer.localPort(), "first", error));
  EXPECT_TRUE(sender.direct.SendTo(peerAddress, otherPort.localPort(), "second", error));
  EXPECT_EQ(Receive(peer), "first");
  EXPECT_EQ(Receive(otherPort), "second");
}

TEST(DirectUdp, ReadsEachDatagramWithItsSendersDottedAddress) {
  QUdpSocket first, second;
  ASSERT_TRUE(first.bind(QHostAddress(kOther), 0));
  ASSERT_TRUE(second.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
  // An IPv6 socket hears IPv4 senders as mapped addresses; they read as plain IPv4.
  for (const QHostAddress& at :
       {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QHostAddress::Any)}) {
    SCOPED_TRACE(at.toString().toStdString());
    Attached reader(at);
    ASSERT_TRUE(reader.bound);
    const QHostAddress to(QStringLiteral("127.0.0.2"));
    first.writeDatagram("one", to, reader.socket.localPort());
    second.writeDatagram("two", to, reader.socket.localPort());
    first.writeDatagram("three", to, reader.socket.localPort());
    reader.direct.StartSlice(2000ms);
    char buffer[64];
    for (auto [text, from] : {std::pair{"one", "127.0.0.4"}, std::pair{"two", "127.0.0.5"},
                              std::pair{"three", "127.0.0.4"}}) {
      const std::optional<std::size_t> n = reader.direct.WaitAndRead(buffer, sizeof buffer);
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(std::string(buffer, *n), text);
      EXPECT_EQ(reader.direct.sender(), from);
    }
    EXPECT_TRUE(reader.direct.sliceActive());
  }
}

// How many times DirectWaitAllowed() says no before it says yes again.
int WaitsSkipped(DirectUdp& direct) {
  int skipped = 0;
  while (!direct.DirectWaitAllowed() && skipped < 1000) ++skipped;
  return skipped;
}

TEST(DirectUdp, SlicesThatRunOutLeaveMoreWaitsToTheEventLoopUntilDatagramsComeAgain) {
  Attached reader(QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(reader.bound);
  char buffer[64];
  auto miss = [&] {
    EXPECT_TRUE(reader.direct.DirectWaitAllowed());
    reader.direct.StartSlice(2ms);
    EXPECT_FALSE(reader.direct.WaitAndRead(buffer, sizeof buffer).has_value());
    EXPECT_FALSE(reader.direct.sliceActive());  // the alarm ended it
    return WaitsSkipped(reader.direct);
  };
  std::vector<int> skipped;
  for (int i = 0; i < 10; ++i) skipped.push_back(miss());
  EXPECT_EQ(skipped, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 256}));

  // Each run of 64 datagrams read without a miss takes one miss back.
  QUdpSocket sender;
  ASSERT_TRUE(sender.bind(QHostAddress(kOther), 0));
  for (int run = 0; run < 2; ++run)
    for (int i = 0; i < 64; ++i)
      sender.writeDatagram("x", QHostAddress(QStringLiteral("127.0.0.2")),
                           reader.socket.localPort());
  reader.direct.StartSlice(2000ms);
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(reader.direct.WaitAndRead(buffer, sizeof buffer));
  EXPECT_EQ(miss(), 64);
}

}  // namespace
