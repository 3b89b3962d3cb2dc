#include "server/chat_server.h"

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include "server/connection.h"
#include "server/handlers.h"
#include "server/password.h"
#include "server/rooms.h"
#include "server/store.h"

namespace {

using asio::ip::tcp;

class ChatServer final : public ConnectionEvents {
 public:
  ChatServer(asio::io_context& io, Store& store, const ServeOptions& options)
      : io_(io),
        options_(options),
        acceptor_(io),
        signals_(io, SIGINT, SIGTERM),
        shutdownDeadline_(io),
        handlers_(store, rooms_, {options.minVersion, options.newest},
                  [this](const std::string& hash, const std::string& password,
                         std::function<void(bool)> done) {
                    CheckPassword(hash, password, std::move(done));
                  }) {}

  ~ChatServer() { verifier_.join(); }

  bool Listen() {
    asio::error_code ec;
    const auto address = asio::ip::make_address(options_.bind, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: %s is not an address to bind: %s\n",
                   options_.bind.c_str(), ec.message().c_str());
      return false;
    }
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: cannot listen on %s port %u: %s\n",
                   options_.bind.c_str(), options_.port, ec.message().c_str());
      return false;
    }
    std::fprintf(stderr, "natterly-server: listening on %s port %u\n", options_.bind.c_str(),
                 acceptor_.local_endpoint().port());
    Accept();
    signals_.async_wait([this](const asio::error_code& e, int) {
      if (!e) Shutdown();
    });
    return true;
  }

  void OnMessage(const std::shared_ptr<Connection>& connection, const ComType& message) override {
    handlers_.Handle(connection, message);
  }

  void OnClosed(const std::shared_ptr<Connection>& connection) override {
    if (!connections_.erase(connection)) return;
    rooms_.SignOut(*connection);
    if (stopping_ && connections_.empty()) io_.stop();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        // Out of descriptors and the like: try again shortly rather than spin.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const asio::error_code&) { Accept(); });
        return;
      }
      if (connections_.size() >= options_.maxConnections) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        auto connection = std::make_shared<Connection>(
            std::move(socket), *this, ConnectionLimits{options_.maxMessage, options_.maxBacklog});
        connections_.insert(connection);
        connection->Start();
      }
      Accept();
    });
  }

  // On the pool, so that a login does not hold up everyone else; the outcome comes back to
  // the server's thread.
  void CheckPassword(const std::string& hash, const std::string& password,
                     std::function<void(bool)> done) {
    asio::post(verifier_, [this, hash, password, done = std::move(done)]() mutable {
      const bool good = VerifyPassword(hash, password);
      asio::post(io_, [good, done = std::move(done)] { done(good); });
    });
  }

  void Shutdown() {
    if (stopping_) return;
    stopping_ = true;
    std::fprintf(stderr, "natterly-server: shutting down, %zu connections\n", connections_.size());
    asio::error_code ignored;
    acceptor_.close(ignored);
    const OutboundRecord bye = MakeRecord({"DI"});
    for (const auto& c :
         std::vector<std::shared_ptr<Connection>>(connections_.begin(), connections_.end())) {
      c->Send(bye);
      c->CloseAfterFlush();
    }
    if (connections_.empty()) {
      io_.stop();
      return;
    }
    shutdownDeadline_.expires_after(std::chrono::seconds(3));
    shutdownDeadline_.async_wait([this](const asio::error_code& e) {
      if (!e) io_.stop();
    });
  }

  asio::io_context& io_;
  ServeOptions options_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer shutdownDeadline_;
  std::unordered_set<std::shared_ptr<Connection>> connections_;
  Rooms rooms_;
  MessageHandlers handlers_;
  asio::thread_pool verifier_{2};
  bool stopping_ = false;
};

}  // namespace

int Serve(const ServeOptions& options) {
  if (!InitPasswords()) {
    std::fprintf(stderr, "natterly-server: libsodium cannot start\n");
    return 1;
  }
  Store store;
  if (!store.Open(options.db)) {
    std::fprintf(stderr, "natterly-server: %s\n", store.error().c_str());
    return 1;
  }
  {
    asio::io_context io(1);
    ChatServer server(io, store, options);
    if (!server.Listen()) return 1;
    io.run();
  }
  store.Close();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return 0;
}
