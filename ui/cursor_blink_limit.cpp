/*
 * Turns the platform's cursor flash time down to 0 once no key, mouse button or input-method event
 * has come for a while, and gives it back on the next one. A single-shot timer, restarted by an
 * application-wide event filter, calls Stop when it runs out; Resume and the destructor restore
 * the flash time read at construction. The stopped_ flag makes repeated Stop or Resume calls do
 * nothing.
 */
#include "ui/cursor_blink_limit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CursorBlinkLimit::CursorBlinkLimit(int quietMs, QObject* parent)
    : QObject(parent), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
  quiet_.setSingleShot(true);
  quiet_.setTimerType(Qt::CoarseTimer);
  quiet_.setInterval(quietMs);
  connect(&quiet_, &QTimer::timeout, this, &CursorBlinkLimit::Stop);
  // A filter on the application object sees the events of every object, so input in any window
  // counts.
  QCoreApplication::instance()->installEventFilter(this);
  quiet_.start();
}

CursorBlinkLimit::~CursorBlinkLimit() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  Resume();
}

bool CursorBlinkLimit::eventFilter(QObject* /*watched*/, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
      Resume();
      quiet_.start();
      break;
    default:
      break;
  }
  // Returning false lets each event go on to its target unchanged.
  return false;
}

void CursorBlinkLimit::Stop() {
  // A platform flash time of 0 or less means there is no blinking to stop.
  if (stopped_ || flashTime_ <= 0) return;
  stopped_ = true;
  // A flash time of 0 leaves the cursor shown, still.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CursorBlinkLimit::Resume() {
  if (!stopped_) return;
  stopped_ = false;
  QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}
