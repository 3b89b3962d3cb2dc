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
std::vector<QPointer<QWidget>> ExistingWindows(bool withPicker) {
  std::vector<QPointer<QWidget>> all;
  if (currentLoginWindow) all.emplace_back(currentLoginWindow);
  if (currentLobbyWindow) all.emplace_back(currentLobbyWindow);
  if (currentRoomWindow) all.emplace_back(currentRoomWindow);
  if (currentRoomEditor) all.emplace_back(currentRoomEditor);
  if (currentEmoticonPicker && withPicker) all.emplace_back(currentEmoticonPicker);
  return all;
}

}  // namespace

TrayMenu::TrayMenu(QObject* parent) : QObject(parent), menu_(new QMenu()) {
  showAllAction = menu_->addAction(QStringLiteral("&O 開啟"));
  exitAction = menu_->addAction(QStringLiteral("&X 結束"));
  connect(showAllAction, &QAction::triggered, this, &TrayMenu::ShowAllWindows);
  connect(exitAction, &QAction::triggered, this, &TrayMenu::CloseAllWindows);
  TrayIcon::SetSharedMenu(menu_);
}

// A menu, not a widget with a parent: it is deleted by hand.
TrayMenu::~TrayMenu() { delete menu_; }

void TrayMenu::ShowAllWindows() {
  // The room's icon swap stops before the room shows: the member is about to see its lines.
  if (currentRoomWindow) currentRoomWindow->StopBlinking();
  for (QWidget* w : ExistingWindows(false))
    if (w) ShowWindowAgain(w);
}

void TrayMenu::CloseAllWindows() {
  const auto windows = ExistingWindows(true);
  for (QWidget* w : windows)
    if (w) ShowWindowAgain(w);
  // Each close runs that window's close query, which may ask the member; a window that
  // ended meanwhile (the room window destroys the picker) is skipped.
  for (QWidget* w : windows)
    if (w) w->close();
}
