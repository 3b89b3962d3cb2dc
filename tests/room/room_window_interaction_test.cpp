// The room window under the member's hands: dialogs that are open when the window ends,
// where the keys go when the window is active again, and what a click on a line scrolls.
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <filesystem>

#include "app/tray_menu.h"
#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "peer_room_fixture.h"
#include "room/peer_datagrams.h"
#include "room/peer_state.h"
#include "room_parts.h"

namespace {

// Fixture for driving a shown room window: OpenActive gives a window with one other member,
// AwaitDialog finds the dialog a click raised, and Close ends a round so the next one in a loop
// starts from a clean session.
class RoomInteractionTest : public PeerRoomFixture {
 protected:
  // The room window shown and active, with one other member in its list.
  RoomWindow& OpenActive() {
    RoomWindow& w = Open();
    RowList& members = w.members();
    // The list starts empty after Open, so AppendRow makes row 0; that row gets six cells:
    // "other", "1" and the four of the loop, all addressed as row 0.
    members.AppendCell(members.AppendRow("other"), "1");
    for (const char* cell : {"Other", "42", "0", "127.0.0.4"}) members.AppendCell(0, cell);
    w.show();
    w.activateWindow();
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that yields a
    // reference; a window that never activates still fails the test.
    EXPECT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));
    return w;
  }

  void Close() {
    // The window goes first, then the session's pointer to it is cleared, the link is marked up
    // again and anything the last round queued is drained, so leftovers from an ending that
    // dropped the link do not reach the next window.
    form_.reset();
    session_.windows.room = nullptr;
    session_.linkDown = false;
    DrainQueue(module_.inbound());
  }

  // The visible dialog over the room window, once it shows.
  static QDialog* AwaitDialog(const RoomWindow& w) {
    QDialog* found = nullptr;
    PumpUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(top);
        // The room window is itself a QDialog, so it is skipped; if nothing shows before PumpUntil
        // gives up, null comes back and callers check for it.
        if (d && d != &w && d->isVisible()) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
};

