#include "net/server_link.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <exception>

#include "net/inbound_queue.h"

namespace {

const char kPinMismatch[] = "certificate fingerprint does not match TLSPIN";

// A pinned certificate is trusted for being that very certificate, so it answers for who
// issued it and for the names in it; not for its dates or a broken signature.
bool PinAnswersFor(QSslError::SslError error) {
  switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
      return true;
    default:
      return false;
  }
}

bool MatchesPin(const QSslCertificate& certificate, const std::string& pin) {
  return !certificate.isNull() &&
         certificate.digest(QCryptographicHash::Sha256).toHex().toStdString() == pin;
}

std::string Describe(const QList<QSslError>& errors) {
  QStringList texts;
  for (const QSslError& e : errors) texts << e.errorString();
  return texts.join(QStringLiteral("; ")).toStdString();
}

}  // namespace

ServerLink::ServerLink(Services& services, Session& session, QObject* parent)
    : QObject(parent), socket(new QSslSocket(this)), services_(services), session_(session) {
  connect(socket, &QSslSocket::connected, this, &ServerLink::OnConnected);
  connect(socket, &QSslSocket::encrypted, this, &ServerLink::OnEncrypted);
  connect(socket, &QSslSocket::sslErrors, this, &ServerLink::OnSslErrors);
  connect(socket, &QSslSocket::disconnected, this, &ServerLink::OnDisconnected);
  connect(socket, &QSslSocket::errorOccurred, this, &ServerLink::OnSocketError);
  connect(socket, &QSslSocket::readyRead, this, &ServerLink::OnReadyRead);
  inbound_.SetQueueRefill([this] { reader_.Refill(); });
  dispatchSoon_.setSingleShot(true);
  dispatchSoon_.setInterval(0);
  connect(&dispatchSoon_, &QTimer::timeout, this, &ServerLink::AutoTick);
  exchangeDeadline_.setSingleShot(true);
  exchangeDeadline_.setTimerType(Qt::PreciseTimer);  // the login's wait is 3 to 4 seconds
  connect(&exchangeDeadline_, &QTimer::timeout, this, &ServerLink::CheckDeadline);
  idleTimer_.setTimerType(Qt::VeryCoarseTimer);
  idleTimer_.setInterval(kIdleCheckMs);
  connect(&idleTimer_, &QTimer::timeout, this, &ServerLink::IdleCheck);
  idleTimer_.start();
}

ServerLink::~ServerLink() {
  inbound_.SetQueueRefill(nullptr);
  socket->disconnect(this);
  socket->abort();
}

bool ServerLink::IsActive() const {
  return phase_ == Phase::Up && socket->state() == QAbstractSocket::ConnectedState;
}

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
  // callers rely on (the link state is Disconnected and "DI" is queued when Close returns).
  socket->abort();
  // An attempt given up while it looks up the host or connects raises no event at all;
  // whoever waits for its outcome must still get one: the link closed before it was up.
  phase_ = Phase::Closed;
  if ((state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) &&
      session_.linkState == LinkState::Pending)
    SetState(LinkState::Disconnected, true);
}

void ServerLink::Open(const std::string& host) {
  tlsFailure_ = {};
  encrypting_ = tls_.enabled;
  SetState(LinkState::Pending, session_.linkDown);
  Connect(host);
  // An attempt that could not even start has its outcome now.
  if (session_.linkState == LinkState::Pending &&
      socket->state() == QAbstractSocket::UnconnectedState)
    SetState(LinkState::Error, session_.linkDown);
}

void ServerLink::Connect(const std::string& host) {
  const QString name = QString::fromStdString(host);
  // Refused before connecting: a setting that asks for more safety than it can be read to
  // give must not be taken for less.
  if (!tls_.refusal.empty()) {
    Refuse(false, tls_.refusal);
    return;
  }
  if (!tls_.enabled) {
    phase_ = Phase::Connecting;
    socket->connectToHost(name, port_);
    return;
  }
  // Refused before connecting: nothing may cross the network unencrypted or unverified.
  if (!QSslSocket::supportsSsl()) {
    Refuse(false, "Qt finds no TLS library on this system");
    return;
  }
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // A pinned certificate is the only trust: no authority may vouch for another one, so every
  // certificate reaches OnSslErrors, where the pin decides.
  if (!tls_.pin.empty()) configuration.setCaCertificates({});
  socket->setSslConfiguration(configuration);
  phase_ = Phase::Connecting;
  socket->connectToHostEncrypted(name, tls_.port);
}

void ServerLink::OnConnected() {
  // Client messages carry no terminator: each should leave as its own segment.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (encrypting_)
    phase_ = Phase::Handshaking;  // nothing may be sent before the handshake has ended
  else
    LinkUp();
}

void ServerLink::OnSslErrors(const QList<QSslError>& errors) {
  // Not ignored, the errors fail the handshake: the socket reports it and disconnects.
  if (tls_.pin.empty()) {
    tlsFailure_ = {true, Describe(errors)};
    return;
  }
  if (!MatchesPin(socket->peerCertificate(), tls_.pin)) {
    tlsFailure_ = {true, kPinMismatch};
    return;
  }
  QList<QSslError> unanswered;
  for (const QSslError& e : errors)
    if (!PinAnswersFor(e.error())) unanswered << e;
  if (unanswered.isEmpty())
    socket->ignoreSslErrors(errors);
  else
    tlsFailure_ = {true, Describe(unanswered)};
}

