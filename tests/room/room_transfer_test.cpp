// File transfer as the room window lives it: minimised, hidden in the tray and shown again
// while a file comes in, left while a file goes out, and without a port to listen on.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <fstream>
#include <sstream>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "peer_room_fixture.h"
#include "platform/qt_text.h"
#include "room/peer_datagrams.h"
#include "room/peer_state.h"
#include "room_parts.h"

namespace {

using namespace std::chrono_literals;

class RoomTransferTest : public PeerRoomFixture {
 protected:
  // The open file dialog (open or save) with this title, once it shows.
  static QFileDialog* AwaitFileDialog(const QString& title) {
    QFileDialog* found = nullptr;
    PumpUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (d && d->isVisible() && d->windowTitle() == title) found = d;
      }
      return found != nullptr;
    });
    return found;
  }

  std::string Temp(const std::string& name) { return dir_ + "/" + name; }
};

TEST_F(RoomTransferTest, MinimisingHidingAndShowingAgainLeaveAReceiveRunning) {
  RoomWindow& w = Open();
  w.show();
  ASSERT_TRUE(w.peer().bound()) << w.peer().bindError().toStdString();
  w.tray()->SetHidesOnMinimise(true);  // as on a desktop with a notification area
  OtherMember other(port);

  other.Send(peer::OfferDatagram(15, "in.bin"));
  QFileDialog* save =
      AwaitFileDialog(QStringLiteral("請選擇接收檔案存檔位置,若不想接收此檔案請按取消"));
  ASSERT_NE(save, nullptr);
  const std::string out = Temp("in.bin");
  save->selectFile(QString::fromStdString(out));
  QMetaObject::invokeMethod(save, "accept");
  ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 1; }));
  EXPECT_EQ(other.got[0], "AK");

  other.Send(peer::BlockDatagram("12345"));
  ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 2; }));
  // The member minimises the window: it goes to the tray.
  w.setWindowState(w.windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
  EXPECT_TRUE(session_.peerTransfer->receivingFile);
  other.Send(peer::BlockDatagram("67890"));
  ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 3; }));
  // The tray icon shows it again, still receiving.
  w.tray()->HandleTrayClick();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(session_.peerTransfer->receivingFile);
  other.Send(peer::BlockDatagram("abcde"));
  other.Send(peer::CloseDatagram("in.bin"));
  ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 5; }));
  EXPECT_EQ(other.got, std::vector<std::string>(5, "AK"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("接收完成!"));
  QFile f(QString::fromStdString(out));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("1234567890abcde"));
}

TEST_F(RoomTransferTest, LeavingDuringASendAsksFirstAndGoingStopsTheSendAtOnce) {
  RoomWindow& w = Open();
  w.show();
  ASSERT_TRUE(w.peer().bound()) << w.peer().bindError().toStdString();
  OtherMember other(port);
  // Probe, offer and the first block are answered; then the other side keeps the send
  // waiting, as a slow link would.
  other.answer = [](std::size_t n) {
    return n < 3 ? std::optional<std::string>("AK") : std::nullopt;
  };
  const std::string file = Temp("out.bin");
  {
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(5000, 'x'));
  }
  RowList& members = w.members();
  members.AppendCell(members.AppendRow("other"), "1");
  for (const char* cell : {"Other", "42", "0", "127.0.0.4"}) members.AppendCell(0, cell);
  members.Select(0);
  QTimer::singleShot(0, [&] {
    QFileDialog* open = AwaitFileDialog(QStringLiteral("請選擇傳送的檔案"));
    ASSERT_NE(open, nullptr);
    open->selectFile(QString::fromStdString(file));
    QMetaObject::invokeMethod(open, "accept");
  });
  MembersOf(w).sendFileButton->click();  // "傳送檔案"
  ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 4; }));
  ASSERT_TRUE(w.peer().sending());

  // "離開": the send is named first; No keeps the window and the send.
  dialogs.confirmAnswers = {false};
  ComposerOf(w).leaveButton->click();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0], "檔案正在傳送中,離開本討論室會中斷傳送,確定要離開嗎?");
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.peer().sending());

  // Yes to both questions: the send stops now, not at the end of its wait.
  dialogs.asked.clear();
  dialogs.confirmAnswers = {true, true};
  ComposerOf(w).leaveButton->click();
  EXPECT_EQ(dialogs.asked.size(), 2u);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.peer().sending());
  other.Send("AK");  // a late answer moves nothing
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(other.got.size(), 4u);
}

