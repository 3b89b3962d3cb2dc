// What the room window does beside showing a line: marks the lines that address the member,
// tells of unseen ones on the desktop (over a real private session bus), keeps the room's
// log, and colours attached code in the viewer.
#include <QFile>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "protocol/big5.h"
#include "room/chat_log.h"
#include "room_fixture.h"
#include "room_parts.h"
#include "support/notification_service.h"
#include "support/slurp.h"
#include "ui/tray_icon.h"

namespace {

namespace fs = std::filesystem;

// alice is the member; her name, in Big5, is "愛麗絲".
const std::string kAliceName = Utf8ToBig5("愛麗絲");

class RoomNoticeTest : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    session_.member.code = "alice";
    session_.room.name = Utf8ToBig5("閒聊");
  }
  void TearDown() override {
    session_.notifier = nullptr;
    other.hide();
    RoomFixture::TearDown();
  }
  void Tick() { DispatcherTick(module_.inbound(), targets_); }
  RoomWindow& OpenWithMembers() {
    RoomWindow& w = Open();
    module_.inbound().QueuePush({"RM",
                                 "alice\x03"
                                 "1\x03" +
                                     kAliceName +
                                     "\rbob\x03"
                                     "1\x03"
                                     "Bob\r"});
    Tick();
    return w;
  }
  void Line(const std::string& speaker, const std::string& text, const std::string& code = "") {
    module_.inbound().QueuePush({"ME", "20021224134521", speaker, "42", "0", "0", text, code});
  }
  // Shows the window and makes it, or another window, the active one.
  void Show(RoomWindow& w, bool active) {
    w.show();
    QWidget* focus = active ? static_cast<QWidget*>(&w) : &other;
    if (!active) other.show();
    focus->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return focus->isActiveWindow(); }));
  }

  FakeLink link;
  QWidget other;
};

TEST_F(RoomNoticeTest, LinesThatAddressTheMemberAreMarkedAndBlinkWithTheirOwnPicture) {
  RoomWindow& w = OpenWithMembers();
  EXPECT_EQ(w.Me().name, kAliceName);
  Line("bob", "no one in particular");
  Tick();
  EXPECT_FALSE(w.messages().mentions(0));
  // Unseen but addressing nobody: the ordinary alternate picture.
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 1);
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 0);

  Line("bob", "ALICE: look at this");
  Line("bob", "thanks " + kAliceName);
  Line("alice", "alice: talking to myself");  // the member's own line never addresses her
  Tick();
  EXPECT_TRUE(w.messages().mentions(2));
  EXPECT_TRUE(w.messages().mentions(1));
  EXPECT_FALSE(w.messages().mentions(0));
  EXPECT_FALSE(w.messages().mentions(3));
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, TrayIcon::kMentionPicture);
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 0);
  w.OnBlinkTick();

  // Seeing the window ends the blink; the next unseen plain line blinks plainly again.
  w.show();
  ASSERT_TRUE(PumpUntil([&] { return !w.blinkTimer().isActive(); }));
  EXPECT_EQ(session_.tray.shownPicture, 0);
  w.hide();
  Line("bob", "plain again");
  Tick();
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 1);
}

class RoomNotifyTest : public RoomNoticeTest {
 protected:
  void SetUp() override {
    RoomNoticeTest::SetUp();
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start (is the dbus-daemon package installed?)";
    service = std::make_unique<NotificationService>(bus.Connect(QStringLiteral("service")));
    ASSERT_TRUE(service->registered);
    notifier = std::make_unique<DesktopNotifier>(bus.Connect(QStringLiteral("client")));
    session_.notifier = notifier.get();
  }
  void TearDown() override {
    RoomNoticeTest::TearDown();
    notifier.reset();
    service.reset();
    // Named connections outlive their bus otherwise, and the next test would get them back.
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  }
  // Lets the calls on the bus reach the service and their answers come back.
  void Settle() {
    PumpUntil([&] { return notifier->outstanding() == 0; });
    PumpUntil([] { return false; }, 100);
  }

  PrivateBus bus;
  std::unique_ptr<NotificationService> service;
  std::unique_ptr<DesktopNotifier> notifier;
};

