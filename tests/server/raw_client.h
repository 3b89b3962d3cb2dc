#pragma once
// A bare TCP client of the chat protocol for server tests: sends exact bytes, and reads the
// server's #4-ended records with a time limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "protocol/codec.h"

class RawClient {
 public:
  // `from`: a loopback source address such as "127.0.0.2", to stand for another host.
  explicit RawClient(unsigned short port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // As the client does: each send leaves at once, never held back for an acknowledgement.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // One send of the bytes, as the client sends each message.
  bool SendRaw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Send(const ComType& fields) { return SendRaw(JoinOutbound(fields)); }

  // The next record's fields; nullopt on time-out or when the server closed.
  std::optional<ComType> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto end = buffer_.find(kRecordEnd);
      if (end != std::string::npos) {
        ComType f;
        SplitFields(buffer_.substr(0, end), f);
        buffer_.erase(0, end + 1);
        return f;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  // Skips records of other codes.
  std::optional<ComType> NextOf(const std::string& code,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto f = Next(left);
      if (!f) return std::nullopt;
      if (!f->empty() && (*f)[0] == code) return f;
    }
  }

  // True when nothing more arrives within the time (records already waiting count).
  bool Quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    return buffer_.find(kRecordEnd) == std::string::npos &&
           !Fill(std::chrono::steady_clock::now() + wait);
  }

  // True when the server closes the connection within the time; records read meanwhile are
  // dropped.
  bool ClosedWithin(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Fill(deadline)) buffer_.clear();
    return closed_;
  }

  bool closed() const { return closed_; }

  // Bytes as they arrive, for a protocol other than the chat's; nullopt on time-out or once
  // the server has closed.
  std::optional<std::string> ReadSome(std::chrono::milliseconds timeout) {
    if (buffer_.empty() && !Fill(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    return std::exchange(buffer_, {});
  }
  // For waiting on many clients at once; read through Next all the same.
  int fd() const { return fd_; }

  // "LI" and its reply.
  std::optional<ComType> Login(const std::string& code, const std::string& password,
                               const std::string& version = "1.8") {
    Send({"LI", code, password, version});
    return NextOf("LI");
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};