// However the room is left while a file comes in, the file stays under its partial name and
// the window says so as it goes: in its title, in the message list and in the room's log.
TEST_F(RoomTransferTest, LeavingOrLosingTheRoomDuringAReceiveKeepsThePartialFileAndSaysSo) {
  enum class Way { Leave, LinkLost, IdleEnd };
  for (Way way : {Way::Leave, Way::LinkLost, Way::IdleEnd}) {
    const char* name = way == Way::Leave ? "leave" : way == Way::LinkLost ? "link lost" : "idle";
    SCOPED_TRACE(name);
    session_.linkDown = false;
    dialogs.asked.clear();
    form_.reset();  // the last round's window lets go of the port
    session_.peerTransfer.reset();
    RoomWindow& w = Open();
    w.show();
    ASSERT_TRUE(w.peer().bound()) << w.peer().bindError().toStdString();
    OtherMember other(port);
    other.answer = [](std::size_t) { return std::optional<std::string>(); };
    const std::string file = std::string(name) + ".bin", out = Temp(file), part = out + ".part";
    other.Send(peer::OfferDatagram(5000, file));
    QFileDialog* save =
        AwaitFileDialog(QStringLiteral("請選擇接收檔案存檔位置,若不想接收此檔案請按取消"));
    ASSERT_NE(save, nullptr);
    save->selectFile(QString::fromStdString(out));
    QMetaObject::invokeMethod(save, "accept");
    other.Send(peer::BlockDatagram("12345"));
    ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 2; }));

    QTcpServer server;  // the idle end closes a real connection
    switch (way) {
      case Way::Leave:
        // The receive is named first; No keeps the window and the receive.
        dialogs.confirmAnswers = {false};
        ComposerOf(w).leaveButton->click();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0], "檔案正在接收中,離開本討論室會中斷接收,確定要離開嗎?");
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(session_.peerTransfer->receivingFile);
        dialogs.confirmAnswers = {true, true};
        ComposerOf(w).leaveButton->click();
        EXPECT_EQ(dialogs.asked.size(), 3u);
        break;
      case Way::LinkLost:
        session_.linkDown = true;
        module_.inbound().QueuePush({"DI"});
        DispatcherTick(module_.inbound(), targets_);
        break;
      case Way::IdleEnd:
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        module_.SetRemotePort(server.serverPort());
        module_.Open("127.0.0.1");
        ASSERT_TRUE(PumpUntil([&] { return module_.IsActive(); }));
        session_.idle.Reset();
        for (int i = 0; i <= kIdleLimitTicks && !session_.linkDown; ++i) module_.IdleCheck();
        ASSERT_TRUE(session_.linkDown);
        DispatcherTick(module_.inbound(), targets_);
        break;
    }
    ASSERT_TRUE(PumpUntil([&] { return !w.isVisible(); }));
    if (way != Way::Leave) {
      EXPECT_TRUE(dialogs.asked.empty());
    }
    EXPECT_FALSE(session_.peerTransfer->receivingFile);

    EXPECT_EQ(w.windowTitle(), QStringLiteral("接收失敗!"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
    QFile kept(QString::fromStdString(part));
    EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("12345"));
    const QString line = w.messages().size() > 0
                             ? FromBig5(w.messages().rows().cell(0, KMessageText))
                             : QStringLiteral("(no line)");
    EXPECT_TRUE(line.contains(QString::fromStdString(part))) << line.toStdString();
    ASSERT_NE(w.chatLog(), nullptr);
    std::ifstream log(w.chatLog()->currentFile());
    std::stringstream logged;
    logged << log.rdbuf();
    EXPECT_NE(logged.str().find("檔案傳送: 接收失敗!"), std::string::npos) << logged.str();
    EXPECT_NE(logged.str().find(part), std::string::npos) << logged.str();

    // The sender's late blocks find nothing to join.
    other.Send(peer::BlockDatagram("67890"));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(other.got.size(), 2u);
    module_.Close();
  }
}

TEST_F(RoomTransferTest, WithoutItsPortTheSendButtonSaysWhyAndHowToMendIt) {
  QUdpSocket taken;
  ASSERT_TRUE(taken.bind(QHostAddress(kRoomAddress), port));
  RoomWindow& w = Open();
  EXPECT_FALSE(w.peer().bound());
  EXPECT_TRUE(MembersOf(w).sendFileButton->isEnabled());
  EXPECT_FALSE(MembersOf(w).sendFileButton->icon().isNull());  // a warning at a glance
  MembersOf(w).sendFileButton->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const std::string& said = dialogs.shown[0];
  const std::string portText = std::to_string(port);
  for (const std::string& part :
       {std::string("無法接收檔案"), std::string("別人傳給您的檔案也會失敗"),
        std::string("setcap cap_net_bind_service"), std::string("PEERPORT"), portText})
    EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
}

}  // namespace