TEST_F(RoomNotifyTest, UnseenLinesAreNotifiedAsTheSettingSays) {
  enum class Seen { Hidden, Inactive, Active };
  struct Case {
    const char* name;
    const char* setting;  // the NOTIFY line, or none
    Seen seen;
    int notified;  // of one addressing and one plain line
  };
  const Case cases[] = {
      {"default, hidden", "", Seen::Hidden, 1},
      {"MENTIONS, inactive", "NOTIFY=MENTIONS\r\n", Seen::Inactive, 1},
      {"MENTIONS, active", "NOTIFY=MENTIONS\r\n", Seen::Active, 0},
      {"NONE, hidden", "NOTIFY=NONE\r\n", Seen::Hidden, 0},
      {"ALL, inactive", "NOTIFY=ALL\r\n", Seen::Inactive, 2},
      {"ALL, active", "NOTIFY=ALL\r\n", Seen::Active, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(std::string("[NATTERLY]\r\n") + c.setting);
    service->shown.clear();
    RoomWindow& w = OpenWithMembers();
    if (c.seen != Seen::Hidden) Show(w, c.seen == Seen::Active);
    Line("bob", "alice: the build is green");
    Line("bob", "lunch?");
    Tick();
    Settle();
    ASSERT_EQ(static_cast<int>(service->shown.size()), c.notified);
    if (c.notified > 0) {
      EXPECT_EQ(service->shown[0].summary, QStringLiteral("Bob"));
      EXPECT_EQ(service->shown[0].body, QStringLiteral("alice: the build is green\n(閒聊)"));
    }
    if (c.notified > 1) {
      // The room's one notice, replaced by the newest line.
      EXPECT_EQ(service->shown[1].replaces, service->shown[0].id);
      EXPECT_EQ(service->shown[1].body, QStringLiteral("lunch?\n(閒聊)\n2 則新訊息"));
    }
    other.hide();
    form_.reset();
    session_.windows.room = nullptr;
  }
}

TEST_F(RoomNotifyTest, ABusyRoomKeepsOneNoticeThatCountsItsLines) {
  WriteIni("[NATTERLY]\r\nNOTIFY=ALL\r\n");
  RoomWindow& w = OpenWithMembers();
  // Lines one by one, each answered before the next, then a burst within one tick.
  for (int i = 1; i <= 3; ++i) {
    Line("bob", "line " + std::to_string(i));
    Tick();
    Settle();
  }
  for (int i = 4; i <= 8; ++i) Line("bob", "line " + std::to_string(i));
  Tick();
  Settle();
  ASSERT_GE(service->shown.size(), 4u);
  const uint id = service->shown[0].id;
  EXPECT_EQ(service->shown[0].replaces, 0u);
  EXPECT_EQ(service->shown[0].body, QStringLiteral("line 1\n(閒聊)"));
  for (std::size_t i = 1; i < service->shown.size(); ++i) {
    EXPECT_EQ(service->shown[i].replaces, id) << i;
    EXPECT_EQ(service->shown[i].id, id) << i;
  }
  EXPECT_EQ(service->shown[1].body, QStringLiteral("line 2\n(閒聊)\n2 則新訊息"));
  EXPECT_EQ(service->shown[2].body, QStringLiteral("line 3\n(閒聊)\n3 則新訊息"));
  // Of the burst, what the service sees last is the newest line and the whole count.
  EXPECT_EQ(service->shown.back().body, QStringLiteral("line 8\n(閒聊)\n8 則新訊息"));
  EXPECT_LE(service->shown.size(), 5u);  // the burst gave no notice per line

  // The member looks at the room: the notice goes, and the next one counts afresh.
  Show(w, true);
  ASSERT_TRUE(PumpUntil([&] { return service->closed == std::vector<uint>{id}; }));
  w.hide();
  service->shown.clear();
  Line("bob", "after");
  Tick();
  Settle();
  ASSERT_EQ(service->shown.size(), 1u);
  EXPECT_EQ(service->shown[0].replaces, 0u);
  EXPECT_EQ(service->shown[0].body, QStringLiteral("after\n(閒聊)"));
}

TEST_F(RoomNotifyTest, ALogFailureWhileTheRoomIsInTheTrayPutsNoBoxInTheWay) {
  session_.chatLogFailureTold = false;
  WriteIni("[NATTERLY]\r\nNOTIFY=NONE\r\n");
  fs::create_directories(fs::path(dir_) / "data/natterly");
  std::ofstream(fs::path(dir_) / "data/natterly/logs") << "in the way";
  RoomWindow& w = OpenWithMembers();
  ASSERT_FALSE(w.isVisible());
  Line("bob", "while away");
  Tick();
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0];
  // Without a tray here, the desktop's notice tells it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    ASSERT_TRUE(PumpUntil([&] { return service->shown.size() == 1; }));
    EXPECT_TRUE(service->shown[0].body.contains(QStringLiteral("logs")))
        << service->shown[0].body.toStdString();
  }
}

