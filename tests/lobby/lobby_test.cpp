// The lobby window against a scripted loopback server, offscreen: list requests, the
// lists arriving through the dispatcher, and entering rooms.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/session_loop.h"
#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "lobby/room_editor.h"
#include "login/login_window.h"
#include "net/dispatcher.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "protocol/big5.h"
#include "protocol/codec.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/script_server.h"
#include "support/temp_folder.h"
#include "support/test_services.h"
#include "ui/tray_icon.h"

namespace {

const std::string kNotOpenMessage = "這個討論室開放時間還未到(或請按更新鈕)!";
const std::string kWrongPassword = "密碼錯誤!";
// The expected record of the password prompt, compared as a whole with dialogs.inputs.
const std::string kPasswordAsked = "進入此討論室需要密碼!|Input Password|masked";

// Rooms: a general one, a topic room not open yet, and password rooms. Cells 0..7.
std::string RoomRow(const std::string& name, const std::string& id, const std::string& type,
                    const std::string& opens, const std::string& password) {
  // The cells are name, id, type, opening time, a fixed closing time, an organiser, the password
  // and a count of 3, ending in 0x0d. The literal breaks after each "\x03" because a hex escape
  // keeps consuming hex digits: "\x032099" would not be 0x03 followed by "2099".
  return name + "\x03" + id + "\x03" + type + "\x03" + opens +
         "\x03"
         "2099/12/31 23:59:00\x03" +
         "amy\x03" + password +
         "\x03"
         "3\x0d";
}

// Rows are appended with no separator between them, because each RoomRow already ends in 0x0d. The
// last row has nine cells and no closing 0x0d, and the "Short" row has only three cells.
const std::string kRooms =
    RoomRow("\xa4\x40\xaf\xeb", "7", "1", "", "") +                     // "一般"
    RoomRow("Later", "8", "2", "2999/01/01 00:00:00", "") +             // not open
    RoomRow("Locked", "9", "2", "2001/01/01 00:00:00", "  secret  ") +  // padded password
    RoomRow("Spaces", "10", "1", "", "   ") +                           // no password at all
    RoomRow("Big5", "11", "1", "", "\xa4\x61") +                        // "兀"
    "Short\x03"
    "12\x03"
    "1\x0d" +  // a short row
    "Extra\x03"
    "13\x03"
    "2\x03"
    "2999/01/01 00:00:00\x03"
    "2999/12/31 23:59:00\x03"
    "amy\x03"
    "\x03"
    "0\x03"
    "extra";  // not open, one cell more

// Three members, the last one without a closing 0x0d. Their rooms 9 and 7 exist in kRooms; 404
// does not.
const std::string kMembers =
    "bob\x03"
    "2\x03"
    "Bob\x03"
    "9\x03"
    "30\x03"
    "10.0.0.2\x0d"
    "Carl\x03"
    "3\x03"
    "Carl\x03"
    "7\x03"
    "20\x03"
    "10.0.0.3\x0d"
    "amy\x03"
    "1\x03"
    "Amy\x03"
    "404\x03"
    "10\x03"
    "10.0.0.1";

// Counts the "RE\x02" prefixes in everything received so far. The search resumes one byte past
// each hit, and an empty string gives 0.
std::size_t CountEnterRequests(const std::string& received) {
  std::size_t n = 0;
  for (std::size_t p = received.find("RE\x02"); p != std::string::npos;
       p = received.find("RE\x02", p + 1))
    ++n;
  return n;
}

// Answers every "RE" request once with `answer`.
ScriptServer::Responder AnswerEnter(const std::string& answer) {
  // The responder is handed the whole received stream each time. The mutable answered counter
  // carries over between calls, so each request is answered exactly once. With one "RE" seen, the
  // first call returns one answer and sets answered to 1; later calls with the same stream return
  // "".
  return [answer, answered = std::size_t{0}](const std::string& received) mutable {
    std::string out;
    for (const std::size_t n = CountEnterRequests(received); answered < n; ++answered)
      out += "RE\x02" + answer + "\x04";
    return out;
  };
}

class LobbyTest : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  void SetUp() override {
    // Messages left queued by an earlier test would otherwise be dispatched into this one.
    DrainQueue(dm.inbound());
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    session_.member.code = "abc";
    session_.room.id.clear();
    session_.room.name.clear();
    session_.SetLink(&dm);
    dm.SetTargets(&targets_);
    // Ticks are driven by the tests: a tick that ran during the enter-room wait would take
    // the server's answer away from it.
    dm.SetAutoDispatch(false);
    // Connects to the scripted server and waits until the link leaves Pending and the server sees
    // the client. The state must then be Connected, not a failure.
    dm.SetRemotePort(server.port());
    dm.Open("127.0.0.1");
    ASSERT_TRUE(
        PumpUntil([&] { return session_.linkState != LinkState::Pending && server.connected(); }));
    ASSERT_EQ(session_.linkState, LinkState::Connected);
  }