// Four dialogs times two ways the window ends make eight rounds; each opens a dialog, ends the
// window under it, and checks that the dialog closed and that its late answer changed nothing.
TEST_F(RoomInteractionTest, DialogsCloseWithTheWindowAndTheirAnswersDoNothingAfterIt) {
  // A 3000-byte file to pick in the send dialog, so an accepted choice would have something to
  // offer the other member.
  const std::string picked = dir_ + "/picked.bin";
  { std::ofstream(picked, std::ios::binary) << std::string(3000, 'x'); }
  const std::string transcript = dir_ + "/lines.txt";
  struct Dialog {
    const char* name;
    std::function<void(RoomWindow&)> open;  // the member's click
    // The member's answer, had the dialog stayed on the screen.
    std::function<void(QDialog*)> answer;
    // Nothing of that answer took effect.
    std::function<void(RoomWindow&, const OtherMember&)> check;
  };
  const Dialog opened[] = {
      {"the file to send",
       [](RoomWindow& w) {
         w.members().Select(0);
         MembersOf(w).sendFileButton->click();
       },
       [&](QDialog* d) {
         static_cast<QFileDialog*>(d)->selectFile(QString::fromStdString(picked));
         d->done(QDialog::Accepted);
       },
       [](RoomWindow& w, const OtherMember& other) {
         EXPECT_TRUE(other.got.empty()) << "a probe left: " << other.got.front();
         EXPECT_FALSE(w.peer().sending());
       }},
      {"the list font", [](RoomWindow& w) { ComposerOf(w).listFontButton->click(); },
       [](QDialog* d) {
         QFont big = d->font();
         big.setPixelSize(40);
         static_cast<QFontDialog*>(d)->setCurrentFont(big);
         d->done(QDialog::Accepted);
       },
       [](RoomWindow& w, const OtherMember&) {
         // Column 3 keeps its design width of 500 when the font answer is ignored.
         EXPECT_EQ(MessageListOf(w)->header()->sectionSize(3), 500);
         EXPECT_TRUE(w.messageListCheckboxes());
       }},
      {"the text colour", [](RoomWindow& w) { ComposerPanelOf(w)->ChooseTextColor(); },
       [](QDialog* d) {
         static_cast<QColorDialog*>(d)->setCurrentColor(Qt::red);
         d->done(QDialog::Accepted);
       },
       [](RoomWindow& w, const OtherMember&) { EXPECT_EQ(w.TextColor(), 0u); }},
      {"the transcript file", [](RoomWindow& w) { ComposerOf(w).saveLinesButton->click(); },
       [&](QDialog* d) {
         static_cast<QFileDialog*>(d)->selectFile(QString::fromStdString(transcript));
         d->done(QDialog::Accepted);
       },
       [&](RoomWindow&, const OtherMember&) { EXPECT_FALSE(std::filesystem::exists(transcript)); }},
  };
  struct Ending {
    const char* name;
    std::function<void()> end;
  };
  const Ending endings[] = {
      {"the link drops",
       [&] {
         session_.linkDown = true;
         module_.inbound().QueuePush({"DI"});
         DispatcherTick(module_.inbound(), targets_);
       }},
      {"結束 in the tray menu",
       [&] {
         // One yes is ready for any question the tray's close may ask, as a member ending
         // everything would give.
         dialogs.confirmAnswers = {true};
         TrayMenu::CloseAllWindows(session_.windows);
       }},
  };
  for (const Ending& ending : endings) {
    for (const Dialog& dialog : opened) {
      SCOPED_TRACE(std::string(dialog.name) + ", " + ending.name);
      OtherMember other(port);
      RoomWindow& w = OpenActive();
      ASSERT_TRUE(w.peer().bound()) << w.peer().bindError().toStdString();
      bool sawDialog = false, outlived = false;
      // A zero-delay timer runs inside the dialog's own event loop once dialog.open has entered
      // it; with the window as its context, the call is dropped if the window is destroyed first.
      QTimer::singleShot(0, &w, [&] {
        QDialog* d = AwaitDialog(w);
        if (!d) return;
        sawDialog = true;
        ending.end();
        // The ending may be queued, so the pump waits until the window reports it has ended before
        // looking at the dialog.
        PumpUntil([&] { return w.ended(); });
        // Whatever still shows is answered, as a member would who did not see the room go.
        if (d->isVisible()) {
          outlived = true;
          dialog.answer(d);
        }
        if (d->isVisible()) d->reject();  // never leave the test waiting on it
      });
      dialog.open(w);  // returns once the dialog's own loop has ended
      EXPECT_TRUE(sawDialog);
      EXPECT_TRUE(w.ended());
      EXPECT_FALSE(outlived) << "the dialog stayed on the screen after the window ended";
      // Late effects of an answer, such as a probe datagram or a file write, get 100 ms to show
      // before the check.
      PumpUntil([] { return false; }, 100);
      dialog.check(w, other);
      Close();
    }
  }
}

