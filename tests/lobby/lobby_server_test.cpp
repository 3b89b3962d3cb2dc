// The lobby signed in to a real natterly-server through the login window: the lists it
// fills, entering a room, and topic rooms created, modified and deleted from its buttons,
// each change showing in the server's own next room list.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "lobby/room_editor.h"
#include "login/login_window.h"
#include "net/server_link.h"
#include "platform/qt_pump.h"
#include "protocol/ascii_fold.h"
#include "protocol/big5.h"
#include "server/raw_client.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "support/test_services.h"

namespace {

namespace fs = std::filesystem;

constexpr int kServerWaitMs = 20000;  // logins hash passwords on purpose slowly

// The server link, noting every message on its way to the server.
class RecordingModule final : public ServerLink {
 public:
  using ServerLink::ServerLink;
  // Only messages sent while the link is active are recorded; every message is still passed on
  // unchanged.
  void Send(const std::string& message) override {
    if (IsActive()) sent.push_back(message);
    ServerLink::Send(message);
  }
  std::vector<std::string> sent;
};

// Returns a copy of the first row with that caption, or nothing if no row has it.
std::optional<Row> FindRow(const RowList& rows, const std::string& caption) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows.row(i)[0] == caption) return rows.row(i);
  return std::nullopt;
}

// Same caption listing as in the list tests: column 0 of each row in display order.
std::vector<std::string> Captions(const RowList& rows) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows.row(i)[0]);
  return out;
}

// Overwrites a masked field from its first place, as typing does.
void TypeInto(MaskEdit* field, const QString& digits) {
  field->setCursorPosition(0);
  QTest::keyClicks(field, digits);
}

