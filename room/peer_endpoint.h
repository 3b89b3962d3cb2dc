#pragma once
// The room window's UDP endpoint for peer file transfer: NMUDP1 listens for the window's
// lifetime, received datagrams go to the receiving side, and SendFileToPeer runs a send.
// Everything the window shows goes through PeerWindowHooks, so tests need no dialogs.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pump.h"
#include "room/peer_protocol.h"

class PeerWindowHooks {
 public:
  virtual ~PeerWindowHooks() = default;
  virtual void SetTitle(const QString& title) = 0;
  // The open dialog; the chosen path or nullopt on cancel.
  virtual std::optional<QString> ChooseFileToSend(const QString& dialogTitle) = 0;
  // The save dialog, asking nothing before replacing a file; nullopt on cancel.
  virtual std::optional<QString> ChooseSavePath(const QString& dialogTitle,
                                                const QString& suggestedName) = 0;
  // The error box for a failure that ends what was being done.
  virtual void ReportError(const QString& text) = 0;
};

// Title and dialogs of a real window.
class WidgetPeerHooks final : public PeerWindowHooks {
 public:
  explicit WidgetPeerHooks(QWidget* window) : window_(window) {}
  void SetTitle(const QString& title) override;
  std::optional<QString> ChooseFileToSend(const QString& dialogTitle) override;
  std::optional<QString> ChooseSavePath(const QString& dialogTitle,
                                        const QString& suggestedName) override;
  void ReportError(const QString& text) override;

 private:
  QPointer<QWidget> window_;
};

struct PeerConfig {
  QString bindAddress;  // empty: every local IPv4 address
  quint16 port = peer::kDefaultPort;
};

// [NATTERLY] PEERBIND and PEERPORT from the settings file; absent or unusable values give
// the defaults.
PeerConfig ReadPeerConfig();

// The dotted form used to compare peers: IPv4-mapped IPv6 addresses become plain IPv4.
QString DottedAddress(const QHostAddress& address);

class PeerEndpoint : public QObject,
                     private peer::ReceiverHost,
                     private peer::SenderHost,
                     private peer::DirectWait {
  Q_OBJECT

 public:
  // `state` is the process-wide transfer state; it outlives the endpoint.
  PeerEndpoint(peer::TransferState& state, PeerWindowHooks& hooks, Clock& clock, Pump& pump,
               QObject* parent = nullptr);
  ~PeerEndpoint() override;

  QUdpSocket* NMUDP1;

  // Starts listening; false with bindError() naming what failed. Receiving stays off then.
  bool Bind(const PeerConfig& config);
  bool bound() const { return bound_; }
  QString bindError() const { return bindError_; }
  quint16 port() const { return port_; }

  // Runs one whole send to `address` (Big5 bytes of the member's dotted address): open
  // dialog, probe, offer, blocks, close. Returns when it has ended; the title shows how.
  void SendFileToPeer(const std::string& address);
  bool sending() const { return sending_; }

  // A showing of the window: the receiving side is Idle and no answer is pending.
  void ResetReceiving() { receiver_.Reset(); }
  peer::PeerReceiver& receiver() { return receiver_; }
  peer::TransferState& state() { return s_; }

  // Progress titles (not changes of state) are shown at most once per interval, the last
  // one when the interval is over; 0 shows every one. A window title costs more than a
  // block takes to travel, so showing every block's would slow the transfer several times.
  static constexpr std::chrono::milliseconds kProgressTitleInterval{50};
  void SetProgressTitleInterval(std::chrono::milliseconds interval) { titleInterval_ = interval; }
  // While a transfer runs, the next datagram follows within a round trip, and a pass
  // through the event loop for each costs more than the block's own work. So the endpoint
  // waits on its socket alone, in slices: the window's events run at least this often.
  static constexpr std::chrono::milliseconds kDirectSlice{10};

  // Title updates that reached the window, for measuring what they cost.
  long long titlesShown() const { return titlesShown_; }
  // Datagrams read from NMUDP1, dropped ones included.
  long long datagramsRead() const { return datagramsRead_; }
  // Of those, the ones read while waiting on the socket alone.
  long long datagramsReadDirectly() const { return datagramsReadDirectly_; }

 private slots:
  void NMUDP1DataReceived();

 private:
  // ReceiverHost and SenderHost
  void SetTitle(const std::string& utf8) override;
  void ShowProgress(const peer::Progress& progress) override;
  // ReceiverHost
  void Answer(const std::string& to, const std::string& datagram) override;
  std::optional<std::string> AskSavePath(const std::string& suggestedName) override;
  std::unique_ptr<peer::FileSink> CreateFile(const std::string& path, std::string& error) override;
  void ReportError(const std::string& utf8) override;
  // SenderHost
  bool Send(const std::string& to, const std::string& datagram) override;

  // DirectWait
  bool AwaitDatagram() override;
  bool DirectWaitAllowed();
  void StartSlice();
  bool SliceAlmostOver() const;
  // Waits on NMUDP1 alone for one datagram and handles it; false when the slice ended first.
  bool TakeDatagramDirectly();

  void ShowTitle(const QString& title);
  void FlushTitle();
  void ShowProgressTitle(const peer::Progress& progress);
  bool WriteTo(const std::string& to, const std::string& datagram, QString& error);

  peer::TransferState& s_;
  PeerWindowHooks& hooks_;
  Clock& clock_;
  Pump& pump_;
  peer::PeerReceiver receiver_;
  bool bound_ = false;
  int fd_ = -1;  // NMUDP1's, once bound
  QString bindError_;
  quint16 port_ = peer::kDefaultPort;
  bool sending_ = false;
  std::vector<char> buffer_;
  bool dialogRan_ = false;  // a dialog was shown while a datagram was handled
  int family_ = AF_UNSPEC;  // NMUDP1's address family once bound
  // The last peer addresses seen and used, kept parsed.
  QHostAddress lastFrom_;
  std::string lastFromText_, lastToText_;
  std::vector<unsigned char> lastFromNative_;  // lastFrom_ as the socket gave it
  bool lastToKnown_ = false;  // lastTo_, lastToLength_ and lastToError_ are lastToText_'s
  sockaddr_storage lastTo_{};
  socklen_t lastToLength_ = 0;  // 0: lastToText_ cannot be sent to
  QString lastToError_;

  std::chrono::milliseconds titleInterval_ = kProgressTitleInterval;
  std::chrono::steady_clock::time_point titleShownAt_{};
  bool titleShownOnce_ = false;
  std::optional<peer::Progress> pendingProgress_;
  QTimer titleFlush_;
  long long titlesShown_ = 0;
  long long datagramsRead_ = 0;
  long long datagramsReadDirectly_ = 0;

  // Waiting on the socket alone: the slice's alarm (a timerfd; -1 turns the waits off),
  // whether a slice runs, how deep datagram handling is nested in a direct wait, and the
  // waits left to the event loop after slices that ran out.
  int alarm_ = -1;
  bool sliceActive_ = false;
  std::chrono::steady_clock::time_point sliceEnd_{};
  // A slice this close to its end is ended by the clock rather than left to the alarm.
  static constexpr std::chrono::milliseconds kSliceMargin{1};
  int directDepth_ = 0;
  int directMisses_ = 0;
  int directHits_ = 0;
  int directSkips_ = 0;
  static constexpr int kMostSkippedWaitsShift = 8;
  static constexpr int kHitsToForgiveAMiss = 64;
};