// Three ways of leaving and coming back, each with the line tab and then the code tab showing,
// make six rounds; each time the focus must land in the input of the tab that shows.
TEST_F(RoomInteractionTest, ActivationFocusesTheInputOfTheTabThatShows) {
  struct Way {
    const char* name;
    std::function<void(RoomWindow&, OtherMember&)> leaveAndComeBack;
  };
  const Way ways[] = {
      {"reactivated",
       [](RoomWindow& w, OtherMember&) {
         // Activating a second window moves activation away from the room window before it is
         // activated again.
         QWidget elsewhere;
         elsewhere.show();
         elsewhere.activateWindow();
         ASSERT_TRUE(PumpUntil([&] { return elsewhere.isActiveWindow(); }));
         w.activateWindow();
         ASSERT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));
       }},
      {"a message box closed",
       [](RoomWindow& w, OtherMember&) {
         QMessageBox box(QMessageBox::Critical, QStringLiteral("Natterly"),
                         QStringLiteral("something failed"), QMessageBox::Ok, &w);
         QTimer::singleShot(0, &box, [&] {
           // The box is accepted only once it is active, so the room window really lost activation
           // first.
           ASSERT_TRUE(PumpUntil([&] { return box.isActiveWindow(); }));
           box.accept();
         });
         box.exec();
         w.activateWindow();  // as the window manager does once the box goes; offscreen has none
         ASSERT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));
       }},
      {"the save dialog answered",
       [](RoomWindow& w, OtherMember& other) {
         // An offer of a 15-byte file makes the room window open its save dialog; rejecting it
         // sends one refusal, counted when got.size() reaches 1.
         other.Send(peer::OfferDatagram(15, "in.bin"));
         QDialog* save = AwaitDialog(w);
         ASSERT_NE(save, nullptr);
         ASSERT_TRUE(PumpUntil([&] { return save->isActiveWindow(); }));
         save->reject();
         ASSERT_TRUE(PumpUntil([&] { return other.got.size() == 1; }));  // the refusal
         w.activateWindow();
         ASSERT_TRUE(PumpUntil([&] { return w.isActiveWindow(); }));
       }},
  };
  for (const Way& way : ways) {
    for (const bool codeShows : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (codeShows ? ", code tab" : ", line tab"));
      OtherMember other(port);
      RoomWindow& w = OpenActive();
      // From a hidden input, Qt moves the focus on to the next widget in the tab order:
      // here the member list, where typed keys would go astray.
      QWidget::setTabOrder(ComposerOf(w).lineInput, MembersOf(w).list);
      ComposerOf(w).pages->setCurrentWidget(codeShows ? ComposerOf(w).codePage
                                                      : ComposerOf(w).linePage);
      MembersOf(w).list->setFocus();  // the member last clicked elsewhere
      way.leaveAndComeBack(w, other);
      // A short pump lets the window's reaction to activation place the focus before it is read.
      PumpUntil([] { return false; }, 20);
      QWidget* expected =
          codeShows ? static_cast<QWidget*>(ComposerOf(w).codeInput) : ComposerOf(w).lineInput;
      EXPECT_EQ(QApplication::focusWidget(), expected)
          << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                          : "nothing");
      Close();
    }
  }
}

// Two lines whose 120-character text runs past the list's right edge; for a scroll offset of 0 and
// of 40, clicking into the text column of each row must select that row and leave the sideways
// scroll where it was.
TEST_F(RoomInteractionTest, ClickingALineKeepsTheTimeAndSpeakerInSight) {
  RoomWindow& w = OpenActive();
  const std::string text(120, 'w');
  // Lines show newest first, so bob's line is row 0 and alice's, which carries code, is row 1.
  InsertChatLine(w.messages(), "20020716134521", "alice", "", "0", "0", text, "int x;\r\nint y;");
  InsertChatLine(w.messages(), "20020716134522", "bob", "", "0", "0", text, "");
  ASSERT_TRUE(PumpUntil([&] { return MessageListOf(w)->horizontalScrollBar()->maximum() > 0; }))
      << "the text column must reach beyond the list";
  QScrollBar* sideways = MessageListOf(w)->horizontalScrollBar();
  for (const int start : {0, 40}) {
    SCOPED_TRACE(start);
    sideways->setValue(start);
    for (const int row : {0, 1}) {
      const QRect text3 = MessageListOf(w)->visualRect(MessageListOf(w)->model()->index(row, 3));
      // The click lands 20 px into the visible part of column 3; when scrolling has moved the
      // column's left edge off the viewport, left() is negative and 0 is used instead.
      const QPoint at(std::max(text3.left(), 0) + 20, text3.center().y());
      QTest::mouseClick(MessageListOf(w)->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      // A press scrolls to what it pressed once no double-click can follow.
      PumpUntil([] { return false; }, QApplication::doubleClickInterval() + 200);
      EXPECT_EQ(w.messages().rows().selected(), std::optional<std::size_t>(row));
      EXPECT_EQ(sideways->value(), start);
    }
  }
  // The last click was on row 1 with the offset at 40, alice's line, so the viewer shows her code
  // with each CR LF turned into a line feed.
  EXPECT_TRUE(ViewerOf(w)->isVisible());
  EXPECT_EQ(LineOf(w).code->toPlainText(), QStringLiteral("int x;\nint y;"));
}

}  // namespace