class LobbyServerTest : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  // XDG_CONFIG_HOME points at the test's temporary folder, so any configuration the windows read
  // or write lands there. Leftover inbound messages are drained, and the session's link, member
  // and room fields are reset before the recording link is attached.
  void SetUp() override {
    dir = folder_.path;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    DrainQueue(dm.inbound());
    session_.linkState = LinkState::Pending;
    session_.linkDown = false;
    session_.member.code.clear();
    session_.member.score = session_.member.rank = 0;
    session_.room.id.clear();
    session_.room.name.clear();
    session_.SetLink(&dm);
    dm.SetTargets(&targets_);
  }

  void TearDown() override {
    // The lobby goes first while the link still exists. The socket's signals are cut from the link
    // before the abort, so the abort reaches nothing. Then the link is detached, leftover messages
    // drained and the folder removed.
    CloseLobby();
    dm.socket->disconnect(&dm);
    dm.socket->abort();
    session_.SetLink(nullptr);
    DrainQueue(dm.inbound());
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void StartServer() {
    server.Start();
    // The link can target the server only after Start, once the server's port is known.
    dm.SetRemotePort(server.port());
  }

  void CloseLobby() {
    lobby.reset();
    // The session's pointer is cleared along with the window, so nothing can reach a destroyed
    // lobby through it.
    session_.windows.lobby = nullptr;
  }

  // Signs in through the login window, then opens a lobby and waits for its lists.
  void SignIn(const std::string& code, const std::string& password) {
    CloseLobby();
    auto login = std::make_unique<LoginWindow>(session_);
    session_.windows.login = login.get();
    login->hostInput->setEditText(QStringLiteral("127.0.0.1"));
    login->memberCodeInput->setText(QString::fromStdString(code));
    login->passwordInput->setText(QString::fromStdString(password));
    login->OnSignInClicked();
    // Sign-in is asynchronous: events are pumped until the login stops attempting, for at most
    // kServerWaitMs.
    ASSERT_TRUE(PumpUntil([&] { return !login->attempting(); }, kServerWaitMs));
    session_.windows.login = nullptr;
    // A refused sign-in reports the last dialog message and the server log.
    ASSERT_EQ(login->result(), QDialog::Accepted)
        << (dialogs.shown.empty() ? std::string() : dialogs.shown.back()) << server.log();
    ASSERT_EQ(session_.member.code, code);
    login.reset();

    lobby = std::make_unique<LobbyWindow>(session_);
    session_.windows.lobby = lobby.get();
    topicFills = 0;
    // Counts resets of the topic view's model. Tests compare this count before and after an action
    // to see that the topic list was refilled.
    QObject::connect(lobby->topicRoomList->model(), &QAbstractItemModel::modelReset,
                     [this] { ++topicFills; });
    lobby->show();
    // "ML" follows "RL": once the member sees itself (as the server spells its code), both
    // lists are in.
    ASSERT_TRUE(PumpUntil(
        [&] {
          // Codes are compared with ASCII case folded, because the member may type "AMY" while the
          // server lists "amy".
          for (std::size_t i = 0; i < lobby->members.size(); ++i)
            if (AsciiUpper(lobby->members.row(i)[0]) == AsciiUpper(code)) return true;
          return false;
        },
        kServerWaitMs))
        << server.log();
  }

  void Select(ReportView* view, const std::string& caption) {
    // Switches to the view's tab and processes events, so the view is laid out before its row's
    // rectangle is used for the click.
    lobby->tabs->setCurrentIndex(view == lobby->generalRoomList ? 0 : 1);
    QCoreApplication::processEvents();
    const RowList& rows = *view->rows();
    int at = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows.row(i)[0] == caption) at = static_cast<int>(i);
    ASSERT_GE(at, 0) << caption;
    const QPoint where = view->visualRect(view->model()->index(at, 0)).center();
    // A real mouse click at the centre of the row's first cell, then checks that the list's
    // selection followed it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    ASSERT_NE(rows.selectedRow(), nullptr);
    ASSERT_EQ((*rows.selectedRow())[0], caption);
  }

  void DoubleClick(ReportView* view, const std::string& caption) {
    Select(view, caption);
    const RowList& rows = *view->rows();
    const int at = static_cast<int>(*rows.selected());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                       view->visualRect(view->model()->index(at, 0)).center());
    // The wait happens only if the double click started an entry attempt; a refusal shown at once
    // returns straight away. The lobby may be gone by the time the answer arrives, so that also
    // ends the wait.
    if (lobby && lobby->entering()) {
      ASSERT_TRUE(PumpUntil([&] { return !lobby || !lobby->entering(); }, kServerWaitMs));
    }
  }

  // What the module sent since `from`.
  std::vector<std::string> SentSince(std::size_t from) const {
    // The start is clamped, so an index past the end gives an empty list rather than an invalid
    // iterator.
    return {dm.sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, dm.sent.size())),
            dm.sent.end()};
  }

  // Runs `fill` on the room editor once it shows, then presses its "確定"; an editor that
  // stays open after that fails the test instead of hanging it.
  void WhenEditorShows(std::function<void(RoomEditor&)> fill) {
    // The button's click returns only once the editor has closed, so the filling is queued
    // beforehand with a zero timer. It then polls until the registered editor is visible.
    QTimer::singleShot(0, [this, fill] {
      if (!PumpUntil([&] {
            return session_.windows.roomEditor && session_.windows.roomEditor->isVisible();
          })) {
        ADD_FAILURE() << "the room editor did not open";
        return;
      }
      RoomEditor* editor = session_.windows.roomEditor;
      fill(*editor);
      editor->okButton->click();
      // This check is bound to the editor as its context, so Qt drops it if the editor is
      // destroyed first. If the editor is still up after OK was handled, rejecting it ends the
      // dialog, so the test fails rather than blocking.
      QTimer::singleShot(0, editor, [editor] {
        if (editor->isVisible()) {
          ADD_FAILURE() << "the room editor stayed open";
          editor->reject();
        }
      });
    });
  }

  // Waits for the topic view to be refilled until `done` holds.
  bool TopicViewUntil(const std::function<bool()>& done) {
    // It only pumps until the condition holds. Whether a refill happened is for callers to check
    // against topicFills.
    return PumpUntil([&] { return done(); }, kServerWaitMs);
  }

  fs::path dir;
  ServerProcess server;
  // Must be declared before session_, which is built from its path, since members are initialised
  // in declaration order.
  TempFolder folder_;
  Session session_{folder_.path};
  // Built on session_, so session_ has to be declared above it; SetUp attaches it to the session
  // as its link.
  RecordingModule dm{services, session_};
  WindowTargets targets_{session_};
  std::unique_ptr<LobbyWindow> lobby;
  int topicFills = 0;
};

