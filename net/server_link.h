#pragma once
// The server link: owns the server connection, the dispatcher timer and, later, the HTTP
// downloader and the tray pictures, for the whole life of the process.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <string>

#include "net/dispatcher.h"
#include "net/link.h"
#include "net/reader.h"
#include "platform/services.h"

class HttpDownload;

class ServerLink : public QObject, public Link {
  Q_OBJECT

 public:
  static constexpr quint16 kServerPort = 1024;

  explicit ServerLink(Services& services, QObject* parent = nullptr);
  ~ServerLink() override;

  QTcpSocket* socket;
  QTimer* dispatchTimer;
  // The HTTP client of the update download.
  HttpDownload* httpDownload;
  // The tray menu shared by every session window's icon.
  QMenu* trayMenu;
  QAction* showAllAction;
  QAction* exitAction;
  // Image 0: the tray icon; image 1: its alternate for the icon swap.
  std::array<QIcon, 2> trayPictures;
  int trayPictureShown = 0;

  // "&O 開啟": shows every session window that exists.
  void ShowAllWindows();
  // "&X 結束": shows every window that exists, then asks each to close.
  void CloseAllWindows();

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
