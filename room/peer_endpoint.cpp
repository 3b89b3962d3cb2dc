#include "room/peer_endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/session.h"
#include "app/settings.h"
#include "platform/big5.h"

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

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

// ---- Window hooks ----

void WidgetPeerHooks::SetTitle(const QString& title) {
  if (window_) window_->setWindowTitle(title);
}

std::optional<QString> WidgetPeerHooks::ChooseFileToSend(const QString& dialogTitle) {
  QString path = QFileDialog::getOpenFileName(window_, dialogTitle);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> WidgetPeerHooks::ChooseSavePath(const QString& dialogTitle,
                                                       const QString& suggestedName) {
  QString path = QFileDialog::getSaveFileName(window_, dialogTitle, suggestedName, QString(),
                                              nullptr, QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

void WidgetPeerHooks::ReportError(const QString& text) {
  QMessageBox::critical(window_, QStringLiteral("Natterly"), text);
}

// ---- Settings ----

PeerConfig ReadPeerConfig() {
  PeerConfig c;
  c.bindAddress = QString::fromStdString(ReadSetting("NATTERLY", "PEERBIND")).trimmed();
  bool ok = false;
  const uint port = QString::fromStdString(ReadSetting("NATTERLY", "PEERPORT")).trimmed().toUInt(&ok);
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
                           Pump& pump, QObject* parent)
    : QObject(parent),
      NMUDP1(new QUdpSocket(this)),
      s_(state),
      hooks_(hooks),
      clock_(clock),
      pump_(pump),
      receiver_(state, *this),
      buffer_(65536),
      alarm_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  titleFlush_.setSingleShot(true);
  connect(&titleFlush_, &QTimer::timeout, this, &PeerEndpoint::FlushTitle);
}

PeerEndpoint::~PeerEndpoint() {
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
  if (!NMUDP1->bind(address, port_, QAbstractSocket::DontShareAddress)) {
    bindError_ = QStringLiteral("無法接收檔案:UDP 連接埠 %1 無法使用(%2)")
                     .arg(port_)
                     .arg(NMUDP1->errorString());
    return bound_ = false;
  }
  connect(NMUDP1, &QUdpSocket::readyRead, this, &PeerEndpoint::NMUDP1DataReceived,
          Qt::UniqueConnection);
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  fd_ = static_cast<int>(NMUDP1->socketDescriptor());
  family_ = ::getsockname(fd_,
                          reinterpret_cast<sockaddr*>(&local), &localLength) == 0
                ? local.ss_family
                : AF_UNSPEC;
  lastToKnown_ = false;  // the family or port may differ now
  bindError_.clear();
  return bound_ = true;
}

void PeerEndpoint::NMUDP1DataReceived() {
  // One datagram per readyRead: the socket raises it again while more are waiting, and a
  // look for more after each read would cost a system call per block.
  for (;;) {
    dialogRan_ = false;
    QHostAddress from;
    const qint64 n = NMUDP1->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &from);
    if (n < 0) return;
    ++datagramsRead_;
    // Longer than the receive buffer: no sender of this protocol makes one.
    if (static_cast<std::size_t>(n) > peer::kReceiveBufferBytes) continue;
    if (from != lastFrom_) {
      lastFrom_ = from;
      lastFromText_ = DottedAddress(from).toStdString();
      lastFromNative_.clear();
    }
    receiver_.OnDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                         lastFromText_);
    // A dialog's own loop ran inside this handler; readyRead is not raised again from
    // within it, so what arrived meanwhile is read here.
    if (dialogRan_ && NMUDP1->hasPendingDatagrams()) continue;
    break;
  }
  // Blocks of a file coming in follow each other within a round trip.
  if (dialogRan_ || !s_.ReceivingFile || !DirectWaitAllowed()) return;
  StartSlice();
  while (sliceActive_ && s_.ReceivingFile && !dialogRan_ && !(sending_ && s_.PeerReply != 0) &&
         TakeDatagramDirectly() && !SliceAlmostOver()) {
  }
  // The event loop takes over; the next datagram re-arms the alarm before it rings.
  sliceActive_ = false;
}

// ---- Waiting on the socket alone ----

