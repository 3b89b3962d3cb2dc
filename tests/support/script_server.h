#pragma once
// A scripted TCP server on loopback for exact-byte tests: accepts one client at a time,
// records every byte it receives, and sends what the test tells it to, when told to.
// Runs on its own thread with plain sockets, so it needs no event loop of the client's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class ScriptServer {
 public:
  // Called on the server thread with everything received so far; returns bytes to send.
  using Responder = std::function<std::string(const std::string& received)>;

  explicit ScriptServer(const char* address = "127.0.0.1") {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptServer() {
    stop_ = true;
    thread_.join();
    CloseClient();
    ::close(listen_);
  }

  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  unsigned short port() const { return port_; }

  void SetResponder(Responder r) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(r);
  }

  void Send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    SendLocked(bytes);
  }

  void CloseClient() {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) {
      ::close(client_);
      client_ = -1;
    }
  }

  bool connected() {
    std::lock_guard lock(mutex_);
    return client_ >= 0;
  }
  int accepted() const { return accepted_; }

  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Whether the client has closed its end.
  bool peerClosed() const { return peerClosed_; }

 private:
  void SendLocked(const std::string& bytes) {
    std::size_t off = 0;
    while (client_ >= 0 && off < bytes.size()) {
      ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }

  void Run() {
    while (!stop_) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {-1, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        fds[1].fd = client_;
      }
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = ::accept(listen_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        if (client_ >= 0) ::close(client_);
        client_ = c;
        peerClosed_ = false;
        ++accepted_;
        continue;
      }
      if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t n = ::recv(fds[1].fd, buf, sizeof buf, 0);
        std::lock_guard lock(mutex_);
        if (n <= 0) {
          if (client_ == fds[1].fd) {
            ::close(client_);
            client_ = -1;
          }
          peerClosed_ = true;
          continue;
        }
        received_.append(buf, static_cast<std::size_t>(n));
        if (responder_) SendLocked(responder_(received_));
      }
    }
  }

  int listen_ = -1;
  int client_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> peerClosed_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::string received_;
  Responder responder_;
  std::thread thread_;
};
