#include "room/peer_endpoint.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/big5.h"

namespace {

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// ---- Endpoint ----

PeerEndpoint::PeerEndpoint(peer::TransferState& state, PeerWindowHooks& hooks, Clock& clock,
                           QObject* parent)
    : QObject(parent),
      peerSocket(new QUdpSocket(this)),
      s_(state),
      hooks_(hooks),
      clock_(clock),
      receiver_(state, *this, clock),
      titles_(hooks),
      buffer_(65536) {
  deadlineTimer_.setSingleShot(true);
  connect(&deadlineTimer_, &QTimer::timeout, this, &PeerEndpoint::CheckDeadlines);
}

PeerEndpoint::~PeerEndpoint() {
  sender_.reset();  // its file is closed; the peer's own wait ends it there
  receiver_.CloseReceiveFile();
}

// Without a setting, the endpoint listens where peers send by default.
static_assert(kDefaultPeerPort == peer::kDefaultPort);

bool PeerEndpoint::Bind(const PeerConfig& config) {
  port_ = config.port;
  const QString bindAddress = QString::fromStdString(config.bindAddress).trimmed();
  QHostAddress address(QHostAddress::AnyIPv4);
  if (!bindAddress.isEmpty()) address = QHostAddress(bindAddress);
  if (address.isNull()) {
    bindError_ = QStringLiteral("無法接收檔案:接收位址 %1 不是有效的位址").arg(bindAddress);
    return bound_ = false;
  }
  // Not shared: a second listener on the same port would silently take half the datagrams.
  if (!peerSocket->bind(address, port_, QAbstractSocket::DontShareAddress)) {
    bindError_ = QStringLiteral("無法接收檔案:UDP 連接埠 %1 無法使用(%2)")
                     .arg(port_)
                     .arg(peerSocket->errorString());
    return bound_ = false;
  }
  connect(peerSocket, &QUdpSocket::readyRead, this, &PeerEndpoint::OnDatagramsReady,
          Qt::UniqueConnection);
  direct_.Attach(static_cast<int>(peerSocket->socketDescriptor()));
  bindError_.clear();
  return bound_ = true;
}

QString PeerEndpoint::UnavailableText() const {
  return QStringLiteral(
             "%1\n\n"
             "在這個討論室裡,您無法傳送檔案,別人傳給您的檔案也會失敗。\n\n"
             "解決的方法(任選一種):\n"
             "1. 讓本程式可以使用 1024 以下的連接埠(需要系統管理者權限):\n"
             "   sudo setcap cap_net_bind_service=+ep %2\n"
             "2. 在設定檔 %3 的 [NATTERLY] 段落加上 PEERPORT=(1024 以上、沒有被使用的"
             "連接埠),同一個討論室裡互傳檔案的會員要設定同一個連接埠。\n"
             "改好後,請重新進入討論室。")
      .arg(bindError_, QCoreApplication::applicationFilePath(),
           QString::fromStdString(settingsPath_));
}

void PeerEndpoint::OnDatagramsReady() {
  // One datagram per readyRead: the socket raises it again while more are waiting, and a
  // look for more after each read would cost a system call per block. Nothing below opens
  // a dialog or waits for one, so no datagram is ever left unread behind a nested loop.
  QHostAddress from;
  const qint64 n =
      peerSocket->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &from);
  if (n < 0) return;
  ++datagramsRead_;
  if (from != lastFrom_) {
    lastFrom_ = from;
    lastFromText_ = DottedAddress(from).toStdString();
  }
  HandleDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), lastFromText_);
  // While a transfer runs, the next datagram follows within a round trip.
  if (!TransferRunning() || !bound_ || !direct_.DirectWaitAllowed()) return;
  direct_.StartSlice(kDirectSlice);
  while (direct_.sliceActive() && TransferRunning() && TakeDatagramDirectly() &&
         !direct_.SliceAlmostOver()) {
  }
  // The event loop takes over; the next datagram re-arms the alarm before it rings.
  direct_.EndSlice();
}

void PeerEndpoint::HandleDatagram(std::string_view datagram, const std::string& from) {
  // Longer than the receive buffer: no sender of this protocol makes one.
  if (datagram.size() > peer::kReceiveBufferBytes) return;
  const bool wasReceiving = s_.receivingFile;
  receiver_.OnDatagram(datagram, from);
  if (sender_ && s_.peerReply != 0) StepSender();
  if (s_.receivingFile && !wasReceiving) ArmDeadlineTimer();
}

void PeerEndpoint::StepSender() {
  if (!sender_) return;
  if (sender_->Step()) {
    ArmDeadlineTimer();
    return;
  }
  sender_.reset();
  sendFile_.reset();
  emit sendEnded();
}

void PeerEndpoint::StopSending() {
  if (!sender_) return;
  sender_->Cancel();
  StepSender();
}

void PeerEndpoint::EndTransfers() {
  StopSending();
  receiver_.EndForLeaving();
  deadlineTimer_.stop();
}

void PeerEndpoint::CheckDeadlines() {
  if (sender_) StepSender();  // fails the send once its wait is over
  receiver_.ExpireIfSilent();
  // Set afresh for the earliest deadline left, also when a check came before the ring.
  deadlineTimer_.stop();
  ArmDeadlineTimer();
}

