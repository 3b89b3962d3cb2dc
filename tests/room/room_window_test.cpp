/*
 * Checks the room window against its settings file, its leave question, the link and its own
 * widgets. Each test writes the file with WriteIni, opens a window through the fixture's Open,
 * drives it through public slots such as reject, OnLineClicked or ApplyListFont, and reads back
 * the file with ReadIni, the fake dialogs' record of questions, or the window's row lists. The
 * window and the test share the fixture's session_, module_ and dialogs, so a test sets
 * dialogs.confirmAnswers before any call that asks. Tests that open more than one window reset
 * form_ before the next Open.
 */
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <fstream>

#include "app/tray_menu.h"
#include "net/inbound_queue.h"
#include "protocol/big5.h"
#include "room/peer_state.h"
#include "room_fixture.h"
#include "room_parts.h"
#include "support/script_server.h"
#include "ui/emoticon_picker.h"

namespace {

using RoomWindowTest = RoomFixture;

// With no [ROOM] section the window takes its design size 760×527 at 42,61, black text, the alert
// box on and emoticon 0; an emoticon index left in the session is reset, not kept.
TEST_F(RoomWindowTest, WithoutARoomSectionTheDesignValuesHold) {
  WriteIni("[LOGIN]\r\nID=abc\r\n");
  session_.emoticonIndex = 5;  // left over from an earlier room
  RoomWindow& w = Open();
  EXPECT_EQ(w.geometry().size(), QSize(760, 527));
  EXPECT_EQ(w.pos(), QPoint(42, 61));
  EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(w.TextColor(), 0u);
  EXPECT_EQ(ComposerOf(w).textColorButton->FontColor(), 0u);
  EXPECT_TRUE(ComposerOf(w).alertBox->isChecked());
  EXPECT_EQ(session_.emoticonIndex, 0);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Entering..."));
  EXPECT_EQ(ComposerOf(w).textColorButton->Caption(), QStringLiteral("訊息顏色"));
  EXPECT_EQ(ComposerOf(w).textColorButton->parentWidget(), ComposerOf(w).linePage);
  // Sized to its caption, clear of the buttons below it.
  const QFontMetrics fm(ComposerOf(w).textColorButton->font());
  EXPECT_LE(ComposerOf(w).textColorButton->width(),
            fm.horizontalAdvance(QStringLiteral("訊息顏色")) + 6);
  EXPECT_LE(ComposerOf(w).textColorButton->height(), fm.height() + 6);
  for (QWidget* below : {static_cast<QWidget*>(ComposerOf(w).listFontButton),
                         static_cast<QWidget*>(ComposerOf(w).clearLinesButton),
                         static_cast<QWidget*>(ComposerOf(w).alertBox)})
    EXPECT_FALSE(ComposerOf(w).textColorButton->geometry().intersects(below->geometry()))
        << below->objectName().toStdString();
  EXPECT_FALSE(ViewerOf(w)->isVisibleTo(&w));
}

// Each case writes one [ROOM] section; a key that cannot be read falls back to its own value,
// which for some keys is not the design value: letters in WINDOWWIDTH give 800, WINDOWHEIGHT=tall
// gives 600 and WINDOWLEFT=l gives 0, while MAX=y in lower case does not maximise.
TEST_F(RoomWindowTest, PreferencesAreRestoredWithTheirFallbacks) {
  struct Case {
    const char* name;
    const char* ini;
    QSize size;
    QPoint pos;
    bool maximised, music;
    int emoticon;
    ColorRef color;
  };
  const Case cases[] = {
      {"letters in the width", "WINDOWWIDTH=wide\r\n", {800, 527}, {42, 61}, false, true, 0, 0},
      {"empty width", "WINDOWWIDTH=\r\nWINDOWHEIGHT=\r\n", {760, 527}, {42, 61}, false, true, 0, 0},
      {"lower-case y", "MAX=y\r\nMUSICMESSAGE=y\r\n", {760, 527}, {42, 61}, false, true, 0, 0},
      {"all set",
       "MAX=N\r\nICONTYPE=3\r\nTEXTCOLOR=255\r\nMUSICMESSAGE=N\r\nWINDOWWIDTH=640\r\n"
       "WINDOWHEIGHT=480\r\nWINDOWLEFT=10\r\nWINDOWTOP=20\r\n",
       {640, 480},
       {10, 20},
       false,
       false,
       3,
       255},
      {"numbers that are not",
       "ICONTYPE=x\r\nTEXTCOLOR=red\r\nWINDOWHEIGHT=tall\r\nWINDOWLEFT=l\r\n",
       {760, 600},
       {0, 61},
       false,
       true,
       0,
       0},
      {"maximised", "MAX=Y\r\n", {760, 527}, {42, 61}, true, true, 0, 0},
  };
  // Between cases the window is destroyed and the session forgets it, so the next Open reads the
  // new file.
  for (const auto& c : cases) {
    WriteIni(std::string("[ROOM]\r\n") + c.ini);
    RoomWindow& w = Open();
    EXPECT_EQ(w.geometry().size(), c.size) << c.name;
    EXPECT_EQ(w.pos(), c.pos) << c.name;
    EXPECT_EQ(bool(w.windowState() & Qt::WindowMaximized), c.maximised) << c.name;
    EXPECT_EQ(ComposerOf(w).alertBox->isChecked(), c.music) << c.name;
    EXPECT_EQ(session_.emoticonIndex, c.emoticon) << c.name;
    EXPECT_EQ(w.TextColor(), c.color) << c.name;
    EXPECT_EQ(ComposerOf(w).textColorButton->FontColor(), c.color) << c.name;
    form_.reset();
    session_.windows.room = nullptr;
  }
}

// Everything from the [ROOM] header to the end of the text, or empty when there is none, so the
// checks ignore sections written before it.
std::string RoomSection(const std::string& ini) {
  auto at = ini.find("[ROOM]");
  return at == std::string::npos ? std::string() : ini.substr(at);
}

// SetTextColor(0x0000FF) is saved as TEXTCOLOR=255, the decimal form of that value; LOG=0 keeps
// the question in its clearing form.
TEST_F(RoomWindowTest, LeavingWithYesSavesTheEightKeysInOrder) {
  WriteIni("[NATTERLY]\r\nLOG=0\r\n[ROOM]\r\nMUSICMESSAGE=N\r\nICONTYPE=3\r\n");
  RoomWindow& w = Open();
  w.SetTextColor(0x0000FF);
  w.resize(700, 500);
  w.move(5, 6);
  dialogs.confirmAnswers = {true};
  w.reject();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0], "當您離開本討論室,所有的訊息將會被清除,確定離開嗎?");
  // Keys already present keep their lines; new ones follow in the order written.
  EXPECT_EQ(RoomSection(ReadIni()),
            "[ROOM]\r\nMUSICMESSAGE=N\r\nICONTYPE=3\r\nTEXTCOLOR=255\r\nMAX=N\r\n"
            "WINDOWLEFT=5\r\nWINDOWTOP=6\r\nWINDOWWIDTH=700\r\nWINDOWHEIGHT=500\r\n");

  // From nothing, the file shows the writing order itself.
  form_.reset();
  // With an empty file all eight keys are new, so they appear in write order with the design
  // values 42, 61, 760 and 527.
  WriteIni("");
  Open();
  dialogs.confirmAnswers = {true};
  form_->reject();
  EXPECT_EQ(RoomSection(ReadIni()),
            "[ROOM]\r\nICONTYPE=0\r\nTEXTCOLOR=0\r\nMUSICMESSAGE=Y\r\nMAX=N\r\nWINDOWLEFT=42\r\n"
            "WINDOWTOP=61\r\nWINDOWWIDTH=760\r\nWINDOWHEIGHT=527\r\n");
}

