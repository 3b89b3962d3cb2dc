// The room window's composer, member panel, emoticon picture and peer endpoint, driven
// through the window's own handlers and keys, with a scripted server on loopback.
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QUdpSocket>
#include <cstdio>

#include "net/inbound_queue.h"
#include "protocol/big5.h"
#include "room/leave_question.h"
#include "room/peer_state.h"
#include "room/room_looks.h"
#include "room_fixture.h"
#include "room_parts.h"
#include "support/script_server.h"
#include "ui/emoticon_picker.h"

namespace {

// The event goes straight to `target`, not through focus. Only Return carries the "\r" text, so
// Key_Enter arrives with empty text.
void Press(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                  key == Qt::Key_Return ? QStringLiteral("\r") : QString());
  QApplication::sendEvent(target, &press);
}

// A member list payload of n rows: code, id, name, room, score, address.
std::string Members(const std::vector<std::pair<std::string, std::string>>& codeAndAddress) {
  std::string payload;
  for (const auto& [code, address] : codeAndAddress) {
    // Rows are joined by CR with none after the last; fields are split by \x03.
    if (!payload.empty()) payload += '\r';
    payload += code +
               "\x03"
               "1\x03" +
               Utf8ToBig5("會員") +
               "\x03"
               "42\x03"
               "10\x03" +
               address;
  }
  return payload;
}

// Hands an "RM" reply to the room window as the dispatcher does.
void FillMembers(InboundQueue& queue, DispatchTargets& targets, const std::string& payload) {
  // DispatcherTick hands the queued reply over at once, so the window's list is filled when this
  // returns.
  queue.QueuePush({"RM", payload});
  DispatcherTick(queue, targets);
}

// Runs `act` while a timer answers the first modal dialog that opens with `answer`; the
// dialog it found, or nullptr when none opened (no test hangs on a forgotten dialog).
QWidget* WithModalAnswer(const std::function<void()>& act,
                         const std::function<void(QWidget*)>& answer) {
  // A modal dialog blocks inside `act`, so the answer has to come from a timer firing in the
  // dialog's own event loop. `seen` makes only the first modal widget get answered.
  QWidget* seen = nullptr;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !seen) {
      seen = modal;
      answer(modal);
    }
  });
  poll.start();
  act();
  poll.stop();
  return seen;
}

class ComposerTest : public RoomFixture {
 protected:
  // Points the module at the scripted server and waits until both ends report the link up.
  void Connect() {
    module_.SetRemotePort(server.port());
    module_.Open("127.0.0.1");
    ASSERT_TRUE(PumpUntil(
        [&] { return session_.linkState == LinkState::Connected && server.connected(); }));
  }
  // Waits until the server holds `bytes` in all; what arrived.
  std::string Received(std::size_t bytes) {
    PumpUntil([&] { return server.received().size() >= bytes; });
    // A predicate that is never true just pumps for 50 ms, so any extra bytes end up in the
    // returned string and fail the equality.
    PumpUntil([] { return false; }, 50);  // and nothing more
    return server.received();
  }

  ScriptServer server;
};

// The member-list request; opening the window sends it first, and "更新名單" sends it again.
const std::string kRequest =
    "RM\x02"
    "42";

