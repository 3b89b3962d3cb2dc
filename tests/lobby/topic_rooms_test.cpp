// Topic-room management: rights, the editor's round trip and the exact bytes sent.
#include "lobby/topic_rooms.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>

#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "editor_fixture.h"
#include "lobby/room_editor.h"
#include "net/server_link.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/qt_wait.h"
#include "support/script_server.h"

namespace {

// The room is named 專題 in Big5.
Row TopicRow(const std::string& initiator) {
  // Only the initiator varies, so a test can make the member either the room's initiator or
  // someone else.
  return {"\xb1\x4d\xc3\x44",
          "17",
          "2",
          "2002/07/16 08:00:00",
          "2002/07/17 22:30:00",
          initiator,
          "pw",
          "3",
          "OK"};
}

// EditorServices supplies the fake clock, the recorded dialogs and services. The member starts
// with score and rank 0, so rights come from being the initiator unless a test raises them.
class TopicRoomsTest : public ::testing::Test, protected EditorServices {
 protected:
  void SetUp() override {
    session_.member.code = "amy";
    session_.member.score = 0;
    session_.member.rank = 0;
    view.AppendRow("placeholder");
    SetRow(TopicRow("amy"));
  }
  void SetRow(const Row& cells) {
    // Cells after the first are appended to the row AppendRow returned, and that row is selected.
    view.Clear();
    std::size_t i = view.AppendRow(cells[0]);
    for (std::size_t c = 1; c < cells.size(); ++c) view.AppendCell(i, cells[c]);
    view.Select(i);
  }
  // Runs `step` with the editor once it is showing; remembers whether it ever opened.
  void WhenEditorShows(std::function<void(RoomEditor&)> step) {
    // Queued on a zero timer so the step runs from the event loop while the call under test is
    // still waiting for the editor to close.
    QTimer::singleShot(0, [this, step] {
      // Runs events until the window registry holds a visible editor.
      ASSERT_TRUE(PumpUntil(
          [&] { return session_.windows.roomEditor && session_.windows.roomEditor->isVisible(); }));
      editorOpened = true;
      RoomEditor* editor = session_.windows.roomEditor;
      step(*editor);
      // A step that leaves the editor open fails instead of hanging the test.
      QTimer::singleShot(0, editor, [editor] {
        if (editor->isVisible()) {
          ADD_FAILURE() << "the editor stayed open";
          editor->reject();
        }
      });
    });
  }
  // Fills the name, dates and times with values the editor accepts; the password field is left as
  // it was.
  static void FillValid(RoomEditor& f) {
    f.nameInput->setText(QStringLiteral("Qt"));
    f.openDateInput->SetText("2002/07/16");
    f.openTimeInput->SetText("08:00");
    f.closeDateInput->SetText("2002/07/17");
    f.closeTimeInput->SetText("22:30");
  }

