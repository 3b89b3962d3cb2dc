/*
 * Relays loopback TCP connections to a fixed target port on a background thread, so a test can
 * freeze traffic without closing any socket. The constructor binds a listener on a kernel-chosen
 * loopback port and starts Loop, which polls the listener and each client/server pair and copies
 * whatever arrives on one side to the other. Stall and Forward only flip an atomic flag that Loop
 * reads on each pass. pairs_ is touched only by that thread until the destructor joins it and
 * closes everything.
 */
#pragma once
// A TCP relay on loopback that a test can tell to stop forwarding, as a host that silently
// drops packets does: connections stay open, bytes sent into them go nowhere and nothing
// comes back, until it is told to forward again. Standard library and POSIX only.
//
//   StallingProxy proxy(postgres.port());   // listening on proxy.port()
//   proxy.Stall(); ... proxy.Forward();

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

class StallingProxy {
 public:
  explicit StallingProxy(unsigned short target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Port 0 lets the kernel choose, and getsockname reads back the chosen port. Any failing step
    // throws before the thread starts.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("the stalling proxy cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }

  ~StallingProxy() {
    // Loop checks stop_ at least every 20 ms (its poll time-out), so the join waits at most about
    // that long.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    for (auto& [client, server] : pairs_) {
      ::close(client);
      ::close(server);
    }
  }

  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  unsigned short port() const { return port_; }
  void Stall() { stalled_ = true; }
  void Forward() { stalled_ = false; }

 private:
  void Loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      // While stalled, the pair sockets are left out of poll, so bytes wait in kernel buffers. The
      // listener is still polled, so new connections are still accepted and connected to the
      // target.
      if (!stalled_)
        for (auto& [client, server] : pairs_) {
          fds.push_back({client, POLLIN, 0});
          fds.push_back({server, POLLIN, 0});
        }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) Accept();
      // Relayed one way at a time; a pair that ends is dropped whole.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Entries after the listener come two per pair, in pairs_ order. For example, i=4 gives
        // (4-1)/2 = 1, the server side of pair 1. Pairs that Accept just added have no entries
        // yet, so the indices stay aligned.
        const std::size_t pair = (i - 1) / 2;
        if (pair >= pairs_.size()) break;
        const int from = fds[i].fd;
        const int to = from == pairs_[pair].first ? pairs_[pair].second : pairs_[pair].first;
        char buf[16384];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0 || !WriteAll(to, buf, static_cast<std::size_t>(n))) {
          ::close(pairs_[pair].first);
          ::close(pairs_[pair].second);
          // The pair is marked rather than erased so that later indices still map to their pairs.
          // The erase_if below removes it after the pass.
          pairs_[pair] = {-1, -1};
        }
      }
      std::erase_if(pairs_, [](const auto& p) { return p.first < 0; });
    }
  }

  void Accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    // The connect blocks the loop thread. When the target refuses, the accepted client is closed
    // at once.
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    pairs_.emplace_back(client, server);
  }

  static bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      // send may take fewer bytes than asked, so WriteAll loops. MSG_NOSIGNAL makes a closed peer
      // return a failure instead of raising SIGPIPE.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  unsigned short target_;
  unsigned short port_ = 0;
  int listener_ = -1;
  std::vector<std::pair<int, int>> pairs_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
