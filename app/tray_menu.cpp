#include "app/tray_menu.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "lobby/lobby_window.h"
#include "lobby/room_editor.h"
#include "login/login_window.h"
#include "room/room_window.h"
#include "ui/emoticon_picker.h"
#include "ui/tray_icon.h"

namespace {

// The windows the menu treats, in its order; the picker only for the exit item.
std::vector<QPointer<QWidget>> ExistingWindows(const OpenWindows& open, bool withPicker) {
  std::vector<QPointer<QWidget>> all;
  if (open.login) all.emplace_back(open.login);
  if (open.lobby) all.emplace_back(open.lobby);
  if (open.room) all.emplace_back(open.room);
  if (open.roomEditor) all.emplace_back(open.roomEditor);
  if (open.emoticonPicker && withPicker) all.emplace_back(open.emoticonPicker);
  return all;
}

}  // namespace

TrayMenu::TrayMenu(Session& session, QObject* parent)
    : QObject(parent), tray_(session.tray), menu_(new QMenu()) {
  showAllAction = menu_->addAction(QStringLiteral("&O 開啟"));
  exitAction = menu_->addAction(QStringLiteral("&X 結束"));
  const OpenWindows& windows = session.windows;
  connect(showAllAction, &QAction::triggered, this, [&windows] { ShowAllWindows(windows); });
  connect(exitAction, &QAction::triggered, this, [&windows] { CloseAllWindows(windows); });
  tray_.menu = menu_;
}

// A menu, not a widget with a parent: it is deleted by hand.
TrayMenu::~TrayMenu() {
  if (tray_.menu == menu_) tray_.menu = nullptr;
  delete menu_;
}

void TrayMenu::ShowAllWindows(const OpenWindows& open) {
  // The room's icon swap stops before the room shows: the member is about to see its lines.
  if (open.room) open.room->StopBlinking();
  for (QWidget* w : ExistingWindows(open, false))
    if (w) ShowWindowAgain(w);
}

void TrayMenu::CloseAllWindows(const OpenWindows& open) {
  const auto windows = ExistingWindows(open, true);
  for (QWidget* w : windows)
    if (w) ShowWindowAgain(w);
  // Each close runs that window's close query, which may ask the member; a window that
  // ended meanwhile (the room window destroys the picker) is skipped.
  for (QWidget* w : windows)
    if (w) w->close();
}