  Session session_{"/nonexistent/"};  // reads no settings
  RowList view;
  FakeLink link;
  // Set only once the editor is visible; looping tests reset it before each case.
  bool editorOpened = false;
};

// A permitted member sees the editor and cancels; a refused one sees only the refusal text. In
// every case no editor stays registered and nothing is sent.
TEST_F(TopicRoomsTest, CreateRightsFollowScoreAndRank) {
  struct Case {
    int score, rank;
    bool may;
  } cases[] = {{25, 0, true}, {24, 1, false}, {3, 2, true}};
  for (const auto& c : cases) {
    session_.member.score = c.score;
    session_.member.rank = c.rank;
    editorOpened = false;
    dialogs.shown.clear();
    if (c.may) WhenEditorShows([](RoomEditor& f) { f.cancelButton->click(); });
    CreateTopicRoomClick(session_, link, services, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(editorOpened, c.may) << c.score << "/" << c.rank;
    EXPECT_EQ(dialogs.shown, c.may ? std::vector<std::string>{}
                                   : std::vector<std::string>{"很抱歉,星級會員才有權建立討論室!"});
    EXPECT_EQ(session_.windows.roomEditor, nullptr);
  }
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(TopicRoomsTest, CreateSendsTheEditorsFields) {
  WhenEditorShows([](RoomEditor& f) {
    EXPECT_EQ(f.windowTitle(), QStringLiteral("建立新的討論室"));
    FillValid(f);
    // The expected bytes have no blank around the name, so the surrounding blanks are dropped
    // before sending.
    f.nameInput->setText(QStringLiteral(" 程式 "));
    f.okButton->click();
  });
  // Returns true once OK has sent the message, and the editor is unregistered afterwards.
  EXPECT_TRUE(RequestCreateRoom(session_, link, services, nullptr));
  EXPECT_EQ(link.sent, std::vector<std::string>{"CR\x02"
                                                "amy\x02\xb5{\xa6\xa1\x02"
                                                "200207160800\x02"
                                                "200207172230\x02"});
  EXPECT_EQ(session_.windows.roomEditor, nullptr);

  // Closing the window counts as a cancel, so the call returns false and nothing more is sent.
  WhenEditorShows([](RoomEditor& f) { f.close(); });
  EXPECT_FALSE(RequestCreateRoom(session_, link, services, nullptr));
  EXPECT_EQ(link.sent.size(), 1u);
}

// Rank 3 may modify someone else's room and rank 2 may not. Rank 0 may modify only a room whose
// initiator matches the member with ASCII case folded; a trailing blank breaks the match.
TEST_F(TopicRoomsTest, ModifyRightsFollowRankAndInitiator) {
  struct Case {
    int rank;
    const char* initiator;
    bool may;
  } cases[] = {{3, "bob", true}, {2, "bob", false}, {0, "AMY", true}, {0, "amy ", false}};
  for (const auto& c : cases) {
    session_.member.rank = c.rank;
    SetRow(TopicRow(c.initiator));
    editorOpened = false;
    dialogs.shown.clear();
    if (c.may) WhenEditorShows([](RoomEditor& f) { f.cancelButton->click(); });
    ModifyTopicRoomClick(session_, view, link, services, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(editorOpened, c.may) << c.rank << " " << c.initiator;
    if (!c.may) {
      EXPECT_EQ(dialogs.shown, std::vector<std::string>{"您無此權限修改此討論室!"});
    }
  }
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(TopicRoomsTest, ModifySendsTheFullThenTheShortFormWithValuesTakenBeforehand) {
  // The editor is filled from the selected row before it shows: the raw name bytes, the dates and
  // times cut from the date-time cells, and the password.
  WhenEditorShows([this](RoomEditor& f) {
    EXPECT_EQ(f.windowTitle(), QStringLiteral("修改討論室"));
    EXPECT_EQ(f.RoomName(), "\xb1\x4d\xc3\x44");
    EXPECT_EQ(f.openDateInput->Text(), "2002/07/16");
    EXPECT_EQ(f.openTimeInput->Text(), "08:00");
    EXPECT_EQ(f.closeDateInput->Text(), "2002/07/17");
    EXPECT_EQ(f.closeTimeInput->Text(), "22:30");
    EXPECT_EQ(f.Password(), "pw");
    // A room list arriving meanwhile takes the selection away.
    SetRow({"other", "99", "2", "", "", "amy", "", "0", "OK"});
    view.Select(std::nullopt);
    f.closeTimeInput->SetText("23:00");
    f.okButton->click();
  });
  // This single Yes answers the password question the editor asks before accepting.
  dialogs.confirmAnswers = {true};
  ModifyTopicRoomClick(session_, view, link, services, nullptr);
  // First the full modify with the new closing time, then the short form naming only the room and
  // the initiator.
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0],
            "ER\x02"
            "17\x02"
            "amy\x02\xb1\x4d\xc3\x44\x02"
            "200207160800\x02"
            "200207172300\x02pw");
  EXPECT_EQ(link.sent[1],
            "ER\x02"
            "17\x02"
            "amy\x02");
  // The editor asked about the password before it let the change go.
  EXPECT_EQ(dialogs.asked.size(), 1u);
}

TEST_F(TopicRoomsTest, CancelledModifySendsNoShortForm) {
  WhenEditorShows([](RoomEditor& f) { f.cancelButton->click(); });
  ModifyTopicRoomClick(session_, view, link, services, nullptr);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(TopicRoomsTest, DeleteAsksAndSendsOnlyOnYes) {
  // The first click is answered No and sends nothing; the second is answered Yes and sends the
  // delete. The question shows the room's name as text, not as the row's raw bytes.
  dialogs.confirmAnswers = {false, true};
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_TRUE(link.sent.empty());
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_EQ(link.sent, std::vector<std::string>{"DR\x02"
                                                "17\x02"
                                                "amy"});
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0], "確定要刪除<專題>討論室嗎?");

  // Rank 2 may not delete another member's room and sees a refusal without being asked. Rank 3
  // may, after a Yes.
  session_.member.rank = 2;
  SetRow(TopicRow("bob"));
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"您無此權限刪除此討論室!"});
  session_.member.rank = 3;
  dialogs.confirmAnswers = {true};
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_EQ(link.sent.size(), 2u);
}