TEST_F(ComposerTest, EnterSendsTheLineInOnePieceAndClearsTheComposer) {
  Connect();
  session_.member.code = "abc";
  RoomWindow& w = Open();
  w.show();
  ASSERT_EQ(Received(kRequest.size()), kRequest);
  // Emoticon 3, colour 255, a code page, an open viewer and 50 idle ticks are set so the send can
  // be seen keeping the first two and resetting the rest.
  session_.emoticonIndex = 3;
  w.SetTextColor(255);
  ComposerOf(w).lineInput->setText(QStringLiteral("hello"));
  ComposerOf(w).codeInput->setPlainText(QStringLiteral("x"));
  ComposerOf(w).pages->setCurrentWidget(ComposerOf(w).codePage);
  ViewerOf(w)->show();
  session_.idle.Add(50);
  Press(ComposerOf(w).lineInput, Qt::Key_Return);
  // Fields after "ME", each ended by \x02 except the last: member code, "42", colour, emoticon
  // index, the line, then the code text.
  std::string expected = kRequest +
                         "ME\x02"
                         "abc\x02"
                         "42\x02"
                         "255\x02"
                         "3\x02"
                         "hello\x02"
                         "x";
  EXPECT_EQ(Received(expected.size()), expected);
  EXPECT_TRUE(ComposerOf(w).lineInput->text().isEmpty());
  EXPECT_TRUE(ComposerOf(w).codeInput->toPlainText().isEmpty());
  EXPECT_EQ(ComposerOf(w).pages->currentWidget(), ComposerOf(w).linePage);
  EXPECT_FALSE(ViewerOf(w)->isVisibleTo(&w));
  EXPECT_EQ(session_.idle.ticks(), 0);
  EXPECT_TRUE(w.isVisible());

  // Colour and emoticon stay; the code's last break goes out as CR LF; "送出" works too.
  ComposerOf(w).lineInput->setText(QStringLiteral("again"));
  // Each LF of the code text goes out as CR LF, the last one included.
  ComposerOf(w).codeInput->setPlainText(QStringLiteral("int a;\nint b;\n"));
  ComposerOf(w).sendButton->click();
  expected +=
      "ME\x02"
      "abc\x02"
      "42\x02"
      "255\x02"
      "3\x02"
      "again\x02"
      "int a;\r\nint b;\r\n";
  EXPECT_EQ(Received(expected.size()), expected);

  // An empty line sends nothing and keeps the code; "更新名單" asks again.
  ComposerOf(w).codeInput->setPlainText(QStringLiteral("kept"));
  // With an empty line, neither Return nor the button sends anything, so only the refresh request
  // adds bytes.
  Press(ComposerOf(w).lineInput, Qt::Key_Return);
  ComposerOf(w).sendButton->click();
  MembersOf(w).refreshButton->click();
  expected += kRequest;
  EXPECT_EQ(Received(expected.size()), expected);
  EXPECT_EQ(ComposerOf(w).codeInput->toPlainText(), QStringLiteral("kept"));

  // Separators typed or pasted are taken out; what Big5 cannot hold goes as "?".
  ComposerOf(w).lineInput->setText(
      QString::fromUtf8("a\x02"
                        "b\x04"
                        "c\x03\t中\xF0\x9F\x98\x80"
                        "é"));
  ComposerOf(w).codeInput->setPlainText(QString::fromUtf8("p\x02q\tr\x04"));
  Press(ComposerOf(w).lineInput, Qt::Key_Enter);
  // The \x02, \x03 and \x04 separators are removed from both fields. The tab is dropped from the
  // line but kept in the code. 中 becomes its two Big5 bytes, while the emoji and é each become one
  // "?".
  expected +=
      "ME\x02"
      "abc\x02"
      "42\x02"
      "255\x02"
      "3\x02"
      "abc\xA4\xA4??\x02"
      "p"
      "q\tr";
  EXPECT_EQ(Received(expected.size()), expected);
  // Drops the link so the server sees no orderly close from the test.
  module_.socket->abort();
}

TEST_F(ComposerTest, EscInTheInputLineLeavesItAloneAndReachesTheCancelButton) {
  RoomWindow& w = Open();
  w.show();
  ComposerOf(w).lineInput->setText(QStringLiteral("typing"));
  // Esc is tried on the input line and on the window itself, and both must reach the leave
  // question once without clearing what was typed.
  for (QWidget* target :
       {static_cast<QWidget*>(ComposerOf(w).lineInput), static_cast<QWidget*>(&w)}) {
    dialogs.asked.clear();
    Press(target, Qt::Key_Escape);
    ASSERT_EQ(dialogs.asked.size(), 1u);  // the leave question; answered No
    EXPECT_EQ(dialogs.asked[0], LeaveQuestion(w.chatLog()));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(ComposerOf(w).lineInput->text(), QStringLiteral("typing"));
  }
}