void ServerLink::OnEncrypted() {
  // OnSslErrors has judged the pin already; this holds should a configuration let an
  // authority vouch for the certificate after all.
  if (!tls_.pin.empty() && !MatchesPin(socket->peerCertificate(), tls_.pin)) {
    Refuse(true, kPinMismatch);
    socket->abort();
    return;
  }
  LinkUp();
}

void ServerLink::LinkUp() {
  phase_ = Phase::Up;
  SetState(LinkState::Connected, false);
}

void ServerLink::Refuse(bool certificate, const std::string& reason) {
  tlsFailure_ = {certificate, reason};
  SetState(LinkState::Error, true);
}

void ServerLink::OnDisconnected() {
  const bool wasUp = phase_ == Phase::Up;
  phase_ = Phase::Closed;
  if (!wasUp) {
    // A handshake ended by a close: the attempt has its outcome, but no link went down.
    if (session_.linkState == LinkState::Pending) SetState(LinkState::Disconnected, true);
    return;
  }
  reader_.DropTail();  // an unterminated record can never be completed now
  ComType fields;
  SplitFields("DI", fields);
  reader_.Push(fields);
  SetState(LinkState::Disconnected, true);
  ScheduleDispatch();
}

void ServerLink::Requeue(const ComType& message) {
  reader_.Push(message);
  ScheduleDispatch();
}

void ServerLink::OnSocketError(QAbstractSocket::SocketError error) {
  if (phase_ == Phase::Handshaking) {
    // Whatever ends a handshake ends the attempt, the server closing included.
    if (tlsFailure_.reason.empty()) tlsFailure_ = {false, socket->errorString().toStdString()};
  } else if (error == QAbstractSocket::RemoteHostClosedError) {
    return;  // the server closing a link is the disconnect event's business, not an error
  }
  SetState(LinkState::Error, true);
}

void ServerLink::OnReadyRead() {
  QByteArray bytes = socket->readAll();
  if (!reader_.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
    Close();  // an endless record: treat the connection as broken
  ScheduleDispatch();
}

void ServerLink::ScheduleDispatch() {
  const bool exchangeWaits = exchange_ && exchange_->TakesMessages();
  if ((autoDispatch_ || exchangeWaits) && !dispatchSoon_.isActive()) dispatchSoon_.start();
}

void ServerLink::AutoTick() {
  if (autoDispatch_) return DispatchTick();
  ComType message;
  while (exchange_ && exchange_->TakesMessages() && inbound_.QueuePop(message))
    exchange_->OnMessage(message);
  StepExchange();
}

void ServerLink::SetAutoDispatch(bool on) {
  autoDispatch_ = on;
  if (on && inbound_.QueueCount() > 0) ScheduleDispatch();
  if (!on) dispatchSoon_.stop();
}

void ServerLink::IdleCheck() { CountIdleTime(session_.idle, *this, kIdleCheckMs / 100); }

void ServerLink::DispatchTick() {
  dispatchSoon_.stop();
  if (dispatching_) return;  // a route ran the event loop: the running tick drains the rest
  std::string failure;
  dispatching_ = true;
  try {
    DeliverMessages(exchange_, inbound_, targets_ ? *targets_ : noWindows_);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  dispatching_ = false;
  StepExchange();
  // While an exchange waits, what it leaves is dispatched when the wait ends.
  if (inbound_.QueueCount() > 0 && !(exchange_ && exchange_->TakesMessages())) ScheduleDispatch();
  // Outside the tick: what arrives while the box is open is still dispatched.
  if (!failure.empty()) services_.dialogs.ShowError(failure);
}

void ServerLink::SetState(LinkState state, bool down) {
  session_.linkState = state;
  session_.linkDown = down;
  if (!exchange_) return;
  exchange_->OnLinkState(state);
  StepExchange();
}

void ServerLink::Run(ReplyExchange& exchange, std::function<void()> ended) {
  exchange_ = &exchange;
  exchangeEnded_ = std::move(ended);
  // Started after this returns: look at it once the event loop is back.
  QMetaObject::invokeMethod(this, &ServerLink::StepExchange, Qt::QueuedConnection);
}

void ServerLink::Cancel(ReplyExchange& exchange) {
  if (exchange_ != &exchange) return;
  exchange_ = nullptr;
  exchangeEnded_ = nullptr;
  exchangeDeadline_.stop();
  exchange.Cancel();
  ScheduleDispatch();  // what the exchange left is the dispatcher's again
}

void ServerLink::CheckDeadline() {
  if (!exchange_) return;
  exchange_->OnDeadline();
  StepExchange();
}

void ServerLink::StepExchange() {
  if (!exchange_) return;
  if (exchange_->Ended()) {
    exchange_ = nullptr;
    exchangeDeadline_.stop();
    if (std::function<void()> ended = std::move(exchangeEnded_))
      QMetaObject::invokeMethod(this, std::move(ended), Qt::QueuedConnection);
    ScheduleDispatch();
    return;
  }
  // Messages that waited for the exchange to take them (its reply may be among them).
  if (exchange_->TakesMessages() && inbound_.QueueCount() > 0) ScheduleDispatch();
  const std::optional<Clock::time_point> deadline = exchange_->Deadline();
  if (!deadline) {
    exchangeDeadline_.stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - services_.clock.Now());
  exchangeDeadline_.start(std::max(left, std::chrono::milliseconds(1)));
}