  // The lobby goes first, then the socket is cut off from dm before abort, so the abort's signals
  // do not reach the link.
  void TearDown() override {
    lobby.reset();
    session_.windows.lobby = nullptr;
    dm.socket->disconnect(&dm);
    dm.socket->abort();
    session_.SetLink(nullptr);
    DrainQueue(dm.inbound());
  }

  void OpenLobby() {
    lobby = std::make_unique<LobbyWindow>(session_);
    session_.windows.lobby = lobby.get();
    lobby->show();
  }

  // Waits until the server has received `bytes` in all, then a little longer to see that
  // nothing more follows.
  std::string ReceivedAfterQuiet(std::size_t atLeast) {
    // Neither wait fails on timeout. The second wait always runs its full short time, catching
    // bytes that arrive late. The result is cumulative, so expectations include the lobby's
    // earlier "AL".
    PumpUntil([&] { return server.received().size() >= atLeast; });
    PumpUntil([] { return false; }, 50);
    return server.received();
  }

  // Sends the lists in one piece and runs one dispatcher tick once both are queued.
  void SendLists(const std::string& rooms, const std::string& members) {
    // Both messages go out in one write, each framed as a code, 0x02, the payload and 0x04.
    // Waiting until both are queued lets a single tick handle them together, which is how members
    // find room names from the same read.
    server.Send("RL\x02" + rooms +
                "\x04"
                "ML\x02" +
                members + "\x04");
    ASSERT_TRUE(PumpUntil([&] { return dm.inbound().QueueCount() == 2; }));
    dm.DispatchTick();
    ASSERT_EQ(dm.inbound().QueueCount(), 0);
  }

  void SelectAndDoubleClick(ReportView* view, const std::string& caption) {
    // If several rows share the caption, the last one wins. A missing caption fails the test
    // before any click.
    const RowList& rows = *view->rows();
    int at = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows.row(i)[0] == caption) at = static_cast<int>(i);
    ASSERT_GE(at, 0) << caption;
    // The view's tab must be current, or visualRect would not give a point on screen.
    ShowTabOf(view);
    QModelIndex index = view->model()->index(at, 0);
    QPoint where = view->visualRect(index).center();
    // As a real mouse does it: the first press selects, the second one double-clicks.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    AwaitEntry();
  }

  // An entry under way: notes how the lobby looks meanwhile, then runs events until it ends.
  void AwaitEntry() {
    // A double-click that started no entry (a refused room) records nothing. whileEntering
    // therefore holds only attempts that reached the waiting state.
    if (!lobby || !lobby->entering()) return;
    whileEntering.emplace_back(lobby->windowTitle(), lobby->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !lobby || !lobby->entering(); }, 10000));
  }
  std::vector<std::pair<QString, bool>> whileEntering;  // caption, enabled

  void ShowTabOf(ReportView* view) {
    // Any view other than the general list selects tab 1, so this is meant for the two room lists
    // only.
    lobby->tabs->setCurrentIndex(view == lobby->generalRoomList ? 0 : 1);
    QCoreApplication::processEvents();
  }

  ScriptServer server;
  TempFolder folder_;
  Session session_{folder_.path};
  ServerLink dm{services, session_};
  WindowTargets targets_{session_};
  std::unique_ptr<LobbyWindow> lobby;
};

