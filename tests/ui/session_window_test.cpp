/*
 * Drives SessionWindow::ShowModal from timers that fire inside its modal loop. AskingWindow counts
 * each AllowClose query and each OnClosing call, and its allow flag decides the query's answer.
 * The tests show that reject and close are refused while allow is false, that OnClosing runs once
 * per ending, and that a later done leaves the first result in place.
 */
#include "ui/session_window.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

class AskingWindow : public SessionWindow {
 public:
  int asked = 0;
  bool allow = true;
  int closed = 0;

 protected:
  bool AllowClose(int) override {
    ++asked;
    return allow;
  }
  void OnClosing() override { ++closed; }
};

TEST(SessionWindow, HidingKeepsTheModalShowingAndEndingWorksWhileHidden) {
  AskingWindow w;
  bool hiddenWhileRunning = false;
  QTimer::singleShot(10, &w, [&] {
    w.hide();
    // Hiding alone must not end the modal loop; the done call 20 ms later does.
    hiddenWhileRunning = !w.isVisible();
    QTimer::singleShot(20, &w, [&] { w.done(QDialog::Accepted); });
  });
  int result = w.ShowModal();
  EXPECT_TRUE(hiddenWhileRunning);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(w.closed, 1);
}

TEST(SessionWindow, EveryWayOutPassesTheCloseQuery) {
  AskingWindow w;
  w.allow = false;
  QTimer::singleShot(10, &w, [&] {
    w.reject();  // refused
    w.close();   // refused
    EXPECT_TRUE(w.isVisible());
    w.allow = true;
    w.close();
  });
  int result = w.ShowModal();
  EXPECT_EQ(result, QDialog::Rejected);
  // Two refused queries and the allowed close make three; the close ends with Rejected.
  EXPECT_EQ(w.asked, 3);
  EXPECT_EQ(w.closed, 1);
}

TEST(SessionWindow, AnEndedWindowKeepsTheResultItEndedWith) {
  AskingWindow w;
  QTimer::singleShot(10, &w, [&] {
    w.reject();
    // A done after the window has ended is not queried and leaves the result at Rejected.
    w.done(QDialog::Accepted);  // a handler that finished late
  });
  EXPECT_EQ(w.ShowModal(), QDialog::Rejected);
  EXPECT_EQ(w.asked, 1);
  EXPECT_EQ(w.closed, 1);
}

}  // namespace
