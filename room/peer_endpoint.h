#pragma once
// The room window's UDP endpoint for peer file transfer: peerSocket listens for the window's
// lifetime, received datagrams go to the receiving side, and SendFileToPeer starts a send.
// Everything the window shows goes through PeerWindowHooks, so tests need no dialogs.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/direct_udp.h"
#include "room/peer_datagrams.h"
#include "room/peer_files.h"
#include "room/peer_receiver.h"
#include "room/peer_sender.h"
#include "room/peer_state.h"
#include "room/peer_texts.h"
#include "room/peer_window_hooks.h"
#include "room/title_throttle.h"
#include "session/config.h"

// Everything runs on events: datagrams, the one timer for the waits' deadlines, and the
// member's answers to dialogs. Nothing here waits in a loop of its own, so a dialog open
// anywhere in the client (font, colour, save, a question) leaves transfers running.
class PeerEndpoint : public QObject, private peer::ReceiverHost, private peer::SenderHost {
  Q_OBJECT

 public:
  // `state` is the process-wide transfer state; it outlives the endpoint.
  PeerEndpoint(peer::TransferState& state, PeerWindowHooks& hooks, Clock& clock,
               QObject* parent = nullptr);
  ~PeerEndpoint() override;

  QUdpSocket* peerSocket;

  // Who sends (the member's code, Big5) and which settings file UnavailableText names.
  void SetMember(const std::string& memberCode) { memberCode_ = memberCode; }
  void SetSettingsPath(const std::string& path) { settingsPath_ = path; }

  // Starts listening; false with bindError() naming what failed. Receiving stays off then.
  bool Bind(const PeerConfig& config);
  bool bound() const { return bound_; }
  QString bindError() const { return bindError_; }
  // For the member, when binding failed: what does not work and the ways to make it work.
  QString UnavailableText() const;
  quint16 port() const { return port_; }

  // Starts a send to `address` (Big5 bytes of the member's dotted address): the open dialog,
  // then the probe; offer, blocks and close follow on their answers. Returns once the send
  // runs (or did not start); the title shows how it goes and how it ends.
  void SendFileToPeer(const std::string& address);
  bool sending() const { return sender_ != nullptr; }
  // Ends a running send at once, as failed.
  void StopSending();
  // The member leaves the room or the room is lost: a running send fails, a running receive
  // ends cut short and says where its partial file is.
  void EndTransfers();

  // A showing of the window (see PeerReceiver::WindowShown).
  void WindowShown();
  // Ends sends and receives whose wait is over; the deadline timer calls it, and so may a
  // test that moves its clock.
  void CheckDeadlines();
  // How long until the deadline timer rings; none while it is stopped.
  std::optional<std::chrono::milliseconds> nextCheck() const;
  peer::PeerReceiver& receiver() { return receiver_; }
  peer::TransferState& state() { return s_; }
  bool receiving() const { return s_.receivingFile; }

  // Progress titles are shown at most once per interval (see TitleThrottle); 0 shows every one.
  static constexpr std::chrono::milliseconds kProgressTitleInterval =
      TitleThrottle::kDefaultInterval;
  void SetProgressTitleInterval(std::chrono::milliseconds interval) {
    titles_.SetInterval(interval);
  }
  // While a transfer runs, the next datagram follows within a round trip, and a pass
  // through the event loop for each costs more than the block's own work. So the endpoint
  // waits on its socket alone, in slices: the window's events run at least this often.
  static constexpr std::chrono::milliseconds kDirectSlice{10};

  // Title updates that reached the window, for measuring what they cost.
  long long titlesShown() const { return titles_.shown(); }
  // Datagrams read from peerSocket, dropped ones included.
  long long datagramsRead() const { return datagramsRead_; }
  // Of those, the ones read while waiting on the socket alone.
  long long datagramsReadDirectly() const { return datagramsReadDirectly_; }

 signals:
  // A send has ended, complete or failed.
  void sendEnded();

 private slots:
  void OnDatagramsReady();

 private:
  std::string memberCode_;
  std::string settingsPath_ = "Natterly.INI";

  // ReceiverHost and SenderHost
  void SetTitle(const std::string& utf8) override;
  void ShowProgress(const peer::Progress& progress) override;
  // ReceiverHost
  void Answer(const std::string& to, const std::string& datagram) override;
  void AskSavePath(const std::string& suggestedName) override;
  std::unique_ptr<peer::FileSink> CreateFile(const std::string& path, std::string& error) override;
  bool RenameFile(const std::string& from, const std::string& to, std::string& error) override;
  void NoteLine(const std::string& utf8) override;
  // Shown once the handling that met the failure is over, never in the middle of it.
  void ReportError(const std::string& utf8) override;
  // SenderHost
  bool Send(const std::string& to, const std::string& datagram) override;

  // One datagram read from peerSocket: the receiving side, then the send it may answer.
  void HandleDatagram(std::string_view datagram, const std::string& from);
  void StepSender();
  void ArmDeadlineTimer();

  bool TransferRunning() const { return sender_ || s_.receivingFile; }
  // Waits on peerSocket alone for one datagram and handles it; false when the slice ended first.
  bool TakeDatagramDirectly();

  peer::TransferState& s_;
  PeerWindowHooks& hooks_;
  Clock& clock_;
  peer::PeerReceiver receiver_;
  TitleThrottle titles_;
  bool bound_ = false;
  QString bindError_;
  quint16 port_ = peer::kDefaultPort;
  // The running send and its file; none while no send runs.
  std::unique_ptr<peer::StdFileSource> sendFile_;
  std::unique_ptr<peer::PeerSender> sender_;
  // One timer for every deadline: armed for the earliest, it looks again when it rings,
  // so a transfer that keeps moving costs no timer per block.
  QTimer deadlineTimer_;
  Clock::time_point timerDeadline_{};  // what the armed timer rings for
  std::vector<char> buffer_;
  // The last sender read through peerSocket, and dotted.
  QHostAddress lastFrom_;
  std::string lastFromText_;
  // peerSocket's descriptor once bound: every send, and the reads of the direct waits.
  DirectUdp direct_;

  long long datagramsRead_ = 0;
  long long datagramsReadDirectly_ = 0;
};
