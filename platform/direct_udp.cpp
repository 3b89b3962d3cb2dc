#include "platform/direct_udp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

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

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString DottedAddress(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip).toString() : address.toString();
}

DirectUdp::DirectUdp() : alarm_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

DirectUdp::~DirectUdp() {
  if (alarm_ >= 0) ::close(alarm_);
}

void DirectUdp::Attach(int fd) {
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  fd_ = fd;
  family_ = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
                ? local.ss_family
                : AF_UNSPEC;
  toKnown_ = false;  // the family may differ now
}

bool DirectUdp::SendTo(const std::string& address, quint16 port, std::string_view datagram,
                       QString& error) {
  if (!toKnown_ || address != toText_ || port != toPort_) {
    toKnown_ = true;
    toText_ = address;
    toPort_ = port;
    toError_.clear();
    const QHostAddress parsed(QString::fromStdString(address));
    toLength_ = parsed.isNull() ? 0 : SocketAddress(parsed, port, family_, to_);
    if (parsed.isNull())
      toError_ = QStringLiteral("無法傳送到 %1:不是有效的位址").arg(Utf8(address));
    else if (toLength_ == 0)
      toError_ = QStringLiteral("無法傳送到 %1:接收位址無法送達這種位址").arg(Utf8(address));
  }
  if (toLength_ == 0) {
    error = toError_;
    return false;
  }
  // Straight to the socket: QUdpSocket adds nothing a datagram to a known address needs.
  if (::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&to_), toLength_) < 0) {
    error = QStringLiteral("無法傳送到 %1:%2")
                .arg(Utf8(address), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

bool DirectUdp::DirectWaitAllowed() {
  if (alarm_ < 0 || fd_ < 0) return false;
  if (skips_ > 0) {
    --skips_;
    return false;
  }
  return true;
}

void DirectUdp::StartSlice(std::chrono::milliseconds length) {
  // One alarm for the whole slice: a timeout on each wait would set a timer per datagram.
  // The slice is ended by the clock while datagrams keep coming, so the alarm seldom rings:
  // it is there for a peer that goes quiet.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(length);
  itimerspec at{};
  at.it_value.tv_sec = seconds.count();
  at.it_value.tv_nsec = std::chrono::nanoseconds(length - seconds).count();
  sliceEnd_ = std::chrono::steady_clock::now() + length;
  sliceActive_ = ::timerfd_settime(alarm_, 0, &at, nullptr) == 0;
}

bool DirectUdp::SliceAlmostOver() const {
  return std::chrono::steady_clock::now() >= sliceEnd_ - kSliceMargin;
}

std::optional<std::size_t> DirectUdp::WaitAndRead(char* buffer, std::size_t size) {
  pollfd wait[2] = {{fd_, POLLIN, 0}, {alarm_, POLLIN, 0}};
  int ready;
  do ready = ::ppoll(wait, 2, nullptr, nullptr);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0 || !(wait[0].revents & POLLIN)) {
    // The alarm rang first: this peer answers slower than a slice, or only once the event
    // loop runs. Leave the next waits to the event loop, more of them each time;
    // datagrams found waiting later say little, so trust comes back slowly.
    skips_ = 1 << misses_;
    misses_ = std::min(misses_ + 1, kMostSkippedWaitsShift);
    hits_ = 0;
    sliceActive_ = false;
    return std::nullopt;
  }
  if (++hits_ >= kHitsToForgiveAMiss) {
    hits_ = 0;
    if (misses_ > 0) --misses_;
  }
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n =
      ::recvfrom(fd_, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return std::nullopt;
  const auto* raw = reinterpret_cast<const unsigned char*>(&from);
  if (!std::equal(raw, raw + fromLength, senderNative_.begin(), senderNative_.end())) {
    senderText_ =
        DottedAddress(QHostAddress(reinterpret_cast<const sockaddr*>(&from))).toStdString();
    senderNative_.assign(raw, raw + fromLength);
  }
  return static_cast<std::size_t>(n);
}