bool PeerEndpoint::DirectWaitAllowed() {
  if (directDepth_ > 0 || alarm_ < 0 || !bound_) return false;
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

bool PeerEndpoint::AwaitDatagram() {
  if (!DirectWaitAllowed()) {
    sliceActive_ = false;
    return false;
  }
  if (sliceActive_ && SliceAlmostOver()) {
    // The window's turn: what is pending runs, without a wait, and the send goes on.
    sliceActive_ = false;
    pump_.RunPending();
    if (s_.PeerReply != 0) return true;
  }
  if (!sliceActive_) StartSlice();
  if (sliceActive_ && TakeDatagramDirectly()) return true;
  sliceActive_ = false;
  return false;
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
  if (static_cast<std::size_t>(n) > peer::kReceiveBufferBytes) return true;
  const auto* raw = reinterpret_cast<const unsigned char*>(&from);
  if (!std::equal(raw, raw + fromLength, lastFromNative_.begin(), lastFromNative_.end())) {
    lastFrom_ = QHostAddress(reinterpret_cast<const sockaddr*>(&from));
    lastFromText_ = DottedAddress(lastFrom_).toStdString();
    lastFromNative_.assign(raw, raw + fromLength);
  }
  ++directDepth_;
  dialogRan_ = false;
  receiver_.OnDatagram(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                       lastFromText_);
  --directDepth_;
  return true;
}

void PeerEndpoint::SendFileToPeer(const std::string& address) {
  if (sending_) {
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

  QString to = QString::fromStdString(Big5ToUtf8(address)).trimmed();
  const QHostAddress parsed(to);
  if (!parsed.isNull()) to = DottedAddress(parsed);
  peer::PeerSender sender(s_, *this, clock_, *file, to.toStdString(), UserId,
                          Utf8ToBig5(info.fileName().toStdString()),
                          static_cast<std::int32_t>(size));
  sending_ = true;
  peer::RunSend(sender, pump_, this);
  sending_ = false;
}

// ---- Hosts ----

void PeerEndpoint::SetTitle(const std::string& utf8) {
  titleFlush_.stop();
  pendingProgress_.reset();
  ShowTitle(Utf8(utf8));
}

void PeerEndpoint::ShowProgress(const peer::Progress& progress) {
  // Every block comes here, so only the standard clock is asked, not Qt's.
  const auto sinceShown = std::chrono::steady_clock::now() - titleShownAt_;
  if (titleInterval_.count() <= 0 || !titleShownOnce_ || sinceShown >= titleInterval_) {
    titleFlush_.stop();
    pendingProgress_.reset();
    ShowProgressTitle(progress);
    return;
  }
  // Shown when the interval is over, unless a newer title comes first.
  pendingProgress_ = progress;
  if (!titleFlush_.isActive())
    titleFlush_.start(std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1),
        std::chrono::ceil<std::chrono::milliseconds>(titleInterval_ - sinceShown)));
}

void PeerEndpoint::FlushTitle() {
  if (!pendingProgress_) return;
  const peer::Progress progress = *pendingProgress_;
  pendingProgress_.reset();
  ShowProgressTitle(progress);
}

void PeerEndpoint::ShowProgressTitle(const peer::Progress& progress) {
  if (auto text = peer::ProgressText(progress)) ShowTitle(Utf8(*text));
}

void PeerEndpoint::ShowTitle(const QString& title) {
  titleShownAt_ = std::chrono::steady_clock::now();
  titleShownOnce_ = true;
  ++titlesShown_;
  hooks_.SetTitle(title);
}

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
  if (::sendto(fd_, datagram.data(), datagram.size(),
               MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&lastTo_), lastToLength_) < 0) {
    error = QStringLiteral("無法傳送到 %1:%2").arg(Utf8(to), QString::fromLocal8Bit(std::strerror(errno)));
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
  hooks_.ReportError(error);
  return false;
}

std::optional<std::string> PeerEndpoint::AskSavePath(const std::string& suggestedName) {
  dialogRan_ = true;
  std::optional<QString> path = hooks_.ChooseSavePath(Utf8(peer::kSaveDialogTitle), Utf8(suggestedName));
  if (!path) return std::nullopt;
  return QFile::encodeName(*path).toStdString();
}

std::unique_ptr<peer::FileSink> PeerEndpoint::CreateFile(const std::string& path,
                                                         std::string& error) {
  return peer::StdFileSink::Create(path, error);
}

void PeerEndpoint::ReportError(const std::string& utf8) {
  dialogRan_ = true;
  hooks_.ReportError(Utf8(utf8));
}
