// The tray menu's two commands, which reach every window that exists.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/unit0.h"
#include "app/windows.h"
#include "lobby/Unit2.h"
#include "login/Unit1.h"
#include "room/Unit3.h"
// The room editor and the emoticon picker join the menu's reach once they are built.
#if __has_include("lobby/Unit4.h")
#include "lobby/Unit4.h"
#define NATTERLY_HAS_FORM4 1
#endif
#if __has_include("ui/Unit5.h")
#include "ui/Unit5.h"
#define NATTERLY_HAS_FORM5 1
#endif

namespace {

// The room window's icon swap stops whenever the menu shows it.
template <typename Room>
void StopIconSwap(Room& room) {
  if constexpr (requires { room.Timer1->stop(); })
    room.Timer1->stop();
  else if constexpr (requires { room.Timer1.stop(); })
    room.Timer1.stop();
}

void Show(QWidget* w) {
  w->show();
  w->raise();
  w->activateWindow();
}

// The windows the menu treats, in its order; the picker only for the exit item.
std::vector<QPointer<QWidget>> ExistingWindows(bool withPicker) {
  std::vector<QPointer<QWidget>> all;
  if (Form1) all.emplace_back(Form1);
  if (Form2) all.emplace_back(Form2);
  if (Form3) all.emplace_back(Form3);
#ifdef NATTERLY_HAS_FORM4
  if (Form4) all.emplace_back(Form4);
#endif
#ifdef NATTERLY_HAS_FORM5
  if (Form5 && withPicker) all.emplace_back(Form5);
#endif
  (void)withPicker;
  return all;
}

}  // namespace

void Tform0::open1Click() {
  for (QWidget* w : ExistingWindows(false)) {
    if (!w) continue;
    if (Form3 && w == static_cast<QWidget*>(Form3)) StopIconSwap(*Form3);
    Show(w);
  }
}

void Tform0::close1Click() {
  const auto windows = ExistingWindows(true);
  for (QWidget* w : windows)
    if (w) Show(w);
  // Each close runs that window's close query, which may ask the member; a window that
  // ended meanwhile is skipped.
  for (QWidget* w : windows)
    if (w) w->close();
}
