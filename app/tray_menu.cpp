// The tray menu's two commands, which reach every window that exists.
#include <QWidget>

#include "app/unit0.h"
#include "app/windows.h"
#include "lobby/Unit2.h"
#include "login/Unit1.h"
#include "room/Unit3.h"

namespace {
// The session windows in the order the menu treats them.
std::vector<QWidget*> ExistingWindows(bool withPicker) {
  std::vector<QWidget*> all;
  if (Form1) all.push_back(Form1);
  if (Form2) all.push_back(Form2);
  if (Form3) all.push_back(Form3);
  (void)withPicker;  // the room editor and the emoticon picker join here once they exist
  return all;
}
}  // namespace

void Tform0::open1Click() {
  // The room's icon swap stops before the room shows: the member is about to see its lines.
  if (Form3) Form3->Timer1->stop();
  for (QWidget* w : ExistingWindows(false)) w->show();
}

void Tform0::close1Click() {
  auto windows = ExistingWindows(true);
  for (QWidget* w : windows) w->show();
  for (QWidget* w : ExistingWindows(true)) w->close();
}
