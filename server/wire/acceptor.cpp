/*
 * Accepts connections on one listening socket and hands each socket, with its client's address, to
 * the owner's callback. Accept re-arms itself after every result, and a peer on the trusted-proxy
 * list first has its PROXY line read one byte at a time under a deadline. Failed accepts go to the
 * shared DescriptorShortage, which frees a descriptor (through makeWay, or by accepting and
 * closing the waiting connection) and retries at once, or else retries after 100 ms. Close sets
 * closed_ so that pending handlers stop without re-arming.
 */
#include "server/wire/acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "server/base/log.h"
#include "server/wire/byte_stream.h"
#include "server/wire/proxy_header.h"

using asio::ip::tcp;

namespace {

constexpr auto kShortageReportEvery = std::chrono::seconds(10);

}  // namespace

// The spare descriptor is opened here so one is held back before any shortage; if the open fails,
// spare_ is -1 and TurnAwayOne always gives up.
DescriptorShortage::DescriptorShortage(asio::io_context& io,
                                       std::function<bool(const char* why)> makeWay)
    : io_(io), makeWay_(std::move(makeWay)), spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

DescriptorShortage::~DescriptorShortage() {
  if (spare_ >= 0) ::close(spare_);
}

// Reported now and then, not for every connection.
void DescriptorShortage::AcceptFailed(tcp::acceptor& acceptor, const asio::error_code& ec,
                                      std::function<void()> again) {
  // asio names the per-process limit no_descriptors, while the system-wide ENFILE is compared by
  // its raw value.
  const bool descriptorsShort = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                                ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  // makeWay is tried first, and TurnAwayOne only when it frees nothing; either way the accept is
  // posted again at once instead of after a delay.
  if (descriptorsShort && (makeWay_("to free a descriptor") || TurnAwayOne(acceptor))) {
    ++turnedAway_;
    Report(ec);
    asio::post(io_, std::move(again));
    return;
  }
  Report(ec);
  // Any other error, or a shortage nothing relieved, waits 100 ms so a lasting failure does not
  // spin; the handler captures the timer to keep it alive.
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
  timer->async_wait([timer, again = std::move(again)](const asio::error_code&) { again(); });
}

bool DescriptorShortage::TurnAwayOne(tcp::acceptor& acceptor) {
  if (spare_ < 0) return false;
  pollfd p{acceptor.native_handle(), POLLIN, 0};
  // A zero-timeout poll checks that a connection is really waiting, so the spare is not given up
  // for nothing.
  if (::poll(&p, 1, 0) <= 0) return false;
  ::close(spare_);
  // Closing the spare first frees the one descriptor this accept4 needs; the connection is then
  // closed at once, which takes it off the backlog.
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  // If this reopen fails, spare_ stays -1 and later shortages can no longer turn a connection
  // away.
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd >= 0;
}

void DescriptorShortage::Report(const asio::error_code& ec) {
  ++shortages_;
  const auto now = std::chrono::steady_clock::now();
  // Within 10 s of the last report failures are only counted, so the next line covers them all: 50
  // failures in one burst give one line now and the other 49 in the next.
  if (now - lastReport_ < kShortageReportEvery) return;
  lastReport_ = now;
  LogLine(LogLevel::Warn,
          "cannot accept a connection: %s (%zu times since the last report, "
          "%zu made room or "
          "were turned away)",
          ec.message().c_str(), shortages_, turnedAway_);
  shortages_ = 0;
  turnedAway_ = 0;
}

Acceptor::Acceptor(asio::io_context& io, AcceptorSettings settings, DescriptorShortage& shortage,
                   Accepted accepted)
    : io_(io),
      settings_(std::move(settings)),
      shortage_(shortage),
      accepted_(std::move(accepted)),
      acceptor_(io) {}