// The lines are cleared on leaving only when no log keeps them: while one does, the question
// says where they are.
TEST_F(RoomWindowTest, TheLeaveQuestionSaysWhereALogKeepsTheLines) {
  // Three cases: the default log, logging switched off with LOG=0, and a data home that is a plain
  // file, so the log folder cannot be made there; only the first names a folder in its question.
  const std::string cleared = "當您離開本討論室,所有的訊息將會被清除,確定離開嗎?";
  const std::string blocker = dir_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  struct Case {
    const char* name;
    std::string ini;
    std::string dataHome;  // empty: the fixture's
    bool kept;
  } cases[] = {{"log kept", "", "", true},
               {"logging off", "[NATTERLY]\r\nLOG=0\r\n", "", false},
               {"log failed", "", blocker, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.dataHome.empty()) ::setenv("XDG_DATA_HOME", k.dataHome.c_str(), 1);
    WriteIni(k.ini);
    RoomWindow& w = Open();
    w.show();
    // One shown line gives the log something to write before leaving is asked about.
    w.ShowLine({"20020716134521", "abc", "", "0", "0", "hi", ""});
    dialogs.asked.clear();
    dialogs.confirmAnswers = {false};
    w.reject();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    if (k.kept) {
      ASSERT_NE(w.chatLog(), nullptr);
      const std::string folder = w.chatLog()->roomFolder();
      EXPECT_EQ(dialogs.asked[0], "當您離開本討論室,訊息已保存在 " + folder + ",確定離開嗎?");
      // The folder named is where the line went.
      EXPECT_EQ(w.chatLog()->currentFile().rfind(folder + "/", 0), 0u)
          << w.chatLog()->currentFile();
    } else {
      EXPECT_EQ(dialogs.asked[0], cleared);
    }
    EXPECT_TRUE(w.isVisible());
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    // With the data home restored, destroying the window here lets the next case open against the
    // fixture's folder.
    form_.reset();
  }
}

