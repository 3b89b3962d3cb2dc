/*
 * Runs Qt's event loop in steps, a single-shot timer bounding how long a wait sleeps.
 */
#include "platform/qt_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

QtPump::QtPump() { wake_.setSingleShot(true); }

void QtPump::RunPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtPump::WaitForEvents(std::optional<time_point> wakeBy) {
  if (wakeBy) {
    // Rounded up, so 1.2 ms left waits 2 ms and the timer never fires before wakeBy.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*wakeBy - std::chrono::system_clock::now());
    if (left.count() <= 0) {
      RunPending();
      return;
    }
    wake_.start(left);
  }
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wake_.stop();
}
