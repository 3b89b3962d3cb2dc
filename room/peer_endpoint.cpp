#include "room/peer_endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/big5.h"
#include "session/session_values.h"
#include "session/settings.h"

namespace {

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// `address` at `port` as a socket of `family` takes it: 0 when that socket cannot reach it,
// else the length written to `out`. An IPv6 socket reaches IPv4 peers through mapped addresses.
socklen_t SocketAddress(const QHostAddress& address, quint16 port, int family,
                        sockaddr_storage& out) {
  out = {};
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  if (family == AF_INET) {
    if (!v4) return 0;
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(ip);
    return sizeof(sockaddr_in);
  }
  if (family != AF_INET6 || address.protocol() == QAbstractSocket::UnknownNetworkLayerProtocol)
    return 0;
  auto* a = reinterpret_cast<sockaddr_in6*>(&out);
  a->sin6_family = AF_INET6;
  a->sin6_port = htons(port);
  if (v4) {
    const quint32 n = htonl(ip);
    a->sin6_addr.s6_addr[10] = a->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&a->sin6_addr.s6_addr[12], &n, 4);
  } else {
    const Q_IPV6ADDR x = address.toIPv6Address();
    std::memcpy(a->sin6_addr.s6_addr, x.c, 16);
    if (!address.scopeId().isEmpty())
      a->sin6_scope_id = if_nametoindex(address.scopeId().toLocal8Bit().constData());
  }
  return sizeof(sockaddr_in6);
}

}  // namespace

// ---- Settings ----

PeerConfig ReadPeerConfig() {
  PeerConfig c;
  c.bindAddress = QString::fromStdString(ReadSetting("NATTERLY", "PEERBIND")).trimmed();
  bool ok = false;
  const uint port =
      QString::fromStdString(ReadSetting("NATTERLY", "PEERPORT")).trimmed().toUInt(&ok);
  if (ok && port >= 1 && port <= 65535) c.port = static_cast<quint16>(port);
  return c;
}

QString DottedAddress(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip).toString() : address.toString();
}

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
      buffer_(65536),
      alarm_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  deadlineTimer_.setSingleShot(true);
  connect(&deadlineTimer_, &QTimer::timeout, this, &PeerEndpoint::CheckDeadlines);
}

PeerEndpoint::~PeerEndpoint() {
  sender_.reset();  // its file is closed; the peer's own wait ends it there
  receiver_.CloseReceiveFile();
  if (alarm_ >= 0) ::close(alarm_);
}

bool PeerEndpoint::Bind(const PeerConfig& config) {
  port_ = config.port;
  QHostAddress address(QHostAddress::AnyIPv4);
  if (!config.bindAddress.isEmpty()) address = QHostAddress(config.bindAddress);
  if (address.isNull()) {
    bindError_ = QStringLiteral("無法接收檔案:接收位址 %1 不是有效的位址").arg(config.bindAddress);
    return bound_ = false;
  }
  // Not shared: a second listener on the same port would silently take half the datagrams.
  if (!peerSocket->bind(address, port_, QAbstractSocket::DontShareAddress)) {
    bindError_ = QStringLiteral("無法接收檔案:UDP 連接埠 %1 無法使用(%2)")
                     .arg(port_)
                     .arg(peerSocket->errorString());
    return bound_ = false;
  }
  connect(peerSocket, &QUdpSocket::readyRead, this, &PeerEndpoint::onDatagramsReady,
          Qt::UniqueConnection);
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  fd_ = static_cast<int>(peerSocket->socketDescriptor());
  family_ = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
                ? local.ss_family
                : AF_UNSPEC;
  lastToKnown_ = false;  // the family or port may differ now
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
           QString::fromStdString(AppDir) + QStringLiteral("Natterly.INI"));
}

void PeerEndpoint::onDatagramsReady() {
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
    lastFromNative_.clear();
  }
  HandleDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), lastFromText_);
  // While a transfer runs, the next datagram follows within a round trip.
  if (!TransferRunning() || !DirectWaitAllowed()) return;
  StartSlice();
  while (sliceActive_ && TransferRunning() && TakeDatagramDirectly() && !SliceAlmostOver()) {
  }
  // The event loop takes over; the next datagram re-arms the alarm before it rings.
  sliceActive_ = false;
}

void PeerEndpoint::HandleDatagram(std::string_view datagram, const std::string& from) {
  // Longer than the receive buffer: no sender of this protocol makes one.
  if (datagram.size() > peer::kReceiveBufferBytes) return;
  const bool wasReceiving = s_.ReceivingFile;
  receiver_.OnDatagram(datagram, from);
  if (sender_ && s_.PeerReply != 0) StepSender();
  if (s_.ReceivingFile && !wasReceiving) ArmDeadlineTimer();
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

void PeerEndpoint::CheckDeadlines() {
  if (sender_) StepSender();  // fails the send once its wait is over
  receiver_.ExpireIfSilent();
  ArmDeadlineTimer();
}

void PeerEndpoint::ArmDeadlineTimer() {
  std::optional<Clock::time_point> next = receiver_.silenceDeadline();
  if (sender_ && (!next || sender_->deadline() < *next)) next = sender_->deadline();
  if (!next) {
    deadlineTimer_.stop();
    return;
  }
  // An armed timer that rings before the deadline is left alone: it looks again then.
  if (deadlineTimer_.isActive()) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - clock_.Now());
  deadlineTimer_.start(std::max(left, std::chrono::milliseconds(1)));
}

