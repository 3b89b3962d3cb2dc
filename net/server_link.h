#pragma once
// The server link: the one connection to the chat server, with the timer that dispatches
// what arrives, for the whole life of the process.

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

  QTcpSocket* socket;
  QTimer* dispatchTimer;

  Services& services() { return services_; }

  bool IsActive() const override;
  void Send(const std::string& message) override;
  void Close() override;
  void Requeue(const ComType& message) override { reader_.Push(message); }

  // Starts a connection attempt to host; its outcome arrives as a connection event.
  void Open(const std::string& host);
  void SetRemotePort(quint16 port) { port_ = port; }
  quint16 remotePort() const { return port_; }

  // Where the dispatcher routes; null means no window shows anything.
  void SetTargets(DispatchTargets* targets) { targets_ = targets; }

  // One dispatcher tick, as the timer runs it (public so tests can drive it).
  void DispatchTick();

  RecordReader& reader() { return reader_; }

 private:
  void FindAppDir();
  void OnConnected();
  void OnDisconnected();
  void OnSocketError(QAbstractSocket::SocketError error);
  void OnReadyRead();

  Services& services_;
  RecordReader reader_;
  DispatchTargets noWindows_;
  DispatchTargets* targets_ = nullptr;
  quint16 port_ = kServerPort;
};

// The one server link of the process, or null before start-up and after its end.
extern ServerLink* serverLink;