asio::error_code Acceptor::Listen(const tcp::endpoint& endpoint) {
  asio::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted server bind the port while old connections on it linger.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

unsigned short Acceptor::port() const {
  asio::error_code ec;
  // On error local_endpoint yields a default endpoint, so the port reads 0.
  return acceptor_.local_endpoint(ec).port();
}

void Acceptor::Start() { Accept(); }

void Acceptor::Close() {
  closed_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
}

void Acceptor::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec) {
      // operation_aborted comes from Close; closed_ also covers other errors arriving after Close.
      // Neither case re-arms.
      if (ec == asio::error::operation_aborted || closed_) return;
      shortage_.AcceptFailed(acceptor_, ec, [this] { Accept(); });
      return;
    }
    if (Proxied(socket)) {
      ReadProxyLine(std::make_shared<tcp::socket>(std::move(socket)));
    } else {
      const std::string address = PeerAddress(socket);
      accepted_(std::move(socket), address);
    }
    // Re-armed at once, even while a PROXY line is still being read, so a slow proxy holds up no
    // one else.
    Accept();
  });
}

bool Acceptor::Proxied(const tcp::socket& socket) const {
  if (settings_.trustedProxies.empty()) return false;
  const std::string address = PeerAddress(socket);
  // An exact string match against PeerAddress's form, so a v4-mapped peer matches only its IPv4
  // spelling.
  return std::find(settings_.trustedProxies.begin(), settings_.trustedProxies.end(), address) !=
         settings_.trustedProxies.end();
}

// Read a byte at a time so that nothing of the client's own is taken with it. A proxy that
// sends no line in time, or a wrong one, has its connection closed.
void Acceptor::ReadProxyLine(const std::shared_ptr<tcp::socket>& socket) {
  struct Reading {
    std::string line;
    char byte = 0;
    std::string proxy;
  };
  auto reading = std::make_shared<Reading>();
  reading->proxy = PeerAddress(*socket);
  // Incremented once here and decremented once on each of the read handler's two exits, keeping
  // awaitingProxyLine balanced.
  ++awaitingProxyLine_;
  auto deadline = std::make_shared<asio::steady_timer>(io_, settings_.proxyLineWithin);
  // The deadline only closes the socket; the pending read then fails, and its handler does the
  // bookkeeping.
  deadline->async_wait([socket](const asio::error_code& e) {
    asio::error_code ignored;
    if (!e) socket->close(ignored);
  });
  // step holds itself through its captures, keeping the socket and the reading state alive between
  // reads until it is reset.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, socket, reading, deadline, step] {
    asio::async_read(
        *socket, asio::buffer(&reading->byte, 1),
        [this, socket, reading, deadline, step](const asio::error_code& e, std::size_t) {
          if (e || closed_) {
            deadline->cancel();
            *step = nullptr;  // ends the cycle of references
            --awaitingProxyLine_;
            if (e && e != asio::error::operation_aborted && e != asio::error::eof)
              LogLine(LogLevel::Debug, "proxied connection from %s ended before its line: %s",
                      reading->proxy.c_str(), e.message().c_str());
            return;
          }
          reading->line.push_back(reading->byte);
          const bool whole = reading->byte == '\n';
          // Reading continues until a newline or kProxyLineMax bytes; a line reaching the maximum
          // without a newline is rejected because whole stays false.
          if (!whole && reading->line.size() < kProxyLineMax) return (*step)();
          deadline->cancel();
          *step = nullptr;
          --awaitingProxyLine_;
          // An empty address falls back to the proxy's own address when the socket is handed on.
          const auto address = whole ? ProxiedAddress(reading->line) : std::nullopt;
          if (!address) {
            LogLine(LogLevel::Warn, "connection from the proxy %s closed: no PROXY line",
                    reading->proxy.c_str());
            asio::error_code ignored;
            socket->close(ignored);
            return;
          }
          accepted_(std::move(*socket), address->empty() ? reading->proxy : *address);
        });
  };
  (*step)();
}
