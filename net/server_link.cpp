#include "net/server_link.h"

#include <QCoreApplication>
#include <exception>

#include "session/session_values.h"
#include "platform/http_download.h"
#include "net/inbound_queue.h"

ServerLink* serverLink = nullptr;

ServerLink::ServerLink(Services& services, QObject* parent)
    : QObject(parent),
      ClientSocket1(new QTcpSocket(this)),
      Timer1(new QTimer(this)),
      NMHTTP1(new HttpDownload(this)),
      PopupMenu1(new QMenu()),
      services_(services) {
  ImageList2 = {QIcon(QStringLiteral(":/assets/tray0.png")),
                QIcon(QStringLiteral(":/assets/tray1.png"))};
  open1 = PopupMenu1->addAction(QStringLiteral("&O 開啟"));
  close1 = PopupMenu1->addAction(QStringLiteral("&X 結束"));
  connect(open1, &QAction::triggered, this, &ServerLink::open1Click);
  connect(close1, &QAction::triggered, this, &ServerLink::close1Click);
  connect(ClientSocket1, &QTcpSocket::connected, this, &ServerLink::ClientSocket1Connect);
  connect(ClientSocket1, &QTcpSocket::disconnected, this, &ServerLink::ClientSocket1Disconnect);
  connect(ClientSocket1, &QTcpSocket::errorOccurred, this, &ServerLink::ClientSocket1Error);
  connect(ClientSocket1, &QTcpSocket::readyRead, this, &ServerLink::ClientSocket1Read);
  SetQueueRefill([this] { reader_.Refill(); });
  DataModuleCreate();
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &ServerLink::Timer1Timer);
  Timer1->start();
}

ServerLink::~ServerLink() {
  SetQueueRefill(nullptr);
  ClientSocket1->disconnect(this);
  ClientSocket1->abort();
  delete PopupMenu1;
}

void ServerLink::DataModuleCreate() {
  AppDir = ChooseAppDir(QCoreApplication::applicationFilePath().toStdString());
}

bool ServerLink::IsActive() const { return ClientSocket1->state() == QAbstractSocket::ConnectedState; }

void ServerLink::Send(const std::string& message) {
  if (!IsActive()) return;
  ClientSocket1->write(message.data(), static_cast<qint64>(message.size()));
  ClientSocket1->flush();
}

void ServerLink::Close() {
  const QAbstractSocket::SocketState state = ClientSocket1->state();
  if (state == QAbstractSocket::UnconnectedState) return;
  if (IsActive()) ClientSocket1->flush();
  // abort() raises the disconnect event at once for a connected socket, which the
  // callers rely on (SessionState is -1 and "DI" is queued when Close returns).
  ClientSocket1->abort();
  // An attempt given up while it looks up the host or connects raises no event at all;
  // whoever waits for its outcome must still get one: the link closed before it was up.
  if ((state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) &&
      SessionState == kSessionPending) {
    SessionState = kSessionDisconnected;
    LinkDown = true;
  }
}

void ServerLink::Open(const std::string& host) {
  ClientSocket1->connectToHost(QString::fromStdString(host), port_);
}

void ServerLink::ClientSocket1Connect() {
  // Client messages carry no terminator: each should leave as its own segment.
  ClientSocket1->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  SessionState = kSessionConnected;
  LinkDown = false;
}

void ServerLink::ClientSocket1Disconnect() {
  SessionState = kSessionDisconnected;
  reader_.DropTail();  // an unterminated record can never be completed now
  ComType fields;
  SplitFields("DI", fields);
  reader_.Push(fields);
  LinkDown = true;
}

void ServerLink::ClientSocket1Error(QAbstractSocket::SocketError error) {
  // The server closing is the disconnect event's business, not an error.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  SessionState = kSessionError;
  LinkDown = true;
}

void ServerLink::ClientSocket1Read() {
  QByteArray bytes = ClientSocket1->readAll();
  if (!reader_.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    Close();  // an endless record: treat the connection as broken
}

void ServerLink::Timer1Timer() {
  Timer1->stop();
  try {
    DispatcherTick(*this, targets_ ? *targets_ : noWindows_);
  } catch (const std::exception& e) {
    services_.dialogs.ShowError(e.what());
  }
  Timer1->start();
}