TEST_F(LobbyServerTest, ListsAfterARealLoginAndEnteringAGeneralRoom) {
  // The fourth and fifth arguments set score and rank; amy's 30 and 0 are checked right after
  // sign-in.
  server.AddMember("amy", "Amy", "amy-pass", 30, 0);
  server.AddMember("bob", "Bob", "bob-pass");
  // The room name is stored as Big5 bytes. The lobby's rows keep those bytes, while its views show
  // the decoded text.
  const std::string hall = Utf8ToBig5("大廳");
  const long long hallId = server.AddRoom(hall);
  server.AddRoom("Qt");
  server.AddTopicRoom("Open topic", "202001010000", "209912312359", "", "bob");
  server.AddTopicRoom("Later", "209901010000", "209912312359", "", "bob");
  StartServer();

  // Another member sits in the hall.
  RawClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  auto reply = bob.Login("bob", "bob-pass");
  ASSERT_TRUE(reply && (*reply)[1] == "OK");
  bob.Send({"RE", "bob", std::to_string(hallId)});
  reply = bob.NextOf("RE");
  ASSERT_TRUE(reply && (*reply)[1] == "OK");

  SignIn("amy", "amy-pass");
  EXPECT_EQ(session_.member.score, 30);
  EXPECT_EQ(session_.member.rank, 0);
  // Only two messages had gone out by the time both lists arrived, the second being the list
  // request.
  ASSERT_EQ(dm.sent.size(), 2u);
  EXPECT_EQ(dm.sent[1], "AL");

  EXPECT_EQ(Captions(lobby->generalRooms), (std::vector<std::string>{hall, "Qt"}));
  EXPECT_EQ(Captions(lobby->topicRooms), (std::vector<std::string>{"Open topic", "Later"}));
  const Row open = *FindRow(lobby->topicRooms, "Open topic");
  // Topic rows have nine cells: the eight the server sends plus the status added when decoding.
  // Stamps read as yyyy/mm/dd hh:mm:ss, the owner is at 5 and the status at 8.
  ASSERT_EQ(open.size(), 9u);
  EXPECT_EQ(open[3], "2020/01/01 00:00:00");
  EXPECT_EQ(open[5], "bob");
  EXPECT_EQ(open[8], "OK");
  // "Later" opens in 2099, so its status is the not-yet-open mark rather than "OK".
  EXPECT_EQ(FindRow(lobby->topicRooms, "Later")->back(), Utf8ToBig5("未開"));
  EXPECT_EQ(Captions(lobby->members), (std::vector<std::string>{"amy", "bob"}));
  EXPECT_EQ(FindRow(lobby->members, "amy")->at(3), "");
  EXPECT_EQ(FindRow(lobby->members, "bob")->at(3), hall);  // the room's name, not its ID
  EXPECT_EQ(lobby->memberCountLabel->text(), QStringLiteral("線上總人數:2"));
  // The member's room cell holds Big5 bytes, but the view shows it as decoded text.
  EXPECT_EQ(lobby->memberList->model()->index(1, 3).data().toString(), QStringLiteral("大廳"));
  EXPECT_EQ(lobby->topicRoomList->model()->index(1, 8).data().toString(), QStringLiteral("未開"));

  // Painted over the green tile: an empty stretch shows the tile, the selected row its texts
  // yellow on blue, another row blue text on the tile.
  Select(lobby->topicRoomList, "Open topic");
  const QImage tile = lobby->backgroundTile->pixmap().toImage();
  ASSERT_FALSE(tile.isNull());
  const QImage shot = lobby->topicRoomList->viewport()->grab().toImage();
  // A point near the bottom-right corner, below the last painted row. The tile repeats, so its
  // colour is read at these coordinates taken modulo the tile size.
  const QPoint empty(shot.width() - 3, shot.height() - 3);
  EXPECT_EQ(shot.pixelColor(empty),
            tile.pixelColor(empty.x() % tile.width(), empty.y() % tile.height()));
  // Text edges are smoothed into what lies behind them: count colours near enough.
  auto yellowish = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 120; };
  auto bluish = [](QColor c) { return c.blue() > 150 && c.red() < 120 && c.green() < 120; };
  // Counts the pixels across the full viewport width within one row's height that pass a colour
  // test.
  auto count = [&](int row, const std::function<bool(QColor)>& near) {
    const QRect r = lobby->topicRoomList->visualRect(lobby->topicRoomList->model()->index(row, 0));
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = 0; x < shot.width(); ++x) n += near(shot.pixelColor(x, y));
    return n;
  };
  // Row 0 is the selected "Open topic", so it shows both blue and yellow; the unselected row 1
  // shows blue but no yellow.
  EXPECT_GT(count(0, bluish), 0);
  EXPECT_GT(count(0, yellowish), 0);
  EXPECT_GT(count(1, bluish), 0);
  EXPECT_EQ(count(1, yellowish), 0);

  // "Later" has not opened yet, so the lobby refuses with a message and sends nothing.
  DoubleClick(lobby->topicRoomList, "Later");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"這個討論室開放時間還未到(或請按更新鈕)!"});
  EXPECT_EQ(dm.sent.size(), 2u);

  DoubleClick(lobby->generalRoomList, hall);
  // The lobby closes as accepted only after the server has answered the entry.
  EXPECT_EQ(lobby->result(), QDialog::Accepted);  // the server answered "RE" "OK"
  // A general room's entry carries the member code and room ID and no password field.
  EXPECT_EQ(dm.sent.back(),
            "RE\x02"
            "amy\x02" +
                std::to_string(hallId));
  EXPECT_EQ(session_.room.id, std::to_string(hallId));
  EXPECT_EQ(session_.room.name, hall);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  // The server has her in the room: its member list of the hall names her.
  bool listed = false;
  // Reads bob's "RM" messages, waiting up to five seconds for each, until one lists amy's code as
  // a cell; a timeout ends the loop.
  while (!listed) {
    auto rm = bob.NextOf("RM", std::chrono::seconds(5));
    if (!rm) break;
    listed = (*rm)[1].find("amy\x03") != std::string::npos;
  }
  EXPECT_TRUE(listed);
}

