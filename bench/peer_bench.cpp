// One peer file transfer between two client processes on loopback, through the real
// endpoint, sender and receiver and the Qt event loop, each side with a shown window
// whose title the transfer updates.
//
//   peer_bench FILE OUT [--titles throttled|every|none] [--port N]
//
// The sending process starts the receiving one (itself with --receive), sends FILE from
// 127.0.0.2 to 127.0.0.3, and prints one line:
//   peer bytes=... seconds=... MBps=... cpu_ms_per_MB=... titles_sent=... titles_received=...
// CPU is both processes' user + system time during the transfer. OUT is compared with FILE.
#include <sys/resource.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/qt_pump.h"
#include "room/peer_endpoint.h"
#include "session/session.h"
#include "session/session_values.h"

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The part of CpuMs spent in the program itself rather than in the kernel.
double UserMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
}

struct BenchHooks : PeerWindowHooks {
  QWidget* window = nullptr;
  QString file, out;
  bool done = false, failed = false;
  void SetTitle(const QString& t) override {
    window->setWindowTitle(t);
    if (t == QStringLiteral("接收完成!") || t == QStringLiteral("傳送完成!")) done = true;
    if (t == QStringLiteral("傳送失敗!")) failed = true;
  }
  std::optional<QString> ChooseFileToSend(const QString&) override { return file; }
  void ChooseSavePath(const QString&, const QString&, SavePathChosen chosen) override {
    chosen(out);
  }
  void ReportError(const QString& e) override {
    std::cerr << "error: " << e.toStdString() << "\n";
    failed = true;
  }
  void NoteLine(const QString& line) override {
    std::cerr << line.toStdString() << "\n";
    failed = true;
  }
};

// "throttled" is the endpoint's own setting; "every" and "none" show each block's title,
// on a shown window or on one never shown.
void ApplyTitleMode(PeerEndpoint& e, const QString& mode) {
  if (mode != QStringLiteral("throttled")) e.SetProgressTitleInterval(std::chrono::milliseconds(0));
}

QString Arg(const QStringList& args, const QString& name, const QString& fallback) {
  int i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

int Receive(const QStringList& args) {
  QWidget window;
  window.show();
  BenchHooks hooks;
  hooks.window = &window;
  hooks.out = Arg(args, "--out", "");
  const QString mode = Arg(args, "--titles", "throttled");
  SystemClock clock;
  QtPump pump;
  peer::TransferState state;
  PeerEndpoint b(state, hooks, clock);
  if (mode == QStringLiteral("none")) hooks.window = new QWidget;  // never shown
  ApplyTitleMode(b, mode);
  if (!b.Bind({"127.0.0.3", static_cast<quint16>(Arg(args, "--port", "0").toUInt())})) {
    std::cerr << b.bindError().toStdString() << "\n";
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const double cpu0 = CpuMs(), user0 = UserMs();
  while (!hooks.done && !hooks.failed)
    pump.WaitForEvents(std::chrono::system_clock::now() + std::chrono::seconds(30));
  std::printf("cpu_ms=%.1f user_ms=%.1f titles=%lld\n", CpuMs() - cpu0, UserMs() - user0,
              b.titlesShown());
  return hooks.failed ? 1 : 0;
}

int Send(const QStringList& args) {
  if (args.size() < 3) {
    std::cerr << "usage: peer_bench FILE OUT [--titles throttled|every|none] [--port N]\n";
    return 2;
  }
  const QString file = args[1], out = args[2];
  const QString mode = Arg(args, "--titles", "throttled");
  quint16 port = static_cast<quint16>(Arg(args, "--port", "0").toUInt());
  if (port == 0) {
    QUdpSocket probe;
    probe.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    port = probe.localPort();
  }
  QFile::remove(out);

  QProcess receiver;
  receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  receiver.start(QCoreApplication::applicationFilePath(),
                 {"--receive", "--out", out, "--titles", mode, "--port", QString::number(port)});
  if (!receiver.waitForReadyRead(10000) || !receiver.readLine().startsWith("ready")) {
    std::cerr << "the receiving process did not start\n";
    return 2;
  }

  QWidget window;
  window.show();
  BenchHooks hooks;
  hooks.window = mode == QStringLiteral("none") ? new QWidget : &window;
  hooks.file = file;
  SystemClock clock;
  QtPump pump;
  peer::TransferState state;
  PeerEndpoint a(state, hooks, clock);
  a.SetMember("bench");
  ApplyTitleMode(a, mode);
  if (!a.Bind({"127.0.0.2", port})) {
    std::cerr << a.bindError().toStdString() << "\n";
    return 2;
  }

  QElapsedTimer wall;
  const double cpu0 = CpuMs(), user0 = UserMs();
  wall.start();
  a.SendFileToPeer("127.0.0.3");
  while (a.sending())
    pump.WaitForEvents(std::chrono::system_clock::now() + std::chrono::seconds(1));
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double cpu = CpuMs() - cpu0, user = UserMs() - user0;

  receiver.waitForFinished(30000);
  double childCpu = -1, childUser = -1;
  long long childTitles = -1;
  const QByteArray report = receiver.readAll();
  std::sscanf(report.constData(), "cpu_ms=%lf user_ms=%lf titles=%lld", &childCpu, &childUser,
              &childTitles);
  if (!hooks.done || hooks.failed || receiver.exitCode() != 0) {
    std::cerr << "transfer failed\n";
    return 1;
  }

  QFile in(file), got(out);
  in.open(QIODevice::ReadOnly);
  got.open(QIODevice::ReadOnly);
  QCryptographicHash h1(QCryptographicHash::Sha256), h2(QCryptographicHash::Sha256);
  h1.addData(&in);
  h2.addData(&got);
  if (h1.result() != h2.result()) {
    std::cerr << "the received file differs\n";
    return 1;
  }
  const double mb = static_cast<double>(in.size()) / (1024.0 * 1024.0);
  std::printf(
      "peer title=%s bytes=%lld seconds=%.3f MBps=%.2f cpu_ms_per_MB=%.2f "
      "cpu_ms_sender=%.0f cpu_ms_receiver=%.0f user_ms_sender=%.0f user_ms_receiver=%.0f "
      "titles_sent=%lld titles_received=%lld\n",
      mode.toUtf8().constData(), static_cast<long long>(in.size()), seconds, mb / seconds,
      (cpu + childCpu) / mb, cpu, childCpu, user, childUser, a.titlesShown(), childTitles);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.contains(QStringLiteral("--receive"))) return Receive(args);
  return Send(args);
}
