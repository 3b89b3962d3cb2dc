#pragma once
// What a connection reads from and writes to: a plain TCP socket, or TLS over one. The
// bytes inside are the same protocol either way.

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "server/base/asio.h"

// The peer's IP address as the member lists show it (IPv4 for a v4-mapped address); empty
// when the socket has none.
inline std::string PeerAddress(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return {};
  auto a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

class ByteStream {
 public:
  using Done = std::function<void(const asio::error_code&, std::size_t)>;

  virtual ~ByteStream() = default;
  virtual asio::ip::tcp::socket& socket() = 0;
  virtual void AsyncReadSome(asio::mutable_buffer buffer, Done done) = 0;
  // What has already arrived, without waiting; an error when nothing has.
  virtual std::size_t ReadAvailable(asio::mutable_buffer buffer, asio::error_code& ec) = 0;
  virtual void AsyncWrite(const std::vector<asio::const_buffer>& buffers, Done done) = 0;

  // A plain socket is written without waiting: WriteNow hands the kernel what it takes at
  // once, and AsyncWaitWritable tells when it takes more. Streams that cannot (TLS, whose
  // engine may need to read in the middle of a write) use AsyncWrite alone.
  virtual bool WritesNow() const = 0;
  // The bytes taken, from the front of `buffers`; would_block when none fit now.
  virtual std::size_t WriteNow(std::span<const asio::const_buffer> buffers,
                               asio::error_code& ec) = 0;
  virtual void AsyncWaitWritable(std::function<void(const asio::error_code&)> done) = 0;
};

class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  asio::ip::tcp::socket& socket() override { return socket_; }
  void AsyncReadSome(asio::mutable_buffer buffer, Done done) override {
    socket_.async_read_some(buffer, std::move(done));
  }
  std::size_t ReadAvailable(asio::mutable_buffer buffer, asio::error_code& ec) override {
    return socket_.read_some(buffer, ec);
  }
  void AsyncWrite(const std::vector<asio::const_buffer>& buffers, Done done) override {
    asio::async_write(socket_, buffers, std::move(done));
  }
  bool WritesNow() const override { return true; }
  // One system call for many records: asio's own gathering stops at 64 buffers.
  std::size_t WriteNow(std::span<const asio::const_buffer> buffers, asio::error_code& ec) override {
    iovec parts[kMostParts];
    std::size_t count = 0;
    for (const auto& b : buffers) {
      if (count == kMostParts) break;
      parts[count].iov_base = const_cast<void*>(b.data());
      parts[count].iov_len = b.size();
      ++count;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL);
      if (n >= 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      ec = errno == EAGAIN || errno == EWOULDBLOCK
               ? asio::error_code(asio::error::would_block)
               : asio::error_code(errno, asio::error::get_system_category());
      return 0;
    }
  }
  void AsyncWaitWritable(std::function<void(const asio::error_code&)> done) override {
    socket_.async_wait(asio::ip::tcp::socket::wait_write, std::move(done));
  }

 private:
  static constexpr std::size_t kMostParts = IOV_MAX;
  asio::ip::tcp::socket socket_;
};

// Made after the handshake has completed.
class TlsStream final : public ByteStream {
 public:
  explicit TlsStream(std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream)
      : stream_(std::move(stream)) {}
  asio::ip::tcp::socket& socket() override { return stream_->next_layer(); }
  void AsyncReadSome(asio::mutable_buffer buffer, Done done) override {
    stream_->async_read_some(buffer, std::move(done));
  }
  // Records already decrypted wait inside the TLS engine, out of reach without a read that
  // may block: the next asynchronous read takes them.
  std::size_t ReadAvailable(asio::mutable_buffer, asio::error_code& ec) override {
    ec = asio::error::would_block;
    return 0;
  }
  void AsyncWrite(const std::vector<asio::const_buffer>& buffers, Done done) override {
    asio::async_write(*stream_, buffers, std::move(done));
  }
  bool WritesNow() const override { return false; }
  std::size_t WriteNow(std::span<const asio::const_buffer> /*buffers*/,
                       asio::error_code& ec) override {
    ec = asio::error::operation_not_supported;
    return 0;
  }
  void AsyncWaitWritable(std::function<void(const asio::error_code&)> done) override {
    stream_->next_layer().async_wait(asio::ip::tcp::socket::wait_write, std::move(done));
  }

 private:
  std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
};