void PeerEndpoint::ArmDeadlineTimer() {
  std::optional<Clock::time_point> next = receiver_.silenceDeadline();
  if (sender_ && (!next || sender_->deadline() < *next)) next = sender_->deadline();
  if (!next) {
    deadlineTimer_.stop();
    return;
  }
  // An armed timer that rings no later than the deadline is left alone: it looks again
  // then. One set for a later deadline (a receive's silence, an offer's answer) would let
  // a shorter wait begun since run on far past its end.
  if (deadlineTimer_.isActive() && timerDeadline_ <= *next) return;
  timerDeadline_ = *next;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - clock_.Now());
  deadlineTimer_.start(std::max(left, std::chrono::milliseconds(1)));
}

std::optional<std::chrono::milliseconds> PeerEndpoint::nextCheck() const {
  if (!deadlineTimer_.isActive()) return std::nullopt;
  return std::chrono::milliseconds(deadlineTimer_.remainingTime());
}

void PeerEndpoint::WindowShown() {
  receiver_.WindowShown();
  ArmDeadlineTimer();
}

// ---- Waiting on the socket alone ----

bool PeerEndpoint::TakeDatagramDirectly() {
  const std::optional<std::size_t> n = direct_.WaitAndRead(buffer_.data(), buffer_.size());
  if (!n) return false;
  ++datagramsRead_;
  ++datagramsReadDirectly_;
  HandleDatagram(std::string_view(buffer_.data(), *n), direct_.sender());
  return true;
}

void PeerEndpoint::SendFileToPeer(const std::string& address) {
  if (sender_) {
    // Both sends would wait on the one answer slot.
    hooks_.ReportError(QStringLiteral("已有檔案正在傳送,請等它結束"));
    return;
  }
  if (!bound_) {
    hooks_.ReportError(bindError_);
    return;
  }
  std::optional<QString> path = hooks_.ChooseFileToSend(Utf8(peer::kOpenDialogTitle));
  if (!path) return;
  const QFileInfo info(*path);
  std::int64_t size = 0;
  std::string error;
  std::unique_ptr<peer::StdFileSource> file;
  if (!info.isFile())
    error = "不是檔案";
  else
    file = peer::StdFileSource::Open(QFile::encodeName(*path).toStdString(), size, error);
  if (!file) {
    hooks_.ReportError(QStringLiteral("無法開啟檔案 %1:%2").arg(*path, Utf8(error)));
    return;
  }
  if (size > peer::kLargestOffer) {
    hooks_.ReportError(Utf8(peer::kTooLargeText));
    return;
  }

  if (sender_) return;  // another send began while the open dialog was up

  QString to = QString::fromStdString(Big5ToUtf8(address)).trimmed();
  const QHostAddress parsed(to);
  if (!parsed.isNull()) to = DottedAddress(parsed);
  sendFile_ = std::move(file);
  sender_.reset(new peer::PeerSender(s_, *this, clock_, *sendFile_, to.toStdString(), memberCode_,
                                     Utf8ToBig5(info.fileName().toStdString()),
                                     static_cast<std::int32_t>(size)));
  sender_->Start();
  StepSender();  // a probe that could not even be sent has ended the send already
}

// ---- Hosts ----

void PeerEndpoint::SetTitle(const std::string& utf8) { titles_.ShowState(Utf8(utf8)); }

void PeerEndpoint::ShowProgress(const peer::Progress& progress) { titles_.ShowProgress(progress); }

void PeerEndpoint::Answer(const std::string& to, const std::string& datagram) {
  QString error;
  // An answer that cannot go out leaves the sender to its own wait; nothing to show here.
  direct_.SendTo(to, port_, datagram, error);
}

bool PeerEndpoint::Send(const std::string& to, const std::string& datagram) {
  QString error;
  if (direct_.SendTo(to, port_, datagram, error)) return true;
  ReportError(error.toStdString());
  return false;
}

void PeerEndpoint::AskSavePath(const std::string& suggestedName) {
  hooks_.ChooseSavePath(
      Utf8(peer::kSaveDialogTitle), Utf8(suggestedName),
      [self = QPointer<PeerEndpoint>(this)](const std::optional<QString>& path) {
        if (!self) return;  // the window went while the dialog was open
        self->receiver_.SavePathChosen(
            path ? std::optional<std::string>(QFile::encodeName(*path).toStdString())
                 : std::nullopt);
        self->ArmDeadlineTimer();
      });
}

std::unique_ptr<peer::FileSink> PeerEndpoint::CreateFile(const std::string& path,
                                                         std::string& error) {
  return peer::StdFileSink::Create(path, error);
}

bool PeerEndpoint::RenameFile(const std::string& from, const std::string& to, std::string& error) {
  // rename() replaces a file of the new name at once, as creating it afresh would have.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void PeerEndpoint::NoteLine(const std::string& utf8) { hooks_.NoteLine(Utf8(utf8)); }

void PeerEndpoint::ReportError(const std::string& utf8) {
  QTimer::singleShot(0, this, [this, text = Utf8(utf8)] { hooks_.ReportError(text); });
}
