#include "app/session_loop.h"

#include <QDialog>
#include <memory>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "login/login_window.h"
#include "platform/qt_text.h"
#include "room/room_window.h"
#include "session/session_values.h"

namespace {
// Creates, shows modally and destroys one session window, keeping its reference set
// for exactly its lifetime.
template <typename Form>
bool RunModal(Form*& reference, void (*prepare)(Form&) = nullptr) {
  auto form = std::make_unique<Form>();
  reference = form.get();
  if (prepare) prepare(*form);
  int result = form->ShowModal();
  form.reset();
  reference = nullptr;
  return result == QDialog::Accepted;
}
}  // namespace

bool RunLoginDialog() { return RunModal(currentLoginWindow); }

bool RunLobbyDialog() { return RunModal(currentLobbyWindow); }

bool RunRoomDialog() {
  return RunModal<RoomWindow>(
      currentRoomWindow, [](RoomWindow& form) { form.setWindowTitle(FromBig5(CurrentRoomName)); });
}

void RunSessionLoop() {
  for (;;) {
    if (!RunLoginDialog()) return;
    IdleTicks = 0;
    while (SessionState == kSessionConnected) {
      if (!RunLobbyDialog()) break;
      IdleTicks = 0;
      RunRoomDialog();
    }
  }
}