TEST_F(LobbyTest, AsksForTheListsOnCreationAndOnRefresh) {
  OpenLobby();
  // Creating the lobby sends "AL" once; the refresh button sends it again.
  EXPECT_EQ(ReceivedAfterQuiet(2), "AL");
  ASSERT_NE(lobby->tray(), nullptr);
  EXPECT_TRUE(lobby->tray()->shown());
  lobby->refreshButton->click();
  EXPECT_EQ(ReceivedAfterQuiet(4), "ALAL");
  lobby.reset();
  session_.windows.lobby = nullptr;
  OpenLobby();  // every new lobby asks once
  EXPECT_EQ(ReceivedAfterQuiet(6), "ALALAL");
}

TEST_F(LobbyTest, ListsArrivingInOneReadFillAllThreeTabs) {
  OpenLobby();
  SendLists(kRooms, kMembers);
  auto captions = [](const RowList& rows) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows.row(i)[0]);
    return out;
  };
  // Type 1 rows fill the general tab and type 2 rows the topic tab, in the order received. This
  // includes "Short" with its three cells and "Extra" with its nine.
  EXPECT_EQ(captions(lobby->generalRooms),
            (std::vector<std::string>{"\xa4\x40\xaf\xeb", "Spaces", "Big5", "Short"}));
  EXPECT_EQ(captions(lobby->topicRooms), (std::vector<std::string>{"Later", "Locked", "Extra"}));
  // Locale order, not byte order (which would put "Carl" first), and room names looked
  // up in the rooms of the same read.
  EXPECT_EQ(captions(lobby->members), (std::vector<std::string>{"amy", "bob", "Carl"}));
  // The member in room 404 gets an empty room name, the one in room 9 gets "Locked", and the one
  // in room 7 gets the first room's name.
  EXPECT_EQ(lobby->members.row(0)[3], "");
  EXPECT_EQ(lobby->members.row(1)[3], "Locked");
  EXPECT_EQ(lobby->members.row(2)[3], "\xa4\x40\xaf\xeb");
  EXPECT_EQ(lobby->memberCountLabel->text(), QStringLiteral("線上總人數:3"));

  // The views show them, Big5 turned to text at this edge.
  auto* general = lobby->generalRoomList->model();
  auto* topic = lobby->topicRoomList->model();
  auto* members = lobby->memberList->model();
  EXPECT_EQ(general->rowCount(), 4);
  EXPECT_EQ(general->index(0, 0).data().toString(), QStringLiteral("一般"));
  EXPECT_EQ(topic->rowCount(), 3);
  // Column 8 is the status: the room whose opening time lies ahead is marked as not open, and
  // "Locked", whose opening time has passed, is OK.
  EXPECT_EQ(topic->index(0, 8).data().toString(), QStringLiteral("未開"));
  EXPECT_EQ(topic->index(1, 8).data().toString(), QStringLiteral("OK"));
  EXPECT_EQ(members->rowCount(), 3);
  EXPECT_EQ(members->index(1, 3).data().toString(), QStringLiteral("Locked"));

  // An empty member list empties the tab and its count.
  server.Send("ML\x04");
  ASSERT_TRUE(PumpUntil([&] { return dm.inbound().QueueCount() == 1; }));
  dm.DispatchTick();
  EXPECT_EQ(members->rowCount(), 0);
  EXPECT_EQ(lobby->memberCountLabel->text(), QStringLiteral("線上總人數:0"));
}