// Read from TEXTCOLOR=-1, the colour casts back to a signed 32-bit -1, and leaving writes it in
// that signed form.
TEST_F(RoomWindowTest, AColourBeyondTwentyFourBitsIsKeptAsTheNumberItWas) {
  WriteIni("[ROOM]\r\nTEXTCOLOR=-1\r\n");
  RoomWindow& w = Open();
  EXPECT_EQ(static_cast<std::int32_t>(w.TextColor()), -1);
  dialogs.confirmAnswers = {true};
  w.reject();
  EXPECT_NE(RoomSection(ReadIni()).find("TEXTCOLOR=-1\r\n"), std::string::npos) << ReadIni();
}

// Answering No keeps the window, its lines and the file unchanged; with the link down, reject
// closes without a question and still writes no [ROOM] keys.
TEST_F(RoomWindowTest, NoOrLinkDownSavesNothing) {
  WriteIni("[LOGIN]\r\nID=abc\r\n");
  RoomWindow& w = Open();
  w.show();
  InsertChatLine(w.messages(), "20020716134521", "abc", "", "0", "0", "hi", "");
  dialogs.confirmAnswers = {false};
  w.reject();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.messages().size(), 1u);  // the window keeps its lines
  EXPECT_EQ(ReadIni(), "[LOGIN]\r\nID=abc\r\n");

  session_.linkDown = true;
  w.reject();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(dialogs.asked.size(), 1u);  // no second question
  EXPECT_EQ(ReadIni(), "[LOGIN]\r\nID=abc\r\n");
}

// A scripted server records the bytes the window sends: the RM request on opening, then RO on
// leaving after Yes.
TEST_F(RoomWindowTest, AsksForMembersWhenCreatedAndSaysGoodbyeWhenClosed) {
  ScriptServer server;
  module_.SetRemotePort(server.port());
  module_.Open("127.0.0.1");
  // Waiting until both ends see the connection means the window's first request goes over a live
  // socket.
  ASSERT_TRUE(
      PumpUntil([&] { return session_.linkState == LinkState::Connected && server.connected(); }));
  RoomWindow& w = Open();
  // Five bytes is the whole RM request; seven then means RO followed it and nothing else did.
  ASSERT_TRUE(PumpUntil([&] { return server.received().size() >= 5; }));
  EXPECT_EQ(server.received(),
            "RM\x02"
            "42");
  dialogs.confirmAnswers = {true};
  w.reject();
  ASSERT_TRUE(PumpUntil([&] { return server.received().size() >= 7; }));
  EXPECT_EQ(server.received(),
            "RM\x02"
            "42"
            "RO");
  EXPECT_FALSE(w.tray()->shown());
  // Aborting drops the connection at once rather than waiting for a graceful close.
  module_.socket->abort();
}

// MarkUnseen starts a one-second blink that alternates the tray picture, 1 on the first tick and 0
// on the second; showing the window clears peerReply and receivingFile, stops the blink and leaves
// picture 0 even after an odd number of ticks.
TEST_F(RoomWindowTest, ShowingResetsTheTransferStateAndStopsTheBlink) {
  RoomWindow& w = Open();
  session_.peerTransfer->peerReply = 2;
  session_.peerTransfer->receivingFile = true;
  w.MarkUnseen();
  EXPECT_TRUE(w.blinkTimer().isActive());
  EXPECT_EQ(w.blinkTimer().interval(), 1000);
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 1);
  w.OnBlinkTick();
  EXPECT_EQ(session_.tray.shownPicture, 0);
  w.OnBlinkTick();
  w.show();
  EXPECT_EQ(session_.peerTransfer->peerReply, 0);
  EXPECT_FALSE(session_.peerTransfer->receivingFile);
  EXPECT_FALSE(w.blinkTimer().isActive());
  EXPECT_EQ(session_.tray.shownPicture, 0);  // back to the normal icon

  w.hide();
  // Showing through the tray menu's show-all stops a blink begun while the window was hidden, as a
  // direct show does.
  w.MarkUnseen();
  TrayMenu::ShowAllWindows(session_.windows);
  EXPECT_FALSE(w.blinkTimer().isActive());
  EXPECT_TRUE(w.isVisible());
}