TEST_F(RoomNotifyTest, PickingTheNotificationShowsTheRoomWindow) {
  RoomWindow& w = OpenWithMembers();
  Line("bob", "alice?");
  Tick();
  Settle();
  ASSERT_EQ(service->shown.size(), 1u);
  EXPECT_EQ(service->shown[0].summary, QStringLiteral("Bob"));
  EXPECT_FALSE(w.isVisible());
  service->Activate(1);
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible(); }));
}

TEST_F(RoomNotifyTest, AServiceThatNeverAnswersDoesNotHoldUpTheLines) {
  WriteIni("[NATTERLY]\r\nNOTIFY=ALL\r\n");
  service->answer = NotificationService::Answer::Never;
  RoomWindow& w = OpenWithMembers();
  // Ticks take them all, a queue's worth at a time: not one line waits for the service.
  for (int batch = 0; batch < 5; ++batch) {
    for (int i = 0; i < 90; ++i) Line("bob", "alice: line " + std::to_string(batch * 90 + i));
    Tick();
    EXPECT_EQ(module_.inbound().QueueCount(), 0);
  }
  EXPECT_EQ(w.messages().size(), 450u);
  PumpUntil([] { return false; }, 200);
  // Unanswered calls are not piled up: the room's notice waits for its answer, and the lines
  // after it for the id that would replace it.
  EXPECT_EQ(static_cast<int>(service->shown.size()), 1);
  EXPECT_EQ(notifier->outstanding(), 1);
  Line("bob", "still arriving");
  Tick();
  EXPECT_EQ(w.messages().rows().cell(0, KMessageText), "still arriving");
}

TEST_F(RoomNoticeTest, EveryShownLineIsKeptInTheRoomsLogOfTheDay) {
  RoomWindow& w = OpenWithMembers();
  Line("bob", Utf8ToBig5("早安 alice"));
  Line("alice", "see:", "int a;\r\n");
  Tick();
  ASSERT_NE(w.chatLog(), nullptr);
  const fs::path file = fs::path(dir_) / "data/natterly/logs/alice/閒聊/2002-12-24.log";
  EXPECT_EQ(Slurp(file),
            "13:45:21 bob: 早安 alice\n"
            "13:45:21 alice: see:\n"
            "    int a;\n");
  form_.reset();
  session_.windows.room = nullptr;

  WriteIni("[NATTERLY]\r\nLOG=0\r\n");
  RoomWindow& quiet = OpenWithMembers();
  Line("bob", "not kept");
  Tick();
  EXPECT_EQ(quiet.chatLog(), nullptr);
  EXPECT_EQ(Slurp(file).find("not kept"), std::string::npos);
}

