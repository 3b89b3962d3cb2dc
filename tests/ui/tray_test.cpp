// A session window's tray icon: its record, toggling, minimising and the icon swap.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QTimer>

#include "app/tray_menu.h"
#include "session/session.h"
#include "support/qt_wait.h"
#include "ui/session_window.h"
#include "ui/tray_icon.h"

namespace {

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { window.resize(200, 100); }

  Session session_{"/nonexistent/"};  // reads no settings
  TrayMenu menu{session_};
  QDialog window;
};

TEST_F(TrayTest, IconShowsImageZeroWithTheTipAndTheSharedMenu) {
  for (const QIcon& picture : {TrayIcon::Picture(0), TrayIcon::Picture(1)}) {
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.availableSizes().contains(QSize(32, 32)));
  }
  TrayIcon tray(&window, session_.tray);
  ASSERT_TRUE(tray.shown());
  EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Natterly"));
  EXPECT_EQ(tray.icon()->icon().cacheKey(), TrayIcon::Picture(0).cacheKey());
  EXPECT_EQ(tray.icon()->contextMenu(), menu.menu());
  ASSERT_EQ(menu.menu()->actions().size(), 2);
  EXPECT_EQ(menu.menu()->actions()[0]->text(), QStringLiteral("&O 開啟"));
  EXPECT_EQ(menu.menu()->actions()[1]->text(), QStringLiteral("&X 結束"));

  tray.SetImage(1);
  EXPECT_EQ(tray.icon()->icon().cacheKey(), TrayIcon::Picture(1).cacheKey());
  EXPECT_EQ(tray.shownPicture(), 1);
  tray.SetImage(TrayIcon::kMentionPicture);
  EXPECT_EQ(tray.icon()->icon().cacheKey(),
            TrayIcon::Picture(TrayIcon::kMentionPicture).cacheKey());
  EXPECT_NE(TrayIcon::Picture(TrayIcon::kMentionPicture).cacheKey(),
            TrayIcon::Picture(1).cacheKey());
  tray.SetImage(3);  // no such picture: nothing changes
  EXPECT_EQ(tray.shownPicture(), TrayIcon::kMentionPicture);
  tray.SetImage(0);
  EXPECT_EQ(tray.icon()->icon().cacheKey(), TrayIcon::Picture(0).cacheKey());
  EXPECT_EQ(tray.shownPicture(), 0);

  tray.Remove();
  tray.Remove();  // a second removal does nothing
  EXPECT_FALSE(tray.shown());
}

TEST_F(TrayTest, LeftClickTogglesTheWindow) {
  TrayIcon tray(&window, session_.tray);
  window.show();
  emit tray.icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isVisible());
  emit tray.icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
  emit tray.icon()->activated(QSystemTrayIcon::Context);  // the menu's business, not ours
  emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
}

struct ShowCounter : QObject {
  explicit ShowCounter(int& n) : shows(n) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++shows;
    return false;
  }
  int& shows;
};

TEST_F(TrayTest, MinimisingHidesOnlyWhereTheIconCanBringItBack) {
  TrayIcon tray(&window, session_.tray);
  EXPECT_EQ(tray.hidesOnMinimise(), QSystemTrayIcon::isSystemTrayAvailable());

  tray.SetHidesOnMinimise(true);
  window.show();
  window.showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }, 2000));
  int shows = 0;
  ShowCounter counter(shows);
  window.installEventFilter(&counter);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(shows, 0);  // hiding in the tray never passes through a showing
  emit tray.icon()->activated(QSystemTrayIcon::Trigger);  // comes back normal from the icon
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_GE(shows, 1);
  window.removeEventFilter(&counter);

  tray.SetHidesOnMinimise(false);  // no notification area
  window.showMinimized();
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());

  window.showNormal();
  tray.SetHidesOnMinimise(true);
  tray.Remove();  // the icon is gone: nothing could bring the window back
  window.showMinimized();
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(window.isVisible());
}

// Counts the times a window is blocked by a modal one.
class BlockWatch : public QObject {
 public:
  int blocked = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowBlocked) ++blocked;
    return false;
  }
};

TEST_F(TrayTest, ModalSessionWindowLeavesOtherWindowsLikeTheIconReachable) {
  QWidget elsewhere;  // stands for the icon's own window in the notification area
  BlockWatch watch;
  elsewhere.installEventFilter(&watch);
  elsewhere.show();
  SessionWindow session;
  SessionWindow editor(&session);  // a modal window over a session window blocks it
  BlockWatch sessionWatch;
  session.installEventFilter(&sessionWatch);
  QTimer::singleShot(10, &session, [&] {
    QTimer::singleShot(10, &editor, [&] { editor.done(QDialog::Accepted); });
    editor.ShowModal();
    session.done(QDialog::Accepted);
  });
  session.ShowModal();
  EXPECT_EQ(watch.blocked, 0);
  EXPECT_EQ(sessionWatch.blocked, 1);
}

}  // namespace
