/*
 * Tests derive from EditorServices to get a Services object built on a fake clock fixed at a local
 * wall-clock time, with dialogs that record what they were asked. The free functions drive widgets
 * by sending synthetic key and focus events straight to them, so no real keyboard or window focus
 * is needed.
 */
#pragma once
// Shared set-up of the editor tests: injected clock, recorded dialogs, local times.

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>
#include <ctime>

#include "platform/services.h"
#include "support/fakes.h"

inline Clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies, so the result is the given wall-clock
  // time in the machine's zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct EditorServices {
  EditorServices() { clock.Set(LocalTime(2002, 7, 16, 8, 5, 9)); }
  FakeClock clock;
  FakePump pump{clock, std::chrono::milliseconds(10)};
  RecordingDialogs dialogs;
  // Members are built in declaration order, so the clock, pump and dialogs exist before services
  // is made from them.
  Services services{clock, pump, dialogs};
};

inline void SendKey(QWidget* w, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Only the press is sent; no release follows.
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(w, &press);
}

inline void TypeKeys(QWidget* w, const QString& keys) {
  // The key code is the Unicode value of the upper-cased character, while the event text keeps the
  // character as typed.
  for (QChar c : keys) SendKey(w, c.toUpper().unicode(), QString(c));
}

inline void SendFocus(QWidget* w, QEvent::Type type, Qt::FocusReason reason = Qt::TabFocusReason) {
  QFocusEvent e(type, reason);
  QCoreApplication::sendEvent(w, &e);
}