TEST_F(LobbyTest, ColumnsHaveTheirCaptionsAndWidthsAndHiddenOnesStayShut) {
  OpenLobby();
  struct View {
    ReportView* view;
    std::vector<std::pair<QString, int>> columns;  // width 0: hidden
  };
  const View views[] = {
      {lobby->generalRoomList,
       {{"討論室名稱", 240},
        {"ID", 0},
        {"Type", 0},
        {"Start Time", 0},
        {"End Time", 0},
        {"Master", 0},
        {"Password", 0},
        {"人數", 40},
        {"Ready", 0}}},
      {lobby->topicRoomList,
       {{"討論室名稱", 180},
        {"ID", 0},
        {"Type", 0},
        {"開室日期", 110},
        {"關閉日期", 110},
        {"發起會員", 100},
        {"Password", 0},
        {"人數", 40},
        {"狀況", 44}}},
      {lobby->memberList,
       {{"會員代號", 100},
        {"MemberId", 0},
        {"姓名", 120},
        {"目前所在討論室", 200},
        {"總績分", 76}}},
  };
  // Each view must have exactly the listed columns with their captions and widths. Zero-width
  // columns must also be Fixed, so the user cannot drag them open.
  for (const auto& v : views) {
    ASSERT_EQ(v.view->model()->columnCount(), static_cast<int>(v.columns.size()));
    for (int i = 0; i < static_cast<int>(v.columns.size()); ++i) {
      const auto& [caption, width] = v.columns[static_cast<std::size_t>(i)];
      EXPECT_EQ(v.view->model()->headerData(i, Qt::Horizontal).toString(), caption);
      EXPECT_EQ(v.view->columnWidthAt(i), width) << caption.toStdString();
      if (width == 0) {
        EXPECT_EQ(v.view->header()->sectionResizeMode(i), QHeaderView::Fixed)
            << caption.toStdString();
      }
    }
    EXPECT_EQ(v.view->selectionMode(), QAbstractItemView::SingleSelection);
  }
  EXPECT_EQ(lobby->windowTitle(), QStringLiteral("Natterly大廳"));
  EXPECT_EQ(lobby->tabs->currentIndex(), 0);
  EXPECT_EQ(lobby->tabs->tabText(2), QStringLiteral("線上會員"));
  EXPECT_EQ(lobby->size(), QSize(642, 420));

  bool cancelled = false;
  // The leave button must reject the dialog, not merely hide it.
  QObject::connect(lobby.get(), &QDialog::rejected, [&] { cancelled = true; });
  lobby->leaveButton->click();  // "離開"
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(lobby->isVisible());
}

TEST_F(LobbyTest, DoubleClickOnAGeneralRoomEntersIt) {
  server.SetResponder(AnswerEnter("OK"));
  OpenLobby();
  SendLists(kRooms, kMembers);
  whileEntering.clear();
  SelectAndDoubleClick(lobby->generalRoomList, "\xa4\x40\xaf\xeb");
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(dialogs.inputs.empty());
  // The enter request carries the member code set in SetUp and the room id, and no password field.
  EXPECT_EQ(ReceivedAfterQuiet(9),
            "ALRE\x02"
            "abc\x02"
            "7");
  EXPECT_EQ(lobby->result(), QDialog::Accepted);
  EXPECT_EQ(session_.room.id, "7");
  EXPECT_EQ(session_.room.name, "\xa4\x40\xaf\xeb");
  // Disabled and captioned while waiting, restored after.
  ASSERT_FALSE(whileEntering.empty());
  EXPECT_EQ(whileEntering.front(), std::make_pair(QStringLiteral("Entering Room ..."), false));
  EXPECT_EQ(lobby->windowTitle(), QStringLiteral("Natterly大廳"));
  EXPECT_TRUE(lobby->isEnabled());
}

