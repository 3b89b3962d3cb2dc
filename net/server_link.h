#pragma once
// The server link: the one connection to the chat server, for the whole life of the process.
// What arrives is dispatched as soon as the event loop is free, never on a polling timer, so
// an idle client sleeps; a coarse timer counts idle time. With TLS on, the same records go
// inside an encrypted link, and the link is up only once its handshake has ended.

#include <QList>
#include <QObject>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <functional>
#include <string>

#include "net/dispatcher.h"
#include "net/exchange.h"
#include "net/link.h"
#include "net/reader.h"
#include "platform/services.h"
#include "session/config.h"
#include "session/session.h"

class ServerLink : public QObject, public Link {
  Q_OBJECT

 public:
  static constexpr quint16 kServerPort = 1024;

  // Writes the session's link state and counts its idle time; the session outlives it.
  ServerLink(Services& services, Session& session, QObject* parent = nullptr);
  ~ServerLink() override;

  // How often idle time is counted: the idle limit is kept to within this.
  static constexpr int kIdleCheckMs = 10'000;

  // Unencrypted unless TLS is on.
  QSslSocket* socket;

  Services& services() { return services_; }
  Session& session() { return session_; }

  bool IsActive() const override;
  void Send(const std::string& message) override;
  void Close() override;
  void Requeue(const ComType& message) override;

  // Starts a connection attempt to host; its outcome arrives as a connection event. The link
  // state is Pending meanwhile, or Error at once when the attempt cannot even start.
  void Open(const std::string& host) override;
  void SetRemotePort(quint16 port) { port_ = port; }
  quint16 remotePort() const { return port_; }
  // Taken by the next Open: with TLS on it connects to the TLS port and encrypts.
  void SetTls(const TlsConfig& tls) { tls_ = tls; }
  const TlsConfig& tls() const { return tls_; }

  // Why the last attempt's encrypted link could not be made; empty when nothing failed.
  struct TlsFailure {
    bool certificate = false;  // the server's certificate did not verify, else the handshake broke
    std::string reason;        // in English, as Qt and OpenSSL word it
  };
  const TlsFailure& tlsFailure() const { return tlsFailure_; }
  // The connection is made and its encrypted handshake runs.
  bool Handshaking() const override {
    return phase_ == Phase::Handshaking && socket->state() == QAbstractSocket::ConnectedState;
  }

  // Where the dispatcher routes; null means no window shows anything.
  void SetTargets(DispatchTargets* targets) { targets_ = targets; }

  // Runs `exchange` (made on this link and the services' clock) until it ends: it takes the
  // messages that arrive while it waits for its reply and hears every change of the link's
  // state, and its deadline is kept by a timer. `ended` is called once the outcome is known,
  // from the event loop, never inside a tick; the exchange may be started right after this.
  void Run(ReplyExchange& exchange, std::function<void()> ended);
  // Cancels the exchange and forgets it at once, without calling its `ended`: its owner is
  // going.
  void Cancel(ReplyExchange& exchange);
  bool Running(const ReplyExchange& exchange) const { return exchange_ == &exchange; }
  // What the exchange's deadline timer does when it rings; a test that moves a fake clock
  // calls it after each move.
  void CheckDeadline();

  // Drains the queue to the running exchange and the windows (public so tests can drive it).
  void DispatchTick();
  // On by default; tests turn it off to drive DispatchTick themselves.
  void SetAutoDispatch(bool on);
  bool autoDispatch() const { return autoDispatch_; }
  // Counts one idle check's worth of time, as the idle timer does.
  void IdleCheck();

  RecordReader& reader() { return reader_; }
  // What this link has received and nobody has taken yet.
  InboundQueue& inbound() { return inbound_; }

 private:
  void Connect(const std::string& host);
  void OnConnected();
  void OnEncrypted();
  void OnSslErrors(const QList<QSslError>& errors);
  void LinkUp();
  // Ends the attempt as failed: the link cannot be trusted.
  void Refuse(bool certificate, const std::string& reason);
  void OnDisconnected();
  void OnSocketError(QAbstractSocket::SocketError error);
  void OnReadyRead();
  void ScheduleDispatch();
  // The tick the event loop runs: everything to the exchange and the windows, or, with
  // automatic dispatch off, only what a waiting exchange takes.
  void AutoTick();
  // The link's state as the session keeps it; the running exchange hears of each change.
  void SetState(LinkState state, bool down);
  // After every event of the running exchange: its end is reported, else its deadline armed.
  void StepExchange();

  Services& services_;
  Session& session_;
  InboundQueue inbound_;
  RecordReader reader_{inbound_};
  DispatchTargets noWindows_;
  DispatchTargets* targets_ = nullptr;
  quint16 port_ = kServerPort;
  TlsConfig tls_;
  TlsFailure tlsFailure_;
  // Where the attempt stands: the link is up (IsActive) only when plain and connected, or
  // encrypted; a handshake that ends otherwise takes no link down.
  enum class Phase { Closed, Connecting, Handshaking, Up } phase_ = Phase::Closed;
  bool encrypting_ = false;  // the attempt under way is encrypted
  QTimer dispatchSoon_;
  ReplyExchange* exchange_ = nullptr;
  std::function<void()> exchangeEnded_;
  QTimer exchangeDeadline_;
  QTimer idleTimer_;
  bool autoDispatch_ = true;
  bool dispatching_ = false;
};
