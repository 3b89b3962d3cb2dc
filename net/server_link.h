#pragma once
// The server link: the one connection to the chat server, for the whole life of the process.
// What arrives is dispatched as soon as the event loop is free, never on a polling timer, so
// an idle client sleeps; a coarse timer counts idle time.

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <string>

#include "net/dispatcher.h"
#include "net/link.h"
#include "net/reader.h"
#include "platform/services.h"

class ServerLink : public QObject, public Link {
  Q_OBJECT

 public:
  static constexpr quint16 kServerPort = 1024;

  explicit ServerLink(Services& services, QObject* parent = nullptr);
  ~ServerLink() override;

  // How often idle time is counted: the idle limit is kept to within this.
  static constexpr int kIdleCheckMs = 10'000;

  QTcpSocket* socket;

  Services& services() { return services_; }

  bool IsActive() const override;
  void Send(const std::string& message) override;
  void Close() override;
  void Requeue(const ComType& message) override;

  // Starts a connection attempt to host; its outcome arrives as a connection event.
  void Open(const std::string& host);
  void SetRemotePort(quint16 port) { port_ = port; }
  quint16 remotePort() const { return port_; }

  // Where the dispatcher routes; null means no window shows anything.
  void SetTargets(DispatchTargets* targets) { targets_ = targets; }

  // Drains the queue to the windows (public so tests can drive it).
  void DispatchTick();
  // On by default; tests turn it off to drive DispatchTick themselves.
  void SetAutoDispatch(bool on);
  bool autoDispatch() const { return autoDispatch_; }
  // Counts one idle check's worth of time, as the idle timer does.
  void IdleCheck();

  RecordReader& reader() { return reader_; }

 private:
  void FindAppDir();
  void OnConnected();
  void OnDisconnected();
  void OnSocketError(QAbstractSocket::SocketError error);
  void OnReadyRead();
  void ScheduleDispatch();

  Services& services_;
  RecordReader reader_;
  DispatchTargets noWindows_;
  DispatchTargets* targets_ = nullptr;
  quint16 port_ = kServerPort;
  QTimer dispatchSoon_;
  QTimer idleTimer_;
  bool autoDispatch_ = true;
  bool dispatching_ = false;
};

// The one server link of the process, or null before start-up and after its end.
extern ServerLink* serverLink;
