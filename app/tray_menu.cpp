// The tray menu's two commands, which reach every window that exists.
#include <QPointer>
#include <QWidget>

#include "app/unit0.h"
#include "app/windows.h"
#include "lobby/Unit2.h"
#include "lobby/Unit4.h"
#include "login/Unit1.h"
#include "room/Unit3.h"
#include "ui/Unit5.h"

namespace {
// The session windows in the order the menu treats them.
std::vector<QWidget*> ExistingWindows(bool withPicker) {
  std::vector<QWidget*> all;
  if (Form1) all.push_back(Form1);
  if (Form2) all.push_back(Form2);
  if (Form3) all.push_back(Form3);
  if (Form4) all.push_back(Form4);
  if (withPicker && Form5) all.push_back(Form5);
  return all;
}
}  // namespace

void Tform0::open1Click() {
  // The room's icon swap stops before the room shows: the member is about to see its lines.
  if (Form3) Form3->Timer1->stop();
  for (QWidget* w : ExistingWindows(false)) w->show();
}

void Tform0::close1Click() {
  for (QWidget* w : ExistingWindows(true)) w->show();
  // A close may destroy a window further on (the room window destroys the picker).
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* w : ExistingWindows(true)) windows.emplace_back(w);
  for (const auto& w : windows)
    if (w) w->close();
}