TEST_F(RoomWindowTest, ViewerShowsTextAndCodeAndQuotingFillsTheInputLine) {
  RoomWindow& w = Open();
  w.show();
  InsertChatLine(w.messages(), "20020716134521", "abc", "", "0", "0", "hello", "");
  InsertChatLine(w.messages(), "20020716134522", "def", "", "0", "0", "\xA4\xA4\xA4\xE5", "a\r\nb");
  auto select = [&](int row) {
    MessageListOf(w)->setCurrentIndex(MessageListOf(w)->model()->index(row, 0));
  };
  // Lines show newest first, so def's line with code is row 0 and abc's is row 1; the viewer shows
  // code with CR LF as line feeds, and an empty code leaves it empty.
  select(0);
  w.OnLineClicked();
  EXPECT_TRUE(ViewerOf(w)->isVisible());
  EXPECT_EQ(LineOf(w).text->text(), QStringLiteral("中文"));
  EXPECT_EQ(LineOf(w).code->toPlainText(), QStringLiteral("a\nb"));
  select(1);
  w.OnLineClicked();
  EXPECT_EQ(LineOf(w).text->text(), QStringLiteral("hello"));
  EXPECT_TRUE(LineOf(w).code->toPlainText().isEmpty());

  ComposerOf(w).lineInput->setText(QStringLiteral("typed"));
  // Double-clicking quotes the selected row as speaker:text, replacing what was typed and
  // selecting only the text part, here hello after abc:.
  w.OnLineDoubleClicked();
  EXPECT_EQ(ComposerOf(w).lineInput->text(), QStringLiteral("abc:hello"));
  EXPECT_EQ(ComposerOf(w).lineInput->selectedText(), QStringLiteral("hello"));

  // Bytes that are not Big5 show as U+FFFD; the row keeps them as received.
  InsertChatLine(w.messages(), "20020716134523", "ghi", "", "0", "0", "ok\xFF\x80", "");
  select(0);
  w.OnLineClicked();
  EXPECT_TRUE(LineOf(w).text->text().startsWith(QStringLiteral("ok")));
  EXPECT_TRUE(LineOf(w).text->text().contains(QChar(0xFFFD)));
  EXPECT_TRUE(MessageListOf(w)->model()->index(0, 3).data().toString().contains(QChar(0xFFFD)));
  EXPECT_EQ(w.messages().rows().cell(0, KMessageText), "ok\xFF\x80");
  // After the third insert abc's line is row 2, so the viewer shows hello again before the list is
  // cleared.
  select(2);
  w.OnLineClicked();

  // Clearing keeps what the viewer shows; saving then writes an empty file.
  w.OnClearLinesClicked();
  EXPECT_EQ(w.messages().size(), 0u);
  EXPECT_EQ(LineOf(w).text->text(), QStringLiteral("hello"));
  const std::string path = dir_ + "/empty.txt";
  w.SaveTranscript(path);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good());
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

// The transcript lists newest first, each line as time, speaker and text ending in CR LF, with
// code on the next line followed by one more CR LF; the time takes characters 8 to 13 of the id,
// so 20020716134521 gives 13:45:21 and the 12-character 200207161346 gives 13:46: with nothing
// after the last colon; text bytes are written unchanged.
TEST_F(RoomWindowTest, TranscriptIsSavedByteForByteAndAFailureKeepsTheList) {
  RoomWindow& w = Open();
  InsertChatLine(w.messages(), "20020716134521", "abc", "", "0", "0", "\xA7\x41\xA6\x6E", "");
  InsertChatLine(w.messages(), "200207161346", "def", "", "0", "0", "code", "x\r\n");
  const std::string path = dir_ + "/t.txt";
  w.SaveTranscript(path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "13:46: def code\r\nx\r\n\r\n13:45:21 abc \xA7\x41\xA6\x6E\r\n");
  EXPECT_TRUE(dialogs.errors.empty());

  // A path under a missing folder reports one error about the failed creation and keeps both lines
  // in the list.
  w.SaveTranscript(dir_ + "/no/such/folder/t.txt");
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(dialogs.errors[0].find("Cannot create file"), std::string::npos);
  EXPECT_EQ(w.messages().size(), 2u);
}

