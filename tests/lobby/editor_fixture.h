/*
 * Provides a fixed-clock service base for the editor tests, plus helpers that deliver synthetic
 * key and focus events straight to a widget with sendEvent. Delivery is synchronous and needs no
 * active window.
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
#include "support/local_time.h"
#include "support/test_services.h"

struct EditorServices : FakeTimeServices<10> {
  // Now is pinned to 2002/07/16 08:05:09 local time. The editor tests trace blank openings, the
  // "now" button and the past checks against this value.
  EditorServices() { clock.Set(LocalTime(2002, 7, 16, 8, 5, 9)); }
};

inline void SendKey(QWidget* w, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Only a press is sent, with no matching release.
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(w, &press);
}

inline void TypeKeys(QWidget* w, const QString& keys) {
  // The key code is the upper-cased character's Unicode value, which matches Qt's letter key
  // codes, while the event text keeps the original case.
  for (QChar c : keys) SendKey(w, c.toUpper().unicode(), QString(c));
}

inline void SendFocus(QWidget* w, QEvent::Type type, Qt::FocusReason reason = Qt::TabFocusReason) {
  QFocusEvent e(type, reason);
  QCoreApplication::sendEvent(w, &e);
}
