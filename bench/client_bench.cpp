// The real client's windows and server link, driven from outside, to see what they cost:
//
//   client_bench idle [seconds]   a member in a room of a real natterly-server, nothing said:
//                                 CPU milliseconds per idle minute
//   client_bench burst [lines]    a scripted server sends that many lines at once: time until
//                                 the last is shown, and the longest wait of input meanwhile
//   client_bench lists [rows]     "RL" and "ML" of that many rows applied to the lobby
//   client_bench code [bytes]     selecting a line whose code is one line of that many bytes
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Input waits are measured with events
// posted from another thread every 5 ms, as the window system posts a key press.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/tray_menu.h"
#include "app/window_registry.h"
#include "lobby/lobby_window.h"
#include "login/login_window.h"
#include "login/update.h"
#include "net/enter_room.h"
#include "net/server_link.h"
#include "platform/desktop_notifier.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_pump.h"
#include "protocol/big5.h"
#include "protocol/codec.h"
#include "room/room_parts.h"
#include "room/room_window.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/run_exchange.h"
#include "support/script_server.h"
#include "support/server_process.h"
#include "ui/cursor_blink_limit.h"
#include "ui/design_font.h"

namespace {

using Steady = std::chrono::steady_clock;

// Covers user and system time of every thread in this process, so in Burst the probe's own thread
// is counted too.
double CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Spins: each call handles what is pending for at most 20 ms and returns without waiting, so the
// CPU stays busy for the whole span.
void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Checks the condition before each pass and gives false once ms have passed. Several callers
// ignore the result and simply go on.
template <typename Done>
bool PumpUntil(Done done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Posts a stamped event every 5 ms from its own thread and keeps the longest time one
// waited before the GUI thread handled it.
class InputProbe : public QObject {
 public:
  // A type number registered once, so event() can tell its stamps apart from any other event.
  static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
  struct Stamped : QEvent {
    explicit Stamped(Steady::time_point at) : QEvent(kType), at(at) {}
    Steady::time_point at;
  };

  InputProbe() {
    thread_ = std::thread([this] {
      while (!stop_) {
        // Each posted event passes to Qt's queue, which deletes it after delivery or when it is
        // removed.
        QCoreApplication::postEvent(this, new Stamped(Steady::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~InputProbe() override { Stop(); }
  // The join comes before the removal, so no stamp can be posted after the queue is cleared and
  // then reach a destroyed probe. A second call, as from the destructor, finds nothing to join.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    QCoreApplication::removePostedEvents(this);
  }
  void Reset() { longestMs_ = 0; }
  double longestMs() const { return longestMs_; }

  bool event(QEvent* e) override {
    if (e->type() != kType) return QObject::event(e);
    // A stamp posted at t and handled at t+12 ms gives 12.
    const double waited =
        std::chrono::duration<double, std::milli>(Steady::now() - static_cast<Stamped*>(e)->at)
            .count();
    longestMs_ = std::max(longestMs_, waited);
    return true;
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  double longestMs_ = 0;
};

// Paints seen by a widget since the last reset.
struct PaintWatch : QObject {
  explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
  // Returning false lets every paint still reach the widget.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// The members are built in declaration order, each from those before it, and destroyed in reverse.
// The constructor wires them as main does, and the destructor undoes the notifier and the link.
struct Client {
  SystemClock clock;
  QtPump pump;
  QtDialogs dialogs;
  Services services{clock, pump, dialogs};
  Session session_{""};  // settings in the working folder
  ServerLink link{services, session_};
  WindowTargets targets_{session_};
  TrayMenu trayMenu{session_};
  DesktopNotifier notifier;
  CursorBlinkLimit quietCursors;

  Client() {
    session_.SetLink(&link);
    link.SetTargets(&targets_);
    session_.notifier = &notifier;
  }
  ~Client() {
    session_.notifier = nullptr;
    session_.SetLink(nullptr);
  }
};

// The ID comes from i: 3725 gives hour 1, minute 2, second 5 and 725 for the last three digits.
// IDs are therefore distinct for every i below 86400. The optional code goes in the last field.
std::string ChatRecord(int i, const std::string& code = "") {
  char id[32];
  std::snprintf(id, sizeof id, "20261215%02d%02d%02d%03d", (i / 3600) % 24, (i / 60) % 60, i % 60,
                i % 1000);
  return JoinFields({"ME", id, "bob", "1", "0", "0", "line " + std::to_string(i) + " of the burst",
                     code}) +
         kRecordEnd;
}

// Signs alice in to a real server, enters the room, shows its window and waits for the one-row
// member list. It then lets 3 s pass before measuring.
int Idle(int seconds) {
  ServerProcess server(NATTERLY_SERVER_PATH);
  server.AddMember("alice", "Alice", "pw-a");
  const std::string roomId = std::to_string(server.AddRoom("General"));
  server.Start();
  Client client;
  client.link.SetRemotePort(server.port());
  if (!SignInNow(client.link, client.session_, "127.0.0.1", "alice", "pw-a").accepted()) {
    std::fprintf(stderr, "client_bench: alice could not sign in to the server\n");
    return 1;
  }
  if (EnterRoomNow(client.link, client.session_, roomId, "General") != EnterRoomOutcome::Entered) {
    std::fprintf(stderr, "client_bench: alice could not enter the room\n");
    return 1;
  }
  RoomWindow room(client.session_);
  client.session_.windows.room = &room;
  room.setWindowTitle(QStringLiteral("General"));
  room.show();
  PumpUntil([&] { return room.members().size() == 1; }, 10000);
  PumpFor(3000);  // settled: shown, painted, the member list in

  const double cpu0 = CpuMs();
  const auto t0 = Steady::now();
  // A real event loop sleeps between events, so only the client's own timers and sockets use CPU.
  // PumpFor would spin and count its own polling.
  QEventLoop quiet;
  QTimer::singleShot(seconds * 1000, &quiet, &QEventLoop::quit);
  quiet.exec();
  const double cpu = CpuMs() - cpu0;
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  // For example, 18 ms over 60 s of wall time is 18 ms a minute; 18/600 gives 0.03 % of a core,
  // since a minute holds 60000 ms.
  const double perMinute = cpu * 60.0 / wall;
  std::printf(
      "idle in a room for %.0f s: %.1f ms of CPU, %.1f ms per idle minute (%.3f %% of a core; "
      "goal: at most 30 ms, 0.05 %%)\n",
      wall, cpu, perMinute, perMinute / 600.0);
  // The slot is cleared before room, declared after client, is destroyed.
  client.session_.windows.room = nullptr;
  client.link.Close();
  return 0;
}

// A room window linked to a scripted server that says whatever the benchmark wants.
struct ScriptedRoom {
  ScriptServer script;
  Client client;
  std::unique_ptr<RoomWindow> room;

  bool Open() {
    client.link.SetRemotePort(script.port());
    client.link.Open("127.0.0.1");
    // Both ends must see the connection before anything is sent.
    if (!PumpUntil([&] { return client.link.IsActive() && script.connected(); }, 5000))
      return false;
    // There is no sign-in: the member and room are set by hand before the window is built.
    client.session_.member.code = "alice";
    client.session_.room.id = "1";
    client.session_.room.name = "General";
    room = std::make_unique<RoomWindow>(client.session_);
    client.session_.windows.room = room.get();
    room->show();
    room->activateWindow();
    PumpFor(300);
    return true;
  }
  ~ScriptedRoom() {
    client.session_.windows.room = nullptr;
    room.reset();
    client.link.Close();
  }
};

int Burst(int lines) {
  ScriptedRoom s;
  if (!s.Open()) {
    std::fprintf(stderr, "client_bench: no connection to the scripted server\n");
    return 1;
  }
  std::string burst;
  // All records go out as one send, so the client gets them as fast as the socket delivers.
  for (int i = 0; i < lines; ++i) burst += ChatRecord(i);
  PaintWatch paints(MessageListOf(*s.room)->viewport());
  InputProbe probe;
  PumpFor(200);
  // Waits from the probe's start and the window's first pumping are not counted.
  probe.Reset();
  const double cpu0 = CpuMs();
  const auto t0 = Steady::now();
  s.script.Send(burst);
  const bool all =
      PumpUntil([&] { return s.room->messages().size() >= std::size_t(lines); }, 120000);
  const int paintsBefore = paints.paints;
  // A full message count does not mean the last line is on screen, so this waits for one more
  // paint of the list, up to 2 s, and goes on either way.
  PumpUntil([&] { return paints.paints > paintsBefore; }, 2000);  // the last line painted
  // The rate follows from this time: 20000 lines shown in 800 ms gives 25000 lines a second.
  const double shownMs = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  probe.Stop();
  std::printf(
      "burst of %d lines: %s in %.0f ms (%.0f lines a second, %.0f ms of CPU), %d paints of the "
      "list, longest input wait %.1f ms (goals: under 1000 ms, no wait over 100 ms)\n",
      lines, all ? "all shown" : "NOT all shown", shownMs, lines * 1000.0 / shownMs, CpuMs() - cpu0,
      paints.paints, probe.longestMs());
  return all ? 0 : 1;
}

// Every fourth row (i % 4 == 3) is a topic room with its time and name fields filled; the others
// leave them empty. Cells end with \x03 and rows with \r.
std::string RoomRows(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i + 1);
    const bool topic = i % 4 == 3;
    rows += Utf8ToBig5("討論室 ") + id + "\x03" + id + "\x03" + (topic ? "2" : "1") + "\x03" +
            (topic ? "2026/12/01 20:00:00\x03"
                     "2026/12/31 22:00:00\x03"
                     "amy\x03\x03"
                   : "\x03\x03\x03\x03") +
            std::to_string(i % 40) + "\r";
  }
  return rows;
}

std::string MemberRows(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    // Codes in no order, names in Big5, so that both sorts have work to do.
    const std::string code = "m" + std::to_string((i * 7919) % n);
    rows += code + "\x03" + std::to_string(i) + "\x03" + Utf8ToBig5(i % 2 ? "王小明" : "陳大文") +
            std::to_string(i % 97) + "\x03" + std::to_string(1 + i % 50) + "\x03" +
            std::to_string(i) +
            "\x03"
            "10.0.0.1\r";
  }
  return rows;
}

// Takes a copy. For five values this is the third smallest; for an even count it is the upper
// middle. An empty vector must not be passed.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The lobby has no link; the lists come straight through WindowTargets, as the dispatcher would
// deliver them.
int Lists(int rows) {
  Session session("");
  WindowTargets targets(session);
  LobbyWindow lobby(session);
  session.windows.lobby = &lobby;
  lobby.show();
  PumpFor(300);
  const std::string rooms = RoomRows(rows), members = MemberRows(rows);
  InputProbe probe;
  std::vector<double> roomMs, memberMs;
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer t;
    t.start();
    targets.FillLobbyRooms(rooms);
    // Each time includes one pass of events, so the work the fill queues is measured as well.
    QApplication::processEvents();
    roomMs.push_back(t.nsecsElapsed() / 1e6);
    t.start();
    targets.FillLobbyMembers(members);
    QApplication::processEvents();
    memberMs.push_back(t.nsecsElapsed() / 1e6);
    // The pause between rounds lets the probe see how the window keeps up once the fills are done.
    PumpFor(100);
  }
  probe.Stop();
  std::printf(
      "lists of %d rows (median of 5, worst): RL %.1f ms (%.1f), ML %.1f ms (%.1f); %zu general, "
      "%zu topic rooms, %zu members; longest input wait %.1f ms (goal: under 100 ms)\n",
      rows, Median(roomMs), *std::max_element(roomMs.begin(), roomMs.end()), Median(memberMs),
      *std::max_element(memberMs.begin(), memberMs.end()), lobby.generalRooms.size(),
      lobby.topicRooms.size(), lobby.members.size(), probe.longestMs());
  session.windows.lobby = nullptr;
  return 0;
}

int Code(int bytes) {
  ScriptedRoom s;
  if (!s.Open()) {
    std::fprintf(stderr, "client_bench: no connection to the scripted server\n");
    return 1;
  }
  // The huge code is a single line ended by CR LF; the second record's code is small.
  s.script.Send(ChatRecord(1, std::string(bytes, 'x') + "\r\n") + ChatRecord(2, "int a;\r\n"));
  if (!PumpUntil([&] { return s.room->messages().size() == 2; }, 10000)) return 1;
  PaintWatch paints(LineOf(*s.room).code->viewport());
  InputProbe probe;
  std::vector<double> ms;
  for (int round = 0; round < 5; ++round) {
    for (int row : {0, 1}) {  // the small line, then the huge one (second row: older)
      QElapsedTimer t;
      t.start();
      const int before = paints.paints;
      MessageListOf(*s.room)->setCurrentIndex(MessageListOf(*s.room)->model()->index(row, 0));
      s.room->OnLineClicked();
      // Going from the small line to the huge one each round makes every timed selection replace
      // the shown code.
      PumpUntil([&] { return paints.paints > before; }, 10000);
      if (row == 1) ms.push_back(t.nsecsElapsed() / 1e6);
    }
  }
  probe.Stop();
  std::printf(
      "selecting a line of %d bytes of code on one line: median %.1f ms, worst %.1f ms until "
      "painted; longest input wait %.1f ms\n",
      bytes, Median(ms), *std::max_element(ms.begin(), ms.end()), probe.longestMs());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless the caller chose a platform.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(assets);
  QApplication::setApplicationName(QStringLiteral("Natterly"));
  QApplication::setFont(DesignFont());
  const std::string mode = argc > 1 ? argv[1] : "";
  // A count that is missing, zero, negative or not a number falls back to the mode's default.
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "idle") return Idle(n > 0 ? n : 60);
  if (mode == "burst") return Burst(n > 0 ? n : 20000);
  if (mode == "lists") return Lists(n > 0 ? n : 20000);
  // 1 << 20 is 1048576 bytes.
  if (mode == "code") return Code(n > 0 ? n : 1 << 20);
  std::fprintf(
      stderr, "usage: client_bench idle [seconds] | burst [lines] | lists [rows] | code [bytes]\n");
  return 2;
}