// At a 2 px font the columns keep their design widths and the checkboxes are off; at 40 px the
// first two and the text column grow, the text column becoming 40 widths of 附 in the list's font,
// columns 4 to 6 stay at 0 and the checkboxes come on.
TEST_F(RoomWindowTest, FontChoiceSizesColumnsNoNarrowerThanTheirDesign) {
  RoomWindow& w = Open();
  QFont tiny = w.font();
  tiny.setPixelSize(2);
  w.ApplyListFont(tiny);
  auto widths = [&] {
    std::vector<int> v;
    for (int i = 0; i < 7; ++i) v.push_back(MessageListOf(w)->header()->sectionSize(i));
    return v;
  };
  EXPECT_EQ(widths(), (std::vector<int>{80, 80, 22, 500, 0, 0, 0}));
  EXPECT_FALSE(w.messageListCheckboxes());
  QFont big = w.font();
  big.setPixelSize(40);
  w.ApplyListFont(big);
  const auto v = widths();
  EXPECT_GT(v[0], 80);
  EXPECT_GT(v[1], 80);
  EXPECT_GT(v[3], 500);
  EXPECT_EQ(v[3],
            40 * QFontMetrics(MessageListOf(w)->font()).horizontalAdvance(QStringLiteral("附")));
  EXPECT_EQ(v[4] + v[5] + v[6], 0);
  EXPECT_TRUE(w.messageListCheckboxes());
  // What runs later (the list's relayout in the new font) keeps the widths.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(widths(), v);
}

// Saves the room window with a few lines to the path in NATTERLY_SCREENSHOT (run under
// Xvfb to look at it); without the variable it only checks the window paints.
TEST_F(RoomWindowTest, Screenshot) {
  RoomWindow& w = Open();
  w.setWindowTitle(QStringLiteral("程式設計討論室"));
  // A member push with two rows is queued, and one DispatcherTick hands it to the window, filling
  // the member list before the lines are inserted.
  module_.inbound().QueuePush({"RM",
                               "abc\x03"
                               "1\x03" +
                                   Utf8ToBig5("王小明") +
                                   "\x03"
                                   "42\x03"
                                   "120\x03"
                                   "127.0.0.2\r"
                                   "def\x03"
                                   "2\x03" +
                                   Utf8ToBig5("陳大文") +
                                   "\x03"
                                   "42\x03"
                                   "88\x03"
                                   "127.0.0.3"});
  FakeLink link;
  DispatcherTick(module_.inbound(), targets_);
  EXPECT_EQ(w.members().size(), 2u);
  InsertChatLine(w.messages(), "20020716134521", "abc", "", "0", "0",
                 Utf8ToBig5("大家好,今天討論什麼?"), "");
  InsertChatLine(w.messages(), "20020716134602", "def", "", "255", "3",
                 Utf8ToBig5("看看這段程式碼"), "int main() {\r\n  return 0;\r\n}\r\n");
  InsertChatLine(w.messages(), "20020716134710", "abc", "", "16711680", "7",
                 Utf8ToBig5("好的,我來看看"), "");
  InsertChatLine(w.messages(), "20020716134733", "def", "", "32768", "12",
                 Utf8ToBig5("綠色的一行,附上表情"), "");
  w.show();
  w.activateWindow();
  PumpUntil([&] { return w.isActiveWindow(); }, 2000);  // activation puts focus in the input line
  // A member selected, a line selected and the emoticon picker open, so the picture shows each
  // part in use.
  MembersOf(w).list->setCurrentIndex(MembersOf(w).list->model()->index(0, 0));
  w.OnMemberClicked();
  MessageListOf(w)->setFocus();
  MessageListOf(w)->setCurrentIndex(MessageListOf(w)->model()->index(2, 0));
  w.OnLineClicked();
  w.OnEmoticonClicked();
  ASSERT_NE(session_.windows.emoticonPicker, nullptr);
  session_.windows.emoticonPicker->OnPointerMoved(4 * 15 + 3);
  // 300 ms lets the picker and the viewer paint before the grab.
  PumpUntil([] { return false; }, 300);
  const QPixmap shot = w.grab();
  EXPECT_EQ(shot.size(), w.size());
  EXPECT_TRUE(ViewerOf(w)->isVisible());
  // Without NATTERLY_SCREENSHOT the test only checks that the grab has the window's size; with it,
  // chopped(4) drops a four-character extension such as .png to name the picker's and the screen's
  // pictures.
  if (const char* path = std::getenv("NATTERLY_SCREENSHOT")) {
    EXPECT_TRUE(shot.save(path));
    const QString base = QString::fromLocal8Bit(path).chopped(4);
    EXPECT_TRUE(session_.windows.emoticonPicker->grab().save(base + QStringLiteral("-picker.png")));
    // Under a real display both windows show on one screen picture.
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
      QGuiApplication::primaryScreen()->grabWindow(0).save(base + QStringLiteral("-screen.png"));
  }
}

}  // namespace
