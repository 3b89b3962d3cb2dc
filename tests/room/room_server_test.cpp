// Two members talk in one room of a real natterly-server: the client under test, logged in
// and entered through the server link with a real room window, and a bare TCP client.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/window_registry.h"
#include "login/login_window.h"
#include "login/update.h"
#include "net/enter_room.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "protocol/big5.h"
#include "room/room_parts.h"
#include "room/room_window.h"
#include "server/raw_client.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/run_exchange.h"
#include "support/server_process.h"
#include "support/test_services.h"

namespace {

class RoomWithServer : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (server.folder() + "/data").c_str(), 1);
    // A port of our own for the window's peer endpoint, so the test binds nothing shared.
    std::ofstream(session_.AppDir() + "Natterly.INI", std::ios::binary)
        << "[NATTERLY]\r\nPEERBIND=127.0.0.14\r\n";
    session_.linkDown = false;
    session_.emoticonIndex = 0;
    DrainQueue(module.inbound());
    server.AddMember("alice", "Alice", "pw-a");
    server.AddMember("bob", "Bob", "pw-b");
    roomId = std::to_string(server.AddRoom(Utf8ToBig5("閒聊")));
    server.Start();
    session_.SetLink(&module);
    module.SetRemotePort(server.port());
    module.SetTargets(&targets_);
  }
  void TearDown() override {
    form.reset();
    session_.windows.room = nullptr;
    module.Close();
    session_.SetLink(nullptr);
    DrainQueue(module.inbound());
  }

  ServerProcess server;
  Session session_{server.folder() + "/"};
  ServerLink module{services, session_};
  WindowTargets targets_{session_};
  std::unique_ptr<RoomWindow> form;
  std::string roomId;
};

TEST_F(RoomWithServer, LinesTravelBothWaysAndShowNewestOnTop) {
  RawClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  auto bobLogin = bob.Login("bob", "pw-b");
  ASSERT_TRUE(bobLogin && (*bobLogin)[1] == "OK");
  bob.Send({"RE", "bob", roomId});
  auto entered = bob.NextOf("RE");
  ASSERT_TRUE(entered && (*entered)[1] == "OK");

  ASSERT_TRUE(SignInNow(module, session_, "127.0.0.1", "alice", "pw-a").accepted());
  // The room's name as the lobby sets it on entering.
  ASSERT_EQ(EnterRoomNow(module, session_, roomId, Utf8ToBig5("閒聊")), EnterRoomOutcome::Entered);
  form = std::make_unique<RoomWindow>(session_);
  session_.windows.room = form.get();
  RoomWindow& w = *form;
  w.show();
  ASSERT_TRUE(PumpUntil([&] { return w.members().size() == 2; }, 10000));
  EXPECT_EQ(MembersOf(w).countLabel->text(), QStringLiteral("總人數:2"));
  EXPECT_EQ(w.members().cell(0, 0), "alice");
  EXPECT_EQ(w.members().cell(1, 0), "bob");

  bob.Send({"ME", "bob", roomId, "255", "3", Utf8ToBig5("嗨 alice"), ""});
  ASSERT_TRUE(PumpUntil([&] { return w.messages().size() == 1; }, 10000));
  EXPECT_EQ(w.messages().rows().cell(0, KMessageSpeaker), "bob");
  EXPECT_EQ(w.messages().rows().cell(0, KMessageText), Utf8ToBig5("嗨 alice"));
  EXPECT_EQ(w.messages().rows().cell(0, KMessageColor), "255");
  EXPECT_EQ(w.messages().imageIndex(0), 3);
  auto bobsOwn = bob.NextOf("ME");  // the server relays to the sender too
  ASSERT_TRUE(bobsOwn);

  w.SetTextColor(0xFF0000);
  session_.emoticonIndex = 5;
  ComposerOf(w).lineInput->setText(QStringLiteral("你好 bob"));
  ComposerOf(w).codeInput->setPlainText(QStringLiteral("int main() {\n  return 0;\n}\n"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(ComposerOf(w).lineInput, &enter);

  auto line = bob.NextOf("ME");
  ASSERT_TRUE(line);
  ASSERT_GE(line->size(), 8u);
  EXPECT_EQ((*line)[2], "alice");
  EXPECT_EQ((*line)[3], roomId);
  EXPECT_EQ((*line)[4], "16711680");
  EXPECT_EQ((*line)[5], "5");
  EXPECT_EQ((*line)[6], Utf8ToBig5("你好 bob"));
  EXPECT_EQ((*line)[7], "int main() {\r\n  return 0;\r\n}\r\n");

  ASSERT_TRUE(PumpUntil([&] { return w.messages().size() == 2; }, 10000));
  const RowList& rows = w.messages().rows();
  EXPECT_EQ(rows.cell(0, KMessageSpeaker), "alice");  // newest on top
  EXPECT_EQ(rows.cell(0, KMessageCodeMark), "C");
  EXPECT_EQ(w.messages().code(0), "int main() {\r\n  return 0;\r\n}\r\n");
  EXPECT_EQ(rows.cell(1, KMessageSpeaker), "bob");
  EXPECT_EQ(rows.cell(1, KMessageCodeMark), "");

  // Both lines are in alice's log of the room, as they were shown, oldest first.
  {
    const std::string bobsId = rows.cell(1, KMessageId), ownId = rows.cell(0, KMessageId);
    ASSERT_GE(bobsId.size(), 14u);
    ASSERT_EQ(ownId.substr(0, 8), bobsId.substr(0, 8)) << "the two lines were sent on two days";
    auto hms = [](const std::string& id) {
      return id.substr(8, 2) + ":" + id.substr(10, 2) + ":" + id.substr(12, 2);
    };
    const std::string day =
        bobsId.substr(0, 4) + "-" + bobsId.substr(4, 2) + "-" + bobsId.substr(6, 2);
    std::ifstream in(server.folder() + "/data/natterly/logs/alice/閒聊/" + day + ".log",
                     std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), hms(bobsId) + " bob: 嗨 alice\n" + hms(ownId) +
                             " alice: 你好 bob\n    int main() {\n      return 0;\n    }\n");
  }

  // The viewer shows the kept code of the selected line.
  MessageListOf(w)->setCurrentIndex(MessageListOf(w)->model()->index(0, 0));
  w.OnLineClicked();
  EXPECT_EQ(LineOf(w).code->toPlainText(), QStringLiteral("int main() {\n  return 0;\n}"));

  // Leaving tells the server; bob's member list shrinks to himself. The server pushes a
  // list only when it differs from the one bob holds, and alice may have come and gone
  // between two pushes, so bob first asks for the list with her.
  bob.Send({"RM", roomId});
  std::optional<ComType> members;
  do members = bob.NextOf("RM");
  while (members && (*members)[1].find("alice") == std::string::npos);
  ASSERT_TRUE(members);
  dialogs.confirmAnswers = {true};
  w.reject();
  do members = bob.NextOf("RM");
  while (members && (*members)[1].find("alice") != std::string::npos);
  ASSERT_TRUE(members);
  EXPECT_EQ((*members)[1].substr(0, 3), "bob");
}

}  // namespace
