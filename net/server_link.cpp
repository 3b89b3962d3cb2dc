#include "net/server_link.h"

#include <QCoreApplication>
#include <exception>

#include "net/inbound_queue.h"
#include "session/session_values.h"

ServerLink* serverLink = nullptr;

ServerLink::ServerLink(Services& services, QObject* parent)
    : QObject(parent), socket(new QTcpSocket(this)), services_(services) {
  connect(socket, &QTcpSocket::connected, this, &ServerLink::OnConnected);
  connect(socket, &QTcpSocket::disconnected, this, &ServerLink::OnDisconnected);
  connect(socket, &QTcpSocket::errorOccurred, this, &ServerLink::OnSocketError);
  connect(socket, &QTcpSocket::readyRead, this, &ServerLink::OnReadyRead);
  SetQueueRefill([this] { reader_.Refill(); });
  FindAppDir();
  dispatchSoon_.setSingleShot(true);
  dispatchSoon_.setInterval(0);
  connect(&dispatchSoon_, &QTimer::timeout, this, &ServerLink::DispatchTick);
  ReplyWait::SetOnRelease([this] { ScheduleDispatch(); });
  idleTimer_.setTimerType(Qt::VeryCoarseTimer);
  idleTimer_.setInterval(kIdleCheckMs);
  connect(&idleTimer_, &QTimer::timeout, this, &ServerLink::IdleCheck);
  idleTimer_.start();
}

ServerLink::~ServerLink() {
  ReplyWait::SetOnRelease(nullptr);
  SetQueueRefill(nullptr);
  socket->disconnect(this);
  socket->abort();
}

void ServerLink::FindAppDir() {
  AppDir = ChooseAppDir(QCoreApplication::applicationFilePath().toStdString());
}

bool ServerLink::IsActive() const { return socket->state() == QAbstractSocket::ConnectedState; }

void ServerLink::Send(const std::string& message) {
  if (!IsActive()) return;
  socket->write(message.data(), static_cast<qint64>(message.size()));
  socket->flush();
}

void ServerLink::Close() {
  const QAbstractSocket::SocketState state = socket->state();
  if (state == QAbstractSocket::UnconnectedState) return;
  if (IsActive()) socket->flush();
  // abort() raises the disconnect event at once for a connected socket, which the
  // callers rely on (SessionState is -1 and "DI" is queued when Close returns).
  socket->abort();
  // An attempt given up while it looks up the host or connects raises no event at all;
  // whoever waits for its outcome must still get one: the link closed before it was up.
  if ((state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) &&
      SessionState == kSessionPending) {
    SessionState = kSessionDisconnected;
    LinkDown = true;
  }
}

void ServerLink::Open(const std::string& host) {
  socket->connectToHost(QString::fromStdString(host), port_);
}

void ServerLink::OnConnected() {
  // Client messages carry no terminator: each should leave as its own segment.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  SessionState = kSessionConnected;
  LinkDown = false;
}

void ServerLink::OnDisconnected() {
  SessionState = kSessionDisconnected;
  reader_.DropTail();  // an unterminated record can never be completed now
  ComType fields;
  SplitFields("DI", fields);
  reader_.Push(fields);
  LinkDown = true;
  ScheduleDispatch();
}

void ServerLink::Requeue(const ComType& message) {
  reader_.Push(message);
  ScheduleDispatch();
}

void ServerLink::OnSocketError(QAbstractSocket::SocketError error) {
  // The server closing is the disconnect event's business, not an error.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  SessionState = kSessionError;
  LinkDown = true;
}

void ServerLink::OnReadyRead() {
  QByteArray bytes = socket->readAll();
  if (!reader_.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    Close();  // an endless record: treat the connection as broken
  ScheduleDispatch();
}

void ServerLink::ScheduleDispatch() {
  if (autoDispatch_ && !dispatchSoon_.isActive()) dispatchSoon_.start();
}

void ServerLink::SetAutoDispatch(bool on) {
  autoDispatch_ = on;
  if (on && QueueCount() > 0) ScheduleDispatch();
  if (!on) dispatchSoon_.stop();
}

void ServerLink::IdleCheck() { CountIdleTime(*this, kIdleCheckMs / 100); }

void ServerLink::DispatchTick() {
  dispatchSoon_.stop();
  if (dispatching_) return;  // a route ran the event loop: the running tick drains the rest
  std::string failure;
  dispatching_ = true;
  try {
    DispatcherTick(targets_ ? *targets_ : noWindows_);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  dispatching_ = false;
  // While an exchange waits, what it leaves is dispatched when the wait ends.
  if (QueueCount() > 0 && !ReplyWait::active()) ScheduleDispatch();
  // Outside the tick: what arrives while the box is open is still dispatched.
  if (!failure.empty()) services_.dialogs.ShowError(failure);
}
