#include "platform/qt_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void QtPump::RunPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtPump::WaitForEvents(std::optional<time_point> wakeBy) {
  QTimer wake;
  if (wakeBy) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeBy -
                                                             std::chrono::system_clock::now());
    if (left.count() <= 0) {
      RunPending();
      return;
    }
    wake.setSingleShot(true);
    wake.start(left);
  }
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