void PeerEndpoint::WindowShown() {
  receiver_.WindowShown();
  ArmDeadlineTimer();
}

// ---- Waiting on the socket alone ----

bool PeerEndpoint::DirectWaitAllowed() {
  if (alarm_ < 0 || !bound_) return false;
  if (directSkips_ > 0) {
    --directSkips_;
    return false;
  }
  return true;
}

void PeerEndpoint::StartSlice() {
  // One alarm for the whole slice: a timeout on each wait would set a timer per block. The
  // slice is ended by the clock while datagrams keep coming, so the alarm seldom rings:
  // it is there for a peer that goes quiet.
  itimerspec at{};
  at.it_value.tv_nsec = std::chrono::nanoseconds(kDirectSlice).count();
  sliceEnd_ = std::chrono::steady_clock::now() + kDirectSlice;
  sliceActive_ = ::timerfd_settime(alarm_, 0, &at, nullptr) == 0;
}

bool PeerEndpoint::SliceAlmostOver() const {
  return std::chrono::steady_clock::now() >= sliceEnd_ - kSliceMargin;
}

bool PeerEndpoint::TakeDatagramDirectly() {
  const int fd = fd_;
  pollfd wait[2] = {{fd, POLLIN, 0}, {alarm_, POLLIN, 0}};
  int ready;
  do ready = ::ppoll(wait, 2, nullptr, nullptr);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0 || !(wait[0].revents & POLLIN)) {
    // The alarm rang first: this peer answers slower than a slice, or only once the event
    // loop runs. Leave the next waits to the event loop, more of them each time;
    // datagrams found waiting later say little, so trust comes back slowly.
    directSkips_ = 1 << directMisses_;
    directMisses_ = std::min(directMisses_ + 1, kMostSkippedWaitsShift);
    directHits_ = 0;
    sliceActive_ = false;
    return false;
  }
  if (++directHits_ >= kHitsToForgiveAMiss) {
    directHits_ = 0;
    if (directMisses_ > 0) --directMisses_;
  }
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = ::recvfrom(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return false;
  ++datagramsRead_;
  ++datagramsReadDirectly_;
  const auto* raw = reinterpret_cast<const unsigned char*>(&from);
  if (!std::equal(raw, raw + fromLength, lastFromNative_.begin(), lastFromNative_.end())) {
    lastFrom_ = QHostAddress(reinterpret_cast<const sockaddr*>(&from));
    lastFromText_ = DottedAddress(lastFrom_).toStdString();
    lastFromNative_.assign(raw, raw + fromLength);
  }
  HandleDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), lastFromText_);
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
  sender_.reset(new peer::PeerSender(s_, *this, clock_, *sendFile_, to.toStdString(), UserId,
                                     Utf8ToBig5(info.fileName().toStdString()),
                                     static_cast<std::int32_t>(size)));
  sender_->Start();
  StepSender();  // a probe that could not even be sent has ended the send already
}

// ---- Hosts ----

void PeerEndpoint::SetTitle(const std::string& utf8) { titles_.ShowState(Utf8(utf8)); }

void PeerEndpoint::ShowProgress(const peer::Progress& progress) { titles_.ShowProgress(progress); }

bool PeerEndpoint::WriteTo(const std::string& to, const std::string& datagram, QString& error) {
  if (!lastToKnown_ || to != lastToText_) {
    lastToKnown_ = true;
    lastToText_ = to;
    lastToError_.clear();
    const QHostAddress address(QString::fromStdString(to));
    lastToLength_ = address.isNull() ? 0 : SocketAddress(address, port_, family_, lastTo_);
    if (address.isNull())
      lastToError_ = QStringLiteral("無法傳送到 %1:不是有效的位址").arg(Utf8(to));
    else if (lastToLength_ == 0)
      lastToError_ = QStringLiteral("無法傳送到 %1:接收位址無法送達這種位址").arg(Utf8(to));
  }
  if (lastToLength_ == 0) {
    error = lastToError_;
    return false;
  }
  // Straight to the socket: each block goes out here, and QUdpSocket adds nothing a
  // datagram to a known address needs.
  if (::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&lastTo_), lastToLength_) < 0) {
    error = QStringLiteral("無法傳送到 %1:%2")
                .arg(Utf8(to), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

void PeerEndpoint::Answer(const std::string& to, const std::string& datagram) {
  QString error;
  // An answer that cannot go out leaves the sender to its own wait; nothing to show here.
  WriteTo(to, datagram, error);
}

bool PeerEndpoint::Send(const std::string& to, const std::string& datagram) {
  QString error;
  if (WriteTo(to, datagram, error)) return true;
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

void PeerEndpoint::ReportError(const std::string& utf8) {
  QTimer::singleShot(0, this, [this, text = Utf8(utf8)] { hooks_.ReportError(text); });
}