TEST_F(RoomNoticeTest, ALogThatCannotBeWrittenSaysSoOnceAndTheRoomGoesOn) {
  session_.chatLogFailureTold = false;
  // The logs' folder is taken by a file: nothing below it can be made.
  fs::create_directories(fs::path(dir_) / "data/natterly");
  std::ofstream(fs::path(dir_) / "data/natterly/logs") << "in the way";
  RoomWindow& w = OpenWithMembers();
  for (int i = 0; i < 5; ++i) Line("bob", "line " + std::to_string(i));
  Tick();
  EXPECT_EQ(w.messages().size(), 5u);
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.shown.empty(); }));
  PumpUntil([] { return false; }, 100);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].find("logs"), std::string::npos) << dialogs.shown[0];
  Line("bob", "later");
  Tick();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(w.messages().size(), 6u);

  // Another room while the disk stays as it is: the process has told it once already.
  form_.reset();
  session_.windows.room = nullptr;
  RoomWindow& next = OpenWithMembers();
  Line("bob", "in the next room");
  Tick();
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(next.messages().size(), 1u);
}

// The look of the viewer's text at the first `at`, a piece of the code.
QTextCharFormat FormatAt(const QPlainTextEdit& viewer, const QString& at) {
  const int position = viewer.toPlainText().indexOf(at);
  if (position < 0) return {};
  QTextCursor cursor(viewer.document());
  // The format of the character before the cursor: the last of the text, so colours that
  // landed a few characters early do not pass.
  cursor.setPosition(position + static_cast<int>(at.size()));
  return cursor.charFormat();
}

// Whether any of the viewer's text has a colour of its own.
bool AnyColoured(const QPlainTextEdit& viewer) {
  for (QTextBlock block = viewer.document()->firstBlock(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush)) return true;
  return false;
}

TEST_F(RoomNoticeTest, TheViewerColoursAttachedCodeAndNamesItsLanguage) {
  ASSERT_TRUE(QFile::exists(CodeHighlighter::DefaultLibraryPath()))
      << "libjs-highlight.js is not installed";
  struct Case {
    const char* name;
    std::string code;
    QString keyword;
    QString language;
  };
  const Case cases[] = {
      {"C++",
       "#include <vector>\r\ntemplate <typename T>\r\nclass Stack {\r\n public:\r\n"
       "  void push(const T& v) { items_.push_back(v); }\r\n private:\r\n"
       "  std::vector<T> items_;\r\n};\r\n",
       QStringLiteral("class"), QStringLiteral("C++")},
      {"Python",
       "import os\r\n\r\ndef walk(root):\r\n    for name in os.listdir(root):\r\n"
       "        if name.startswith('.'):\r\n            continue\r\n        yield name\r\n",
       QStringLiteral("def"), QStringLiteral("Python")},
      // Folded rows before the keyword: its colours must still land on it.
      {"Python after a long line",
       "PADDING = '" + std::string(4500, 'a') +
           "'\r\nimport os\r\n\r\ndef walk(root):\r\n    for name in os.listdir(root):\r\n"
           "        yield name\r\n",
       QStringLiteral("def"), QStringLiteral("Python")},
  };
  RoomWindow& w = OpenWithMembers();
  w.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line("bob", "look", c.code);
    Tick();
    MessageListOf(w)->setCurrentIndex(MessageListOf(w)->model()->index(0, 0));
    w.OnLineClicked();
    ASSERT_TRUE(PumpUntil([&] { return LineOf(w).language->isVisible(); }, 10000));
    EXPECT_EQ(LineOf(w).language->text(), c.language);
    const QTextCharFormat keyword = FormatAt(*LineOf(w).code, c.keyword);
    EXPECT_TRUE(keyword.hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(keyword.fontWeight(), QFont::Bold);
    // The code's bytes are as they came; only their look changed.
    EXPECT_EQ(w.messages().code(0), c.code);
  }

  // A megabyte on one line is shown folded, with no colours and no language.
  Line("bob", "huge", std::string(1 << 20, 'x') + "\r\n");
  Tick();
  MessageListOf(w)->setCurrentIndex(MessageListOf(w)->model()->index(0, 0));
  w.OnLineClicked();
  EXPECT_FALSE(LineOf(w).language->isVisible());
  EXPECT_EQ(LineOf(w).code->code(), QString(1 << 20, QLatin1Char('x')));
  EXPECT_EQ(LineOf(w).code->blockCount(),
            ((1 << 20) + CodeView::kFoldWidth - 1) / CodeView::kFoldWidth);
  EXPECT_FALSE(AnyColoured(*LineOf(w).code));
}

}  // namespace