TEST_F(ComposerTest, ColourDialogStartsFromTheColourAndOkTakesTheChoice) {
  RoomWindow& w = Open();
  w.SetTextColor(0x0000FF);
  QColor offered;
  // Drives the colour dialog through the button's clicked signal; `ok` picks accept or reject
  // after choosing orange.
  auto choose = [&](bool ok) {
    return WithModalAnswer([&] { ComposerOf(w).textColorButton->clicked(); },
                           [&](QWidget* d) {
                             auto* dialog = qobject_cast<QColorDialog*>(d);
                             ASSERT_NE(dialog, nullptr);
                             offered = dialog->currentColor();
                             dialog->setCurrentColor(QColor(0, 128, 255));
                             ok ? dialog->accept() : dialog->reject();
                           });
  };
  ASSERT_NE(choose(false), nullptr);
  // The window keeps colours with red in the low byte: 0x0000FF is offered as pure red, and the
  // chosen QColor(0, 128, 255) is stored as 0xFF8000.
  EXPECT_EQ(offered, QColor(255, 0, 0));
  EXPECT_EQ(w.TextColor(), 0x0000FFu);
  ASSERT_NE(choose(true), nullptr);
  EXPECT_EQ(w.TextColor(), 0xFF8000u);
  EXPECT_EQ(ComposerOf(w).textColorButton->FontColor(), 0xFF8000u);
}

TEST_F(ComposerTest, InputLineFollowsThePageWidth) {
  RoomWindow& w = Open();
  w.show();
  w.resize(1000, 600);
  // Lets the resize and layout finish before the widths are read.
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(ComposerOf(w).lineInput->width(),
            ComposerOf(w).linePage->width() - ComposerOf(w).lineInput->x() - 8);
  EXPECT_GT(ComposerOf(w).lineInput->width(), 497);
}

TEST_F(ComposerTest, MemberCountAndAddressingAMember) {
  RoomWindow& w = Open();
  w.show();
  EXPECT_EQ(MembersOf(w).countLabel->text(), QStringLiteral("總人數:"));
  std::vector<std::pair<std::string, std::string>> rows;
  // Eleven members m10 to m20 with an address, plus "abc" without one, give 12 rows.
  for (int i = 0; i < 11; ++i) rows.push_back({"m" + std::to_string(10 + i), "127.0.0.9"});
  rows.push_back({"abc", ""});
  FillMembers(module_.inbound(), targets_, Members(rows));
  ASSERT_EQ(w.members().size(), 12u);
  EXPECT_EQ(MembersOf(w).countLabel->text(), QStringLiteral("總人數:12"));

  ComposerOf(w).lineInput->setText(QStringLiteral("half a li"));
  w.OnMemberClicked();  // nothing selected: nothing happens
  EXPECT_EQ(ComposerOf(w).lineInput->text(), QStringLiteral("half a li"));
  // The list is sorted, so "abc" comes before every "m…" row.
  MembersOf(w).list->setCurrentIndex(MembersOf(w).list->model()->index(0, 0));  // sorted: abc first
  w.OnMemberClicked();
  // The half-typed line is replaced by "abc:" with the caret at its end (4) and no selection, and
  // focus moves to the line input.
  EXPECT_EQ(ComposerOf(w).lineInput->text(), QStringLiteral("abc:"));
  EXPECT_EQ(ComposerOf(w).lineInput->cursorPosition(), 4);
  EXPECT_FALSE(ComposerOf(w).lineInput->hasSelectedText());
  EXPECT_EQ(w.focusWidget(), ComposerOf(w).lineInput);
  EXPECT_EQ(MembersOf(w).countLabel->text(), QStringLiteral("總人數:12"));

  // A new list replaces the old one, so the count drops to 3.
  FillMembers(module_.inbound(), targets_, Members({{"x", ""}, {"y", ""}, {"z", ""}}));
  EXPECT_EQ(MembersOf(w).countLabel->text(), QStringLiteral("總人數:3"));
}