TEST_F(LobbyTest, PasswordAnswersAreComparedWithTheTrimmedPasswordIgnoringAsciiCase) {
  server.SetResponder(AnswerEnter("OK"));
  struct Case {
    const char* name;
    const char* room;
    std::optional<std::string> answer;
    bool asked, entered;
  };
  // Only the listed password is trimmed, so an answer with a trailing space fails. A password made
  // only of spaces trims to nothing and no prompt appears. The case fold must not treat a Big5
  // byte as a letter, so the last Big5 case is refused.
  const Case cases[] = {
      {"right, other case", "Locked", "SeCrEt", true, true},
      {"wrong", "Locked", "secrets", true, false},
      {"cancelled", "Locked", std::nullopt, true, false},
      {"trailing space in the answer", "Locked", "secret ", true, false},
      {"password of spaces only", "Spaces", std::nullopt, false, true},
      {"the right Big5 character", "Big5", "兀", true, true},
      {"a Big5 character differing in a letter-like byte", "Big5", "乙", true, false},
  };
  for (const auto& c : cases) {
    // Every case starts with fresh records. Its single queued answer is the prompt's reply;
    // nullopt stands for cancelling the prompt.
    dialogs = RecordingDialogs();
    dialogs.inputAnswers = {c.answer};
    // Requests from earlier cases are counted out, so only this case's enter request is checked.
    const std::size_t before = CountEnterRequests(server.received());
    OpenLobby();
    SendLists(kRooms, kMembers);
    SelectAndDoubleClick(
        std::string(c.room) == "Locked" ? lobby->topicRoomList : lobby->generalRoomList, c.room);
    EXPECT_EQ(dialogs.inputs,
              c.asked ? std::vector<std::string>{kPasswordAsked} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(lobby->result() == QDialog::Accepted, c.entered) << c.name;
    EXPECT_EQ(dialogs.shown,
              c.entered ? std::vector<std::string>{} : std::vector<std::string>{kWrongPassword})
        << c.name;
    // A quiet wait, so that a request sent late would still be counted.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(CountEnterRequests(server.received()), before + (c.entered ? 1 : 0)) << c.name;
    // A server that lists the password itself is sent no answer: "RE" keeps its three fields.
    if (c.answer && !c.answer->empty()) {
      EXPECT_EQ(server.received().find(Utf8ToBig5(*c.answer)), std::string::npos) << c.name;
    }
    // Each case gets a lobby of its own, and each new lobby asks for the lists again.
    lobby.reset();
    session_.windows.lobby = nullptr;
  }
}

TEST_F(LobbyTest, RoomsThatCannotBeEnteredSendNothing) {
  OpenLobby();
  SendLists(kRooms, kMembers);
  // "Later" opens in the future, so it must be refused with the not-open message and no request.
  SelectAndDoubleClick(lobby->topicRoomList, "Later");
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{kNotOpenMessage}));
  // The status follows extra cells: still refused.
  SelectAndDoubleClick(lobby->topicRoomList, "Extra");
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{kNotOpenMessage, kNotOpenMessage}));
  // A row with only three cells is reported through the error dialog, not the message box.
  SelectAndDoubleClick(lobby->generalRoomList, "Short");
  EXPECT_EQ(dialogs.errors.size(), 1u);

  // No selection: nothing at all.
  lobby->generalRoomList->setCurrentIndex(QModelIndex());
  // Both the view's index and the row list's own selection are cleared, and the handler is called
  // directly, so no mouse event is involved.
  lobby->generalRooms.Select(std::nullopt);
  lobby->OnRoomDoubleClicked(lobby->generalRoomList);
  EXPECT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.errors.size(), 1u);
  EXPECT_TRUE(dialogs.inputs.empty());
  // Nothing beyond the lobby's first "AL" may have been sent.
  EXPECT_EQ(ReceivedAfterQuiet(2), "AL");
  EXPECT_TRUE(session_.room.id.empty());
  EXPECT_NE(lobby->result(), QDialog::Accepted);
}

TEST_F(LobbyTest, RefusedEntryRestoresCaptionAndInput) {
  // Every enter request is answered "NO".
  server.SetResponder(AnswerEnter("NO"));
  OpenLobby();
  SendLists(kRooms, kMembers);
  lobby->setWindowTitle(QStringLiteral("mine"));
  SelectAndDoubleClick(lobby->generalRoomList, "\xa4\x40\xaf\xeb");
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Enter Room Error!"}));
  EXPECT_EQ(lobby->windowTitle(), QStringLiteral("mine"));
  EXPECT_TRUE(lobby->isEnabled());
  EXPECT_NE(lobby->result(), QDialog::Accepted);
  EXPECT_EQ(session_.room.id, "7");  // the attempt's values stay
  EXPECT_EQ(session_.room.name, "\xa4\x40\xaf\xeb");
}

