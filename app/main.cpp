/*
 * Starts the desktop client. It refuses to run without a display and sets up the Qt application.
 * It builds the session with its settings folder, then ties the server link, the window targets,
 * the tray menu and the notifier to that session before running the session loop. After the loop
 * returns, these ties are undone in reverse order, so nothing still points at an object that is
 * about to be destroyed.
 */
#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "app/session_loop.h"
#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "net/server_link.h"
#include "platform/desktop_notifier.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_pump.h"
#include "room/room_window.h"
#include "session/config.h"
#include "session/session.h"
#include "session/session_values.h"
#include "ui/cursor_blink_limit.h"
#include "ui/design_font.h"

namespace {
bool HasDisplay() {
  // A variable counts only when it is set and not empty, so DISPLAY= counts as absent.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}
}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "natterly: no display to open windows on (DISPLAY is not set); "
                 "run it under Xvfb, for example: xvfb-run -a %s\n",
                 argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);
  QApplication::setApplicationName(QStringLiteral("Natterly"));
  // Windows are created and destroyed one after another by the session loop, so the application
  // must not quit during the gap when none is shown.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(DesignFont());

  // The settings folder comes first: everything below may read settings.
  Session session(ChooseAppDir(QCoreApplication::applicationFilePath().toStdString()));
  session.serverHost = DefaultServerHost(session.settings());

  SystemClock clock;
  QtPump pump;
  QtDialogs dialogs;
  Services services{clock, pump, dialogs};
  ServerLink link(services, session);
  link.SetRemotePort(static_cast<quint16>(ServerPort(session.settings())));
  session.SetLink(&link);
  WindowTargets targets(session);
  link.SetTargets(&targets);
  TrayMenu trayMenu(session);
  DesktopNotifier notifier;
  session.notifier = &notifier;
  CursorBlinkLimit quietCursors;
  RunSessionLoop(session);
  session.notifier = nullptr;
  link.SetTargets(nullptr);
  session.SetLink(nullptr);
  return 0;
}