class PeerWindowTest : public RoomFixture {
 protected:
  // These addresses differ from the shared peer fixture's, so the two sets of tests cannot take
  // each other's sockets.
  static constexpr const char* kWindowAddress = "127.0.0.12";
  static constexpr const char* kPeerAddress = "127.0.0.13";

  void SetUp() override {
    RoomFixture::SetUp();
    QUdpSocket probe;
    // Binding port 0 picks a free port. The probe socket closes when SetUp returns, and the window
    // binds that port from the ini file.
    probe.bind(QHostAddress(QString::fromLatin1(kWindowAddress)), 0);
    port = probe.localPort();
  }

  // Sends one datagram from the peer and returns the window's answer ("" for none).
  std::string Exchange(QUdpSocket& peerSocket, const std::string& datagram,
                       const std::function<void(QWidget*)>& dialogAnswer = {}, int waitMs = 2000) {
    // The peer sends to the window's port and is bound to the same port number on its own address,
    // which is where the window's answers arrive.
    peerSocket.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()),
                             QHostAddress(QString::fromLatin1(kWindowAddress)), port);
    std::string answer;
    auto wait = [&] { PumpUntil([&] { return peerSocket.hasPendingDatagrams(); }, waitMs); };
    // When the datagram opens a save dialog, the wait runs inside WithModalAnswer so the dialog is
    // answered, and `lastDialog` keeps what was found.
    if (dialogAnswer)
      lastDialog = WithModalAnswer(wait, dialogAnswer);
    else
      wait();
    if (peerSocket.hasPendingDatagrams()) {
      QByteArray d(static_cast<int>(peerSocket.pendingDatagramSize()), '\0');
      peerSocket.readDatagram(d.data(), d.size());
      answer = d.toStdString();
    }
    return answer;
  }

  quint16 port = 0;
  QWidget* lastDialog = nullptr;
};

TEST_F(PeerWindowTest, TheWindowsEndpointAnswersOffersAtItsConfiguredAddress) {
  WriteIni("[NATTERLY]\r\nPEERBIND=" + std::string(kWindowAddress) +
           "\r\nPEERPORT=" + std::to_string(port) + "\r\n");
  RoomWindow& w = Open();
  ASSERT_TRUE(w.peer().bound()) << w.peer().bindError().toStdString();
  EXPECT_TRUE(MembersOf(w).sendFileButton->isEnabled());
  EXPECT_EQ(w.peer().peerSocket->localPort(), port);
  QUdpSocket peer;
  // Same port as the window on the second address, so the window's replies reach this socket.
  ASSERT_TRUE(peer.bind(QHostAddress(QString::fromLatin1(kPeerAddress)), port));

  EXPECT_EQ(Exchange(peer, "OKdef"), "AK");
  EXPECT_EQ(w.windowTitle(), QStringLiteral("準備接收!"));

  // Refused in the save dialog, which suggests the name without its folders.
  QString suggested;
  // An offer with a padded size field of 5 and a name with folders. The dialog suggests only
  // "x.txt", and refusing answers NK and starts no receive.
  EXPECT_EQ(Exchange(peer, "OP         5../../x.txt",
                     [&](QWidget* d) {
                       auto* dialog = qobject_cast<QFileDialog*>(d);
                       ASSERT_NE(dialog, nullptr);
                       suggested = dialog->selectedFiles().value(0);
                       dialog->reject();
                     }),
            "NK");
  EXPECT_TRUE(suggested.endsWith(QStringLiteral("/x.txt"))) << suggested.toStdString();
  EXPECT_FALSE(suggested.contains(QStringLiteral("..")));
  EXPECT_FALSE(session_.peerTransfer->receivingFile);

  const QString path = QString::fromStdString(dir_) + QStringLiteral("/x.txt");
  // Accepting a path in the dialog answers AK and starts the receive into that file.
  EXPECT_EQ(Exchange(peer, "OP         5x.txt",
                     [&](QWidget* d) {
                       auto* dialog = qobject_cast<QFileDialog*>(d);
                       ASSERT_NE(dialog, nullptr);
                       dialog->selectFile(path);
                       static_cast<QDialog*>(dialog)->accept();
                     }),
            "AK");
  ASSERT_NE(lastDialog, nullptr);
  EXPECT_TRUE(
      session_.peerTransfer->receivingFile);  // the process-wide view of the endpoint's state
  EXPECT_EQ(session_.peerTransfer->receivePeer, kPeerAddress);
  EXPECT_EQ(session_.peerTransfer->receiveTotal, 5);
  // Three of the five bytes have arrived after this block.
  EXPECT_EQ(Exchange(peer, "DAhel"), "AK");
  EXPECT_EQ(session_.peerTransfer->receivedBytes, 3);
  // A probe while a receive runs is refused.
  EXPECT_EQ(Exchange(peer, "OKghi"), "NK");  // busy receiving

  // Showing the window leaves a running receive alone.
  w.show();
  EXPECT_TRUE(session_.peerTransfer->receivingFile);
  EXPECT_EQ(Exchange(peer, "DAlo"), "AK");
  // The close ends the receive; the two blocks joined must give the five bytes "hello".
  EXPECT_EQ(Exchange(peer, "CLx.txt"), "AK");
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "hello");
}