TEST_F(LobbyTest, ALinkLostWhileEnteringLetsTheDispatcherWorkDuringTheBoxAndClosesTheLobby) {
  OpenLobby();
  SendLists(kRooms, kMembers);
  // The server never answers; it drops the client after 100 ms, so the wait ends through the link
  // going down.
  QTimer::singleShot(100, [&] { server.CloseClient(); });  // no answer: the link goes down
  bool heldDuringBox = true;
  // Runs while the message box is open. It records whether the entry still counts as under way,
  // and it ticks the dispatcher so the queued disconnect is handled during the box.
  dialogs.whileShown = [&](const std::string&) {
    heldDuringBox = lobby->entering();
    dm.DispatchTick();  // a tick while the box is open
  };
  SelectAndDoubleClick(lobby->generalRoomList, "\xa4\x40\xaf\xeb");
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"Server Off Line!"}));
  EXPECT_FALSE(heldDuringBox);
  EXPECT_TRUE(lobby->ended());  // closed by the disconnect, as anywhere else
  EXPECT_FALSE(lobby->isVisible());
  EXPECT_EQ(lobby->result(), QDialog::Rejected);
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
}

TEST_F(LobbyTest, APasswordAnsweredAfterTheLobbyEndedEntersNothingAndSaysNothing) {
  server.SetResponder(AnswerEnter("OK"));
  struct Case {
    const char* how;
    std::function<void()> closeLobby;
    std::string answer;
  } cases[] = {
      {"結束 in the tray menu, then the right password",
       [&] { TrayMenu::CloseAllWindows(session_.windows); }, "secret"},
      {"the link drops, then a wrong password",
       [&] {
         server.CloseClient();
         ASSERT_TRUE(PumpUntil([&] { return dm.inbound().QueueCount() > 0; }));
         dm.DispatchTick();
       },
       "wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    dialogs = RecordingDialogs();
    dialogs.inputAnswers = {c.answer};
    // The lobby is closed while the password prompt is open; only after that does the prompt
    // return its answer.
    dialogs.whileInput = [&](const std::string&) {
      c.closeLobby();
      EXPECT_TRUE(PumpUntil([&] { return lobby->ended(); }));
    };
    OpenLobby();
    SendLists(kRooms, kMembers);
    const std::size_t before = CountEnterRequests(server.received());
    SelectAndDoubleClick(lobby->topicRoomList, "Locked");
    EXPECT_EQ(dialogs.inputs, std::vector<std::string>{kPasswordAsked});
    EXPECT_TRUE(lobby->ended());
    EXPECT_EQ(lobby->result(), QDialog::Rejected);
    EXPECT_TRUE(dialogs.shown.empty() && dialogs.errors.empty());
    PumpUntil([] { return false; }, 100);
    // After the quiet wait, no enter request may have followed the late answer.
    EXPECT_EQ(CountEnterRequests(server.received()), before);
    lobby.reset();
    session_.windows.lobby = nullptr;
    // A case that dropped the link reconnects, so the next case starts connected with an empty
    // queue.
    if (!dm.IsActive()) {
      dm.Open("127.0.0.1");
      ASSERT_TRUE(PumpUntil(
          [&] { return session_.linkState == LinkState::Connected && server.connected(); }));
    }
    DrainQueue(dm.inbound());
  }
}

TEST_F(LobbyTest, TheRoomEditorBlocksTheLobbyAndEveryCloseOfTheLobbyTakesItAlong) {
  session_.member.score = 30;  // may create topic rooms
  struct Case {
    const char* how;
    std::function<void()> closeLobby;
  } cases[] = {
      {"the link goes down",
       [&] {
         server.CloseClient();
         ASSERT_TRUE(PumpUntil([&] { return dm.inbound().QueueCount() > 0; }));
         dm.DispatchTick();
       }},
      {"the tray menu's exit", [&] { TrayMenu::CloseAllWindows(session_.windows); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    OpenLobby();
    bool checked = false;
    // A zero timer fires inside the event loop that the blocking click runs while the room editor
    // is open. It checks that the editor is the lobby's window-modal child and the application's
    // modal window, types into it, then closes the lobby.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(PumpUntil(
          [&] { return session_.windows.roomEditor && session_.windows.roomEditor->isVisible(); }));
      EXPECT_EQ(session_.windows.roomEditor->parentWidget(), lobby.get());
      EXPECT_EQ(session_.windows.roomEditor->windowModality(), Qt::WindowModal);
      EXPECT_EQ(QGuiApplication::modalWindow(), session_.windows.roomEditor->windowHandle());
      checked = true;
      session_.windows.roomEditor->nameInput->setText(QStringLiteral("half typed"));
      c.closeLobby();
    });
    lobby->createRoomButton->click();  // "建立新專題討論室"
    // checked shows the timer ran before the click returned. The half-typed editor must then be
    // gone with no question asked and no "CR" request sent.
    EXPECT_TRUE(checked);
    EXPECT_EQ(session_.windows.roomEditor, nullptr);
    EXPECT_TRUE(lobby->ended());
    EXPECT_EQ(lobby->result(), QDialog::Rejected);
    EXPECT_TRUE(dialogs.asked.empty() && dialogs.shown.empty());
    EXPECT_EQ(server.received().find("CR"), std::string::npos);
    lobby.reset();
    session_.windows.lobby = nullptr;
    if (!dm.IsActive()) {
      dm.Open("127.0.0.1");
      ASSERT_TRUE(PumpUntil(
          [&] { return session_.linkState == LinkState::Connected && server.connected(); }));
    }
    DrainQueue(dm.inbound());
  }
}

