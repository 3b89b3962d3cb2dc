#pragma once
// Room window tests that move files: the window's peer socket on one loopback address, and
// another member's client, a bare socket, on a second.

#include <QUdpSocket>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "room/peer_state.h"
#include "room_fixture.h"

inline const QString kRoomAddress = QStringLiteral("127.0.0.2");
inline const QString kPeerAddress = QStringLiteral("127.0.0.4");

// Another member's client: keeps what it receives and answers as told.
struct OtherMember {
  QUdpSocket sock;
  quint16 port;
  std::vector<std::string> got;
  // Answer to the n-th datagram received (from 0), or none.
  std::function<std::optional<std::string>(std::size_t)> answer = [](std::size_t) {
    return std::optional<std::string>();
  };

  explicit OtherMember(quint16 p) : port(p) {
    EXPECT_TRUE(sock.bind(QHostAddress(kPeerAddress), port)) << sock.errorString().toStdString();
    QObject::connect(&sock, &QUdpSocket::readyRead, [this] {
      while (sock.hasPendingDatagrams()) {
        QByteArray d(static_cast<int>(sock.pendingDatagramSize()), '\0');
        sock.readDatagram(d.data(), d.size());
        got.push_back(d.toStdString());
        if (auto a = answer(got.size() - 1)) Send(*a);
      }
    });
  }
  void Send(const std::string& d) {
    sock.writeDatagram(d.data(), static_cast<qint64>(d.size()), QHostAddress(kRoomAddress), port);
  }
};

// The room's peer socket on kRoomAddress, at a port free when the test began.
class PeerRoomFixture : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    QUdpSocket probe;
    probe.bind(QHostAddress(kRoomAddress), 0);
    port = probe.localPort();
    probe.close();
    WriteIni("[NATTERLY]\r\nPEERBIND=" + kRoomAddress.toStdString() +
             "\r\nPEERPORT=" + std::to_string(port) + "\r\n");
    session_.member.code = "me";
  }

  quint16 port = 0;
};