TEST_F(PeerWindowTest, SendingAFileNeedsAMemberWithAnAddress) {
  WriteIni("[NATTERLY]\r\nPEERBIND=" + std::string(kWindowAddress) +
           "\r\nPEERPORT=" + std::to_string(port) + "\r\n");
  RoomWindow& w = Open();
  ASSERT_TRUE(MembersOf(w).sendFileButton->isEnabled());
  w.setWindowTitle(QStringLiteral("Room"));
  FillMembers(module_.inbound(), targets_, Members({{"abc", ""}, {"def", "127.0.0.9"}}));
  auto noDialog = [&](const std::function<void()>& act) {
    return WithModalAnswer(act, [](QWidget* d) { d->close(); }) == nullptr;
  };
  // With no row selected, the button shows the choose-a-member message and opens no dialog.
  EXPECT_TRUE(noDialog([&] { w.OnSendFileClicked(); }));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"請先選擇一位會員傳送檔案"});
  EXPECT_TRUE(noDialog([&] { w.OnMemberDoubleClicked(); }));  // no row: not even the message
  EXPECT_EQ(dialogs.shown.size(), 1u);

  MembersOf(w).list->setCurrentIndex(MembersOf(w).list->model()->index(0, 0));  // abc, no address
  // A member without an address is silently ignored by both the button and the double click: no
  // dialog, no message and no title change.
  EXPECT_TRUE(noDialog([&] { w.OnSendFileClicked(); }));
  EXPECT_TRUE(noDialog([&] { w.OnMemberDoubleClicked(); }));
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Room"));

  // With an address the send starts with the open dialog; cancelling it changes nothing.
  MembersOf(w).list->setCurrentIndex(MembersOf(w).list->model()->index(1, 0));
  // With an address the file open dialog appears; closing it leaves the title and messages
  // untouched.
  EXPECT_FALSE(noDialog([&] { w.OnMemberDoubleClicked(); }));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Room"));
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(PeerWindowTest, AnUnusableAddressIsToldOnlyWhenTheMemberAsks) {
  // An unparsable bind address leaves the endpoint unbound, and its error is kept for the tooltip
  // and the click.
  WriteIni("[NATTERLY]\r\nPEERBIND=not-an-address\r\nPEERPORT=" + std::to_string(port) + "\r\n");
  RoomWindow& w = Open();
  w.show();
  EXPECT_FALSE(w.peer().bound());
  EXPECT_FALSE(w.peer().bindError().isEmpty());
  EXPECT_EQ(MembersOf(w).sendFileButton->toolTip(), w.peer().UnavailableText());
  EXPECT_TRUE(MembersOf(w).sendFileButton->toolTip().startsWith(w.peer().bindError()));
  EXPECT_TRUE(dialogs.shown.empty());  // nothing pops up before the member asks
  EXPECT_TRUE(dialogs.errors.empty());
  MembersOf(w).sendFileButton->click();
  // Only the click shows the message, once, with the same text as the tooltip.
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{w.peer().UnavailableText().toStdString()});
}