TEST_F(LobbyTest, DisconnectClosesTheLobbyAndTheLoopShowsTheLogin) {
  dialogs.confirmAnswers = {true, true, true};
  int logins = 0;
  bool lobbyAsked = false;
  QTimer driver;
  driver.setInterval(5);
  // Polls every 5 ms. The first login window signs in for real and the second is rejected, which
  // ends the loop. Once the last two bytes received are "AL", meaning the lobby asked for its
  // lists, the server drops the client.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (session_.windows.login && session_.windows.login->isVisible() &&
        session_.windows.login->signInButton->isEnabled()) {
      ++logins;
      if (logins == 1) {
        // The first login signs in for real; the second login window is left.
        session_.windows.login->hostInput->setEditText(QStringLiteral("127.0.0.1"));
        session_.windows.login->memberCodeInput->setText(QStringLiteral("abc"));
        session_.windows.login->passwordInput->setText(QStringLiteral("pw"));
        session_.windows.login->signInButton->click();
      } else {
        session_.windows.login->done(QDialog::Rejected);
      }
    } else if (session_.windows.lobby && session_.windows.lobby->isVisible() && !lobbyAsked &&
               server.received().size() >= 2 &&
               server.received().compare(server.received().size() - 2, 2, "AL") == 0) {
      lobbyAsked = true;
      server.CloseClient();  // the server goes away: "DI"
    }
  });
  driver.start();
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Forces both windows shut after 20 s; the check after the loop requires that this never fired.
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (session_.windows.lobby) session_.windows.lobby->done(QDialog::Rejected);
    if (session_.windows.login) session_.windows.login->done(QDialog::Rejected);
  });
  watchdog.start(20000);
  // rfind at position 0 is a prefix test: only a request starting with "LI" gets the sign-in
  // reply.
  server.SetResponder([](const std::string& r) -> std::string {
    return r.rfind("LI", 0) == 0 ? "LI\x02OK\x02"
                                   "0\x02"
                                   "0\x04"
                                 : "";
  });
  // Automatic dispatch is switched on because the session loop runs its own windows and the test
  // ticks nothing here.
  dm.SetAutoDispatch(true);
  RunSessionLoop(session_);
  EXPECT_TRUE(watchdog.isActive()) << "the loop had to be ended by force";
  EXPECT_TRUE(lobbyAsked);
  // Two logins: the one before the disconnect and the one the loop shows after it.
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(session_.linkState, LinkState::Disconnected);
  EXPECT_EQ(session_.windows.lobby, nullptr);
}

}  // namespace