TEST_F(LobbyServerTest, CreateRightsFollowScoreAndRank) {
  // The boundary cases: score 25 at rank 0 may create and 24 at rank 1 may not, while rank 2 may
  // create with a score of 0.
  server.AddMember("star", "Star", "pw-star", 25, 0);
  server.AddMember("near", "Near", "pw-near", 24, 1);
  server.AddMember("mod", "Mod", "pw-mod", 0, 2);
  StartServer();

  struct Case {
    const char* code;
    const char* password;
    std::string room;
    bool may;
  } cases[] = {{"star", "pw-star", "Star's room", true},
               {"near", "pw-near", "Near's room", false},
               {"mod", "pw-mod", Utf8ToBig5("專題"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SignIn(c.code, c.password);
    // Fresh recorded dialogs for each member, so messages from earlier sign-ins do not count.
    dialogs = RecordingDialogs();
    const std::size_t before = dm.sent.size();
    const int fills = topicFills;
    if (c.may) {
      WhenEditorShows([&](RoomEditor& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("建立新的討論室"));
        f.SetRoomName(c.room);
        TypeInto(f.openDateInput, QStringLiteral("20020716"));
        TypeInto(f.openTimeInput, QStringLiteral("0800"));
        TypeInto(f.closeDateInput, QStringLiteral("20991231"));
        TypeInto(f.closeTimeInput, QStringLiteral("2359"));
      });
    }
    // For a refused member no editor opens; the click returns as soon as the message is shown.
    lobby->createRoomButton->click();
    EXPECT_EQ(session_.windows.roomEditor, nullptr);
    if (!c.may) {
      EXPECT_EQ(dialogs.shown, std::vector<std::string>{"很抱歉,星級會員才有權建立討論室!"});
      EXPECT_TRUE(SentSince(before).empty());
      continue;
    }
    // The create message carries the code, the name, the opening and closing as yyyymmddhhmm
    // stamps, and an empty password as its last field.
    EXPECT_EQ(SentSince(before),
              std::vector<std::string>{"CR\x02" + std::string(c.code) + "\x02" + c.room +
                                       "\x02"
                                       "200207160800\x02"
                                       "209912312359\x02"});
    // The server's own next "RL" brings the room; the lobby asked for nothing.
    ASSERT_TRUE(TopicViewUntil([&] { return FindRow(lobby->topicRooms, c.room).has_value(); }))
        << server.log();
    // The count rising shows a refill brought the room, and the create message is still the only
    // thing sent.
    EXPECT_GT(topicFills, fills);
    EXPECT_EQ(SentSince(before).size(), 1u);
    const Row room = *FindRow(lobby->topicRooms, c.room);
    ASSERT_EQ(room.size(), 9u);
    EXPECT_EQ(room[3], "2002/07/16 08:00:00");
    EXPECT_EQ(room[4], "2099/12/31 23:59:00");
    EXPECT_EQ(room[5], c.code);
    EXPECT_EQ(room[6], "");
    EXPECT_EQ(room[8], "OK");
    EXPECT_TRUE(dialogs.shown.empty());
  }
  // The one refused never reached the server: two rooms in all.
  EXPECT_EQ(lobby->topicRooms.size(), 2u);
}

TEST_F(LobbyServerTest, ModifySendsTheFullThenTheShortFormAndTheServerListsTheChange) {
  server.AddMember("amy", "Amy", "pw-amy");
  server.AddMember("bob", "Bob", "pw-bob", 90, 2);
  server.AddMember("boss", "Boss", "pw-boss", 0, 3);
  const long long id = server.AddTopicRoom("Qt", "202001010000", "209912312359", "pw", "amy");
  const std::string roomId = std::to_string(id);
  StartServer();

  // Rank 2 and not the initiator: neither modify nor delete.
  SignIn("bob", "pw-bob");
  Select(lobby->topicRoomList, "Qt");
  std::size_t before = dm.sent.size();
  lobby->modifyRoomButton->click();
  lobby->deleteRoomButton->click();
  // Both refusals come from the lobby itself; no editor opened and nothing went to the server.
  EXPECT_EQ(dialogs.shown,
            (std::vector<std::string>{"您無此權限修改此討論室!", "您無此權限刪除此討論室!"}));
  EXPECT_TRUE(SentSince(before).empty());
  EXPECT_EQ(session_.windows.roomEditor, nullptr);

  // The initiator, signed in with her code in other ASCII case (codes ignore case).
  SignIn("AMY", "pw-amy");
  dialogs = RecordingDialogs();
  dialogs.confirmAnswers = {true};  // keep the password
  Select(lobby->topicRoomList, "Qt");
  WhenEditorShows([](RoomEditor& f) {
    EXPECT_EQ(f.windowTitle(), QStringLiteral("修改討論室"));
    EXPECT_EQ(f.RoomName(), "Qt");
    EXPECT_EQ(f.openDateInput->Text(), "2020/01/01");
    EXPECT_EQ(f.openTimeInput->Text(), "00:00");
    EXPECT_EQ(f.closeDateInput->Text(), "2099/12/31");
    EXPECT_EQ(f.closeTimeInput->Text(), "23:59");
    EXPECT_EQ(f.Password(), "*");  // the list's mark: only the server knows the password
    f.SetRoomName("Qt talk");
    TypeInto(f.closeTimeInput, QStringLiteral("2230"));
  });
  before = dm.sent.size();
  int fills = topicFills;
  lobby->modifyRoomButton->click();
  // Modifying sends two "ER" messages. The first is the full form, with the code as typed, the new
  // name, both stamps and the "*" mark passed back unchanged. The second is a short form with only
  // the room ID and code.
  EXPECT_EQ(SentSince(before), (std::vector<std::string>{"ER\x02" + roomId +
                                                             "\x02"
                                                             "AMY\x02"
                                                             "Qt talk\x02"
                                                             "202001010000\x02"
                                                             "209912312230\x02"
                                                             "*",
                                                         "ER\x02" + roomId +
                                                             "\x02"
                                                             "AMY\x02"}));
  EXPECT_EQ(dialogs.asked.size(), 1u);  // the editor's password question
  ASSERT_TRUE(TopicViewUntil([&] { return FindRow(lobby->topicRooms, "Qt talk").has_value(); }))
      << server.log();
  EXPECT_GT(topicFills, fills);
  EXPECT_EQ(SentSince(before).size(), 2u);
  Row room = *FindRow(lobby->topicRooms, "Qt talk");
  EXPECT_EQ(room[1], roomId);
  EXPECT_EQ(room[3], "2020/01/01 00:00:00");
  EXPECT_EQ(room[4], "2099/12/31 22:30:00");
  // The owner stays "amy" even though the edit was sent as "AMY".
  EXPECT_EQ(room[5], "amy");  // still her room
  EXPECT_EQ(room[6], "*");
  EXPECT_EQ(lobby->topicRooms.size(), 1u);

  // Rank 3 modifies a room of someone else; the stamps come from 2002/07/16 and 08:00.
  SignIn("boss", "pw-boss");
  dialogs = RecordingDialogs();
  dialogs.confirmAnswers = {true};
  Select(lobby->topicRoomList, "Qt talk");
  WhenEditorShows([](RoomEditor& f) {
    TypeInto(f.openDateInput, QStringLiteral("20020716"));
    TypeInto(f.openTimeInput, QStringLiteral("0800"));
  });
  before = dm.sent.size();
  lobby->modifyRoomButton->click();
  // Only the typed opening changed. The name, the closing and the mark all come from the list row
  // left by the earlier edit.
  EXPECT_EQ(SentSince(before), (std::vector<std::string>{"ER\x02" + roomId +
                                                             "\x02"
                                                             "boss\x02"
                                                             "Qt talk\x02"
                                                             "200207160800\x02"
                                                             "209912312230\x02"
                                                             "*",
                                                         "ER\x02" + roomId +
                                                             "\x02"
                                                             "boss\x02"}));
  // The room keeps its name, so the wait is for a refill showing the new opening.
  ASSERT_TRUE(TopicViewUntil([&] {
    auto r = FindRow(lobby->topicRooms, "Qt talk");
    return r && (*r)[3] == "2002/07/16 08:00:00";
  })) << server.log();
  EXPECT_EQ(FindRow(lobby->topicRooms, "Qt talk")->at(8), "OK");

  // Two edits through the mark left the password as it was: the server checks the answer.
  dialogs = RecordingDialogs();
  // The stored password is "pw". The server refuses "wrong" and accepts "PW", so its check ignores
  // ASCII case.
  dialogs.inputAnswers = {std::string("wrong"), std::string("PW")};
  DoubleClick(lobby->topicRoomList, "Qt talk");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"密碼錯誤!"});
  EXPECT_NE(lobby->result(), QDialog::Accepted);
  // Entering a topic room adds the password answered in the input dialog as a fourth field.
  EXPECT_EQ(dm.sent.back(),
            "RE\x02"
            "boss\x02" +
                roomId +
                "\x02"
                "wrong");
  DoubleClick(lobby->topicRoomList, "Qt talk");
  EXPECT_EQ(lobby->result(), QDialog::Accepted) << server.log();
  EXPECT_EQ(dm.sent.back(),
            "RE\x02"
            "boss\x02" +
                roomId +
                "\x02"
                "PW");
  // The wrong-password message is still the only one shown; the second entry raised none.
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(LobbyServerTest, DeleteAnsweredNoSendsNothingAndYesRemovesTheRoom) {
  server.AddMember("amy", "Amy", "pw-amy");
  const long long id =
      server.AddTopicRoom(Utf8ToBig5("舊題"), "202001010000", "209912312359", "", "amy");
  server.AddTopicRoom("Keep", "202001010000", "209912312359", "", "amy");
  StartServer();
  const std::string old = Utf8ToBig5("舊題");

  SignIn("amy", "pw-amy");
  dialogs = RecordingDialogs();
  dialogs.confirmAnswers = {false};
  Select(lobby->topicRoomList, old);
  std::size_t before = dm.sent.size();
  lobby->deleteRoomButton->click();
  // The question names the room in decoded form, and answering No sends nothing.
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{"確定要刪除<舊題>討論室嗎?"});
  EXPECT_TRUE(SentSince(before).empty());
  // A fresh list from the server still has it.
  int fills = topicFills;
  lobby->refreshButton->click();
  // Refresh sends only the list request, and the refilled list still holds the room, so the No
  // really left it alone.
  EXPECT_EQ(SentSince(before), std::vector<std::string>{"AL"});
  ASSERT_TRUE(TopicViewUntil([&] { return topicFills > fills; }));
  EXPECT_TRUE(FindRow(lobby->topicRooms, old).has_value());

  dialogs.confirmAnswers = {true};
  Select(lobby->topicRoomList, old);
  before = dm.sent.size();
  fills = topicFills;
  lobby->deleteRoomButton->click();
  // The delete message carries the room ID and member code. The server's next list then drops the
  // room without the lobby asking for one.
  EXPECT_EQ(SentSince(before), std::vector<std::string>{"DR\x02" + std::to_string(id) +
                                                        "\x02"
                                                        "amy"});
  ASSERT_TRUE(TopicViewUntil([&] { return !FindRow(lobby->topicRooms, old).has_value(); }))
      << server.log();
  EXPECT_GT(topicFills, fills);
  // Only "Keep" remains, and the delete message is the only thing sent since the click.
  EXPECT_EQ(Captions(lobby->topicRooms), std::vector<std::string>{"Keep"});
  EXPECT_EQ(SentSince(before).size(), 1u);
}

}  // namespace