TEST_F(RoomFixture, EmoticonPictureAndPicker) {
  WriteIni("[ROOM]\r\nICONTYPE=99\r\n");
  {
    RoomWindow& w = Open();
    EXPECT_EQ(session_.emoticonIndex, 99);
    EXPECT_TRUE(ComposerOf(w).emoticonImage->pixmap().isNull());  // beyond the list: empty
  }
  form_.reset();
  WriteIni("");
  RoomWindow& w = Open();
  w.show();
  EXPECT_EQ(ComposerOf(w).emoticonImage->pixmap().toImage(),
            EmoticonList::Shared().picture(0).toImage());
  // The picker is created on first use and stays in the session's window set.
  ASSERT_EQ(session_.windows.emoticonPicker, nullptr);
  w.OnEmoticonClicked();
  ASSERT_NE(session_.windows.emoticonPicker, nullptr);
  EXPECT_TRUE(session_.windows.emoticonPicker->isVisible());
  // The pointer position 3 * 15 + 7 falls inside the cell for index 3; clicking takes that cell
  // and hides the picker.
  session_.windows.emoticonPicker->OnPointerMoved(3 * 15 + 7);
  session_.windows.emoticonPicker->OnStripClicked();
  EXPECT_EQ(session_.emoticonIndex, 3);
  EXPECT_FALSE(session_.windows.emoticonPicker->isVisible());
  EXPECT_EQ(ComposerOf(w).emoticonImage->pixmap().toImage(),
            EmoticonList::Shared().picture(3).toImage());

  // The close query takes the picker away even when the member stays.
  w.OnEmoticonClicked();
  // Answering No to the close question keeps the room window open but still destroys the picker.
  dialogs.confirmAnswers = {false};
  w.reject();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(session_.windows.emoticonPicker, nullptr);
}

TEST_F(RoomFixture, ListsAreDrawnOnTheirTextures) {
  RoomWindow& w = Open();
  w.resize(900, 600);
  w.show();
  InsertChatLine(w.messages(), "20020716134521", "abc", "", "255", "3", "red text here", "");
  PumpUntil([] { return false; }, 50);
  auto expectTexture = [](QWidget* viewport, const QPixmap& background, const char* name) {
    const QImage shot = viewport->grab().toImage();
    const QImage tile = background.toImage();
    ASSERT_FALSE(tile.isNull()) << name;
    // Below the rows: the tile, anchored at the area's top-left.
    const int y = shot.height() - 3;
    EXPECT_EQ(QColor(shot.pixel(2, y)), QColor(tile.pixel(2, y % tile.height()))) << name;
  };
  expectTexture(MembersOf(w).list->viewport(), MemberListBackground(), "members");
  expectTexture(MessageListOf(w)->viewport(), MessageListBackground(), "messages");
  // The line's colour 255 is red.
  const QImage row = MessageListOf(w)->viewport()->grab().toImage().copy(0, 0, 500, 16);
  int red = 0;
  for (int y = 0; y < row.height(); ++y)
    for (int x = 0; x < row.width(); ++x) {
      const QColor c(row.pixel(x, y));
      // A pixel counts as red when its red part exceeds both green and blue by more than 100; over
      // 40 such pixels in the first row mean the line was drawn in red.
      if (c.red() - std::max(c.green(), c.blue()) > 100) ++red;
    }
  EXPECT_GT(red, 40);
  // Setting NATTERLY_ROW_SHOT saves the checked row as an image at that path.
  if (const char* path = std::getenv("NATTERLY_ROW_SHOT")) row.save(path);
}

}  // namespace
