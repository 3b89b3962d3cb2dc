#pragma once
// Takes connections on one listening port. A connection from a trusted proxy first has its
// PROXY line read; then the socket and the client's address are handed on. The plain and
// the TLS port differ only in what their owner does next.
//
// When descriptors run short, the acceptors share one way out (DescriptorShortage): a
// stranger makes way, or else the connection waiting first is taken with a spare descriptor
// and closed, so that accepting goes on without spinning.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "server/base/asio.h"

class DescriptorShortage {
 public:
  // `makeWay` closes one connection not logged in to free its descriptor; false when none is.
  DescriptorShortage(asio::io_context& io, std::function<bool(const char* why)> makeWay);
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Accepting on `acceptor` failed with `ec`: `again` runs once accepting may go on.
  void AcceptFailed(asio::ip::tcp::acceptor& acceptor, const asio::error_code& ec,
                    std::function<void()> again);

 private:
  bool TurnAwayOne(asio::ip::tcp::acceptor& acceptor);
  void Report(const asio::error_code& ec);

  asio::io_context& io_;
  std::function<bool(const char*)> makeWay_;
  int spare_ = -1;  // a descriptor held back for turning a connection away when none is left
  std::size_t shortages_ = 0, turnedAway_ = 0;
  std::chrono::steady_clock::time_point lastReport_{};
};

struct AcceptorSettings {
  std::vector<std::string> trustedProxies;  // peers whose connections begin with a PROXY line
  std::chrono::seconds proxyLineWithin{10};
};

class Acceptor {
 public:
  // `address`: the client's, as its proxy named it or else the socket's peer.
  using Accepted = std::function<void(asio::ip::tcp::socket socket, const std::string& address)>;

  Acceptor(asio::io_context& io, AcceptorSettings settings, DescriptorShortage& shortage,
           Accepted accepted);

  asio::error_code Listen(const asio::ip::tcp::endpoint& endpoint);
  unsigned short port() const;
  void Start();
  // Stops accepting; PROXY lines still being read are given up.
  void Close();

  // Connections whose proxy has not named the client yet: held, and not logged in.
  std::size_t awaitingProxyLine() const { return awaitingProxyLine_; }

 private:
  void Accept();
  bool Proxied(const asio::ip::tcp::socket& socket) const;
  void ReadProxyLine(const std::shared_ptr<asio::ip::tcp::socket>& socket);

  asio::io_context& io_;
  AcceptorSettings settings_;
  DescriptorShortage& shortage_;
  Accepted accepted_;
  asio::ip::tcp::acceptor acceptor_;
  std::size_t awaitingProxyLine_ = 0;
  bool closed_ = false;
};
