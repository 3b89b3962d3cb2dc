/*
 * Runs the client's windows one at a time as modal dialogs. RunModal builds a window and records
 * it in the session's window slot, where the rest of the client can reach it. It then shows the
 * window modally and clears the slot once the window is gone. RunSessionLoop repeats login, then
 * lobby and room for as long as the link stays connected.
 */
#include "app/session_loop.h"

#include <QDialog>
#include <functional>
#include <memory>

#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "login/login_window.h"
#include "platform/qt_text.h"
#include "room/room_window.h"
#include "session/session.h"

namespace {
// Creates, shows modally and destroys one session window, keeping its reference set
// for exactly its lifetime.
template <typename Form>
bool RunModal(Session& session, Form*& reference,
              const std::function<void(Form&)>& prepare = nullptr) {
  auto form = std::make_unique<Form>(session);
  reference = form.get();
  if (prepare) prepare(*form);
  int result = form->ShowModal();
  form.reset();
  reference = nullptr;
  return result == QDialog::Accepted;
}
}  // namespace

bool RunLoginDialog(Session& session) { return RunModal(session, session.windows.login); }

bool RunLobbyDialog(Session& session) { return RunModal(session, session.windows.lobby); }

bool RunRoomDialog(Session& session) {
  return RunModal<RoomWindow>(session, session.windows.room, [&session](RoomWindow& form) {
    form.setWindowTitle(FromBig5(session.room.name));
  });
}

void RunSessionLoop(Session& session) {
  for (;;) {
    if (!RunLoginDialog(session)) return;
    session.idle.Reset();
    while (session.linkState == LinkState::Connected) {
      // A lobby that ends without OK leads back to the login window, not out of the loop.
      if (!RunLobbyDialog(session)) break;
      session.idle.Reset();
      RunRoomDialog(session);
    }
  }
}
