// The tray menu's two commands, which reach every window that exists.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "lobby/room_editor.h"
#include "login/login_window.h"
#include "net/server_link.h"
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

void ServerLink::ShowAllWindows() {
  // The room's icon swap stops before the room shows: the member is about to see its lines.
  if (currentRoomWindow) currentRoomWindow->blinkTimer->stop();
  for (QWidget* w : ExistingWindows(false))
    if (w) ShowWindowAgain(w);
}

void ServerLink::CloseAllWindows() {
  const auto windows = ExistingWindows(true);
  for (QWidget* w : windows)
    if (w) ShowWindowAgain(w);
  // Each close runs that window's close query, which may ask the member; a window that
  // ended meanwhile (the room window destroys the picker) is skipped.
  for (QWidget* w : windows)
    if (w) w->close();
}