TEST_F(TopicRoomsTest, NoSelectionDoesNothingAndAShortRowIsReported) {
  // With nothing selected, both commands return without any dialog.
  view.Select(std::nullopt);
  ModifyTopicRoomClick(session_, view, link, services, nullptr);
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_TRUE(dialogs.shown.empty() && dialogs.errors.empty() && dialogs.asked.empty());

  session_.member.rank = 3;
  // Seven cells are too few for a modify and two are too few for a delete. Each reports an error,
  // asks nothing, sends nothing and leaves no editor.
  SetRow({"Qt", "17", "2", "2002/07/16 08:00:00", "2002/07/17 22:30:00", "amy", "OK"});
  ModifyTopicRoomClick(session_, view, link, services,
                       nullptr);  // no password cell: the status stands there
  SetRow({"Qt", "OK"});
  DeleteTopicRoomClick(session_, view, link, services);
  EXPECT_EQ(dialogs.errors.size(), 2u);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(session_.windows.roomEditor, nullptr);
}

// Through the server link's real socket: the scripted server sees exactly the two texts,
// and the tray menu's exit command closes an open editor as a cancel.
TEST_F(TopicRoomsTest, OverTheConnectionAndFromTheTrayMenu) {
  // A scripted server on loopback and a real link with auto dispatch off, so incoming data is not
  // dispatched behind the test's back.
  ScriptServer server;
  ServerLink module(services, session_);
  module.SetAutoDispatch(false);
  module.SetRemotePort(server.port());
  module.Open("127.0.0.1");
  // Waits until both ends see the connection before sending any command.
  ASSERT_TRUE(PumpUntil([&] { return module.IsActive() && server.connected(); }));

  WhenEditorShows([](RoomEditor& f) {
    FillValid(f);
    f.okButton->click();
  });
  dialogs.confirmAnswers = {true};
  ModifyTopicRoomClick(session_, view, module, services, nullptr);
  // The two messages reach the server back to back, with nothing added between them.
  const std::string expected =
      "ER\x02"
      "17\x02"
      "amy\x02Qt\x02"
      "200207160800\x02"
      "200207172230\x02pw"
      "ER\x02"
      "17\x02"
      "amy\x02";
  EXPECT_TRUE(PumpUntil([&] { return server.received().size() >= expected.size(); }));
  EXPECT_EQ(server.received(), expected);

  WhenEditorShows([&](RoomEditor& f) {
    FillValid(f);
    // Closing every window from the tray while the editor is filled ends the create as cancelled,
    // so the server still holds only the earlier bytes.
    TrayMenu::CloseAllWindows(session_.windows);
  });
  EXPECT_FALSE(RequestCreateRoom(session_, module, services, nullptr));
  QCoreApplication::processEvents();
  EXPECT_EQ(server.received(), expected);
  // Aborts the socket at once instead of waiting for an orderly close.
  module.socket->abort();
}

}  // namespace
