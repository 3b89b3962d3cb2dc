#include "server/chat_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/asio.h"
#include "server/cluster.h"
#include "server/connection.h"
#include "server/handlers.h"
#include "server/log.h"
#include "server/password.h"
#include "server/proxy_header.h"
#include "server/rooms.h"
#include "server/store.h"
#include "server/store_worker.h"

namespace {

using asio::ip::tcp;

class ChatServer final : public ConnectionEvents {
 public:
  ChatServer(asio::io_context& io, Store& store, const ServeOptions& options)
      : io_(io),
        options_(options),
        acceptor_(io),
        tlsAcceptor_(io),
        tls_(asio::ssl::context::tls_server),
        signals_(io, SIGINT, SIGTERM),
        shutdownDeadline_(io),
        rooms_(io.get_executor()),
        storeWorker_(store, io.get_executor(), StoreWorkerLimits{options.storeQueue}),
        handlers_(
            storeWorker_, rooms_, {options.minVersion, options.newest},
            [this](const std::string& hash, const std::string& password,
                   std::function<void(PasswordOutcome)> done) {
              CheckPassword(hash, password, std::move(done));
            },
            LoginThrottle::Settings{options.throttleAfter, options.throttleMax}) {
    handlers_.RefreshRooms();
  }

  ~ChatServer() {
    if (http_) http_->Stop();
    verifier_.join();
  }

  // The web front's work on the database, done on the store's thread with every other call
  // on it; false when it did not run within a few seconds (the server is stopping, or the
  // database is slow).
  bool RunOnServerThread(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    asio::post(io_, [this, work = std::move(work), done] {
      storeWorker_.Run<bool>(
          [work, done](Store&) -> std::optional<bool> {
            work();
            done->set_value();
            return true;
          },
          [](std::optional<bool>) {});
    });
    if (ran.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    try {
      ran.get();
      return true;
    } catch (const std::future_error&) {
      return false;  // dropped unrun
    }
  }

  bool StartHttp(Store& store) {
    if (!options_.http) return true;
    http_ = std::make_unique<HttpFront>(
        options_.httpOptions,
        [this](std::function<void()> work) { return RunOnServerThread(std::move(work)); }, store);
    return http_->Start();
  }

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
    if (!options_.tlsCert.empty() && !ListenForTls(address)) return false;
    Accept();
    signals_.async_wait([this](const asio::error_code& e, int) {
      if (!e) Shutdown();
    });
    return true;
  }

  // With a bus, this server is one of several sharing the community.
  bool JoinCluster() {
    if (options_.bus.empty()) return true;
    ClusterOptions cluster{options_.bus, options_.busCredentials, options_.node};
    if (cluster.node.empty()) {
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      // A node's name is one token of the bus's subjects: a dotted host name is not.
      cluster.node = std::string(host) + ":" + std::to_string(acceptor_.local_endpoint().port());
      std::replace(cluster.node.begin(), cluster.node.end(), '.', '-');
    }
    cluster_ = std::make_unique<Cluster>(io_, rooms_, handlers_, std::move(cluster));
    std::string error;
    if (!cluster_->Start(error)) {
      std::fprintf(stderr, "natterly-server: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  bool ListenForTls(const asio::ip::address& address) {
    asio::error_code ec;
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    tls_.use_certificate_chain_file(options_.tlsCert, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: cannot use the certificate %s: %s\n",
                   options_.tlsCert.c_str(), ec.message().c_str());
      return false;
    }
    tls_.use_private_key_file(options_.tlsKey, asio::ssl::context::pem, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: cannot use the key %s: %s\n", options_.tlsKey.c_str(),
                   ec.message().c_str());
      return false;
    }
    tcp::endpoint endpoint(address, options_.tlsPort);
    tlsAcceptor_.open(endpoint.protocol(), ec);
    if (!ec) tlsAcceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) tlsAcceptor_.bind(endpoint, ec);
    if (!ec) tlsAcceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "natterly-server: cannot listen for TLS on %s port %u: %s\n",
                   options_.bind.c_str(), options_.tlsPort, ec.message().c_str());
      return false;
    }
    std::fprintf(stderr, "natterly-server: listening for TLS on %s port %u\n",
                 options_.bind.c_str(), tlsAcceptor_.local_endpoint().port());
    AcceptTls();
    return true;
  }

  void OnMessage(const std::shared_ptr<Connection>& connection, const ComType& message) override {
    handlers_.Handle(connection, message);
  }

  void OnClosed(const std::shared_ptr<Connection>& connection) override {
    if (!connections_.erase(connection)) return;
    LogLine(LogLevel::Debug, "connection from %s ended", connection->address().c_str());
    rooms_.SignOut(*connection);
    if (stopping_ && connections_.empty()) io_.stop();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        // Out of descriptors and the like: try again shortly rather than spin.
        LogLine(LogLevel::Warn, "cannot accept a connection: %s", ec.message().c_str());
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const asio::error_code&) { Accept(); });
        return;
      }
      if (Proxied(socket)) {
        auto held = std::make_shared<tcp::socket>(std::move(socket));
        ReadProxyLine(held, [this, held](const std::string& address) {
          Admit(std::make_unique<PlainStream>(std::move(*held)), address);
        });
      } else {
        Admit(std::make_unique<PlainStream>(std::move(socket)));
      }
      Accept();
    });
  }

  bool Proxied(const tcp::socket& socket) const {
    if (options_.trustedProxies.empty()) return false;
    const std::string address = PeerAddress(socket);
    return std::find(options_.trustedProxies.begin(), options_.trustedProxies.end(), address) !=
           options_.trustedProxies.end();
  }

  // The proxy's first line, read a byte at a time so that nothing of the client's own is
  // taken with it; `then` gets the client's address. A proxy that sends no line in time, or
  // a wrong one, has its connection closed.
  void ReadProxyLine(const std::shared_ptr<tcp::socket>& socket,
                     std::function<void(const std::string&)> then) {
    struct Reading {
      std::string line;
      char byte = 0;
      std::string proxy;
      std::function<void(const std::string&)> then;
    };
    auto reading = std::make_shared<Reading>();
    reading->proxy = PeerAddress(*socket);
    reading->then = std::move(then);
    auto deadline = std::make_shared<asio::steady_timer>(io_, options_.loginDeadline);
    deadline->async_wait([socket](const asio::error_code& e) {
      asio::error_code ignored;
      if (!e) socket->close(ignored);
    });
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, socket, reading, deadline, step] {
      asio::async_read(
          *socket, asio::buffer(&reading->byte, 1),
          [this, socket, reading, deadline, step](const asio::error_code& e, std::size_t) {
            if (e || stopping_) {
              deadline->cancel();
              *step = nullptr;  // ends the cycle of references
              if (e && e != asio::error::operation_aborted && e != asio::error::eof)
                LogLine(LogLevel::Debug, "proxied connection from %s ended before its line: %s",
                        reading->proxy.c_str(), e.message().c_str());
              return;
            }
            reading->line.push_back(reading->byte);
            const bool whole = reading->byte == '\n';
            if (!whole && reading->line.size() < kProxyLineMax) return (*step)();
            deadline->cancel();
            *step = nullptr;
            const auto address = whole ? ProxiedAddress(reading->line) : std::nullopt;
            if (!address) {
              LogLine(LogLevel::Warn, "connection from the proxy %s closed: no PROXY line",
                      reading->proxy.c_str());
              asio::error_code ignored;
              socket->close(ignored);
              return;
            }
            reading->then(address->empty() ? reading->proxy : *address);
          });
    };
    (*step)();
  }

  // The handshake comes first, within the login deadline; the connection counts against the
  // limits only once it speaks the protocol.
  void AcceptTls() {
    tlsAcceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        LogLine(LogLevel::Warn, "cannot accept a TLS connection: %s", ec.message().c_str());
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const asio::error_code&) { AcceptTls(); });
        return;
      }
      if (Proxied(socket)) {
        auto held = std::make_shared<tcp::socket>(std::move(socket));
        ReadProxyLine(held, [this, held](const std::string& address) {
          Handshake(std::move(*held), address);
        });
      } else {
        const std::string address = PeerAddress(socket);
        Handshake(std::move(socket), address);
      }
      AcceptTls();
    });
  }

  void Handshake(tcp::socket socket, const std::string& address) {
    auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls_);
    // A client that never completes the handshake is closed at the login deadline.
    auto deadline = std::make_shared<asio::steady_timer>(io_, options_.loginDeadline);
    auto shaken = std::make_shared<bool>(false);
    deadline->async_wait([stream, shaken](const asio::error_code& e) {
      asio::error_code ignored;
      if (!e && !*shaken) stream->next_layer().close(ignored);
    });
    stream->async_handshake(asio::ssl::stream_base::server, [this, address, deadline, shaken,
                                                             stream](const asio::error_code& e) {
      *shaken = true;
      deadline->cancel();
      if (e) {
        LogLine(LogLevel::Info, "TLS connection from %s closed: handshake failed: %s",
                address.c_str(), e.message().c_str());
        return;
      }
      if (stopping_) return;
      Admit(std::make_unique<TlsStream>(stream), address);
    });
  }

  // `address`: the client's, when a proxy named it.
  void Admit(std::unique_ptr<ByteStream> stream, const std::string& address = {}) {
    auto connection = std::make_shared<Connection>(
        std::move(stream), *this, ConnectionLimits{options_.maxMessage, options_.maxBacklog},
        address);
    if (const char* refusal = MakeRoomFor(connection->address())) {
      LogLine(LogLevel::Warn, "connection from %s refused: %s", connection->address().c_str(),
              refusal);
      connection->Close();
      return;
    }
    LogLine(LogLevel::Debug, "connection from %s", connection->address().c_str());
    connections_.insert(connection);
    connection->Start();
    connection->CloseUnlessSignedInWithin(options_.loginDeadline);
  }

  // Why a new connection from the address cannot be taken; null when it can, after closing
  // the oldest connection that has not logged in if one must go. Connections that never log
  // in must not lock members out: they are bounded per address, and together they never
  // hold the share kept for members who have logged in; a newcomer takes the place of the
  // one that has waited longest.
  const char* MakeRoomFor(const std::string& address) {
    std::size_t unauthenticated = 0, fromAddress = 0;
    std::shared_ptr<Connection> oldest;
    for (const auto& c : connections_) {
      if (c->signedIn || c->closed()) continue;
      ++unauthenticated;
      if (c->address() == address) ++fromAddress;
      if (!oldest || c->acceptedAt() < oldest->acceptedAt()) oldest = c;
    }
    if (fromAddress >= options_.maxUnauthenticatedPerAddress)
      return "too many connections from this address that have not logged in";
    const std::size_t reserve = std::min(options_.reserveForMembers, options_.maxConnections - 1);
    const bool full = connections_.size() >= options_.maxConnections;
    if (!full && unauthenticated < options_.maxConnections - reserve) return nullptr;
    if (!oldest) return "the connection limit is reached";
    oldest->CloseFor(full ? "the oldest not logged in, to make room at the connection limit"
                          : "the oldest not logged in, to keep the members' share free");
    return nullptr;
  }

  // On the pool, so that a login does not hold up everyone else; the outcome comes back to
  // the server's thread. A full queue refuses at once: waiting longer than a client waits
  // for its reply helps no one.
  void CheckPassword(const std::string& hash, const std::string& password,
                     std::function<void(PasswordOutcome)> done) {
    if (checksWaiting_ >= options_.passwordQueue) {
      done(PasswordOutcome{PasswordOutcome::Busy, {}});
      return;
    }
    ++checksWaiting_;
    asio::post(verifier_, [this, hash, password, done = std::move(done)]() mutable {
      PasswordVerdict verdict = ::CheckPassword(hash, password);
      asio::post(io_, [this, verdict = std::move(verdict), done = std::move(done)] {
        --checksWaiting_;
        done(PasswordOutcome{verdict.good ? PasswordOutcome::Good : PasswordOutcome::Bad,
                             verdict.newHash});
      });
    });
  }

  static unsigned Workers() { return std::max(1u, std::thread::hardware_concurrency()); }

  void Shutdown() {
    if (stopping_) return;
    stopping_ = true;
    if (cluster_) cluster_->Leave();
    std::fprintf(stderr, "natterly-server: shutting down, %zu connections\n", connections_.size());
    asio::error_code ignored;
    acceptor_.close(ignored);
    tlsAcceptor_.close(ignored);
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
  tcp::acceptor tlsAcceptor_;
  asio::ssl::context tls_;
  asio::signal_set signals_;
  asio::steady_timer shutdownDeadline_;
  std::unordered_set<std::shared_ptr<Connection>> connections_;
  Rooms rooms_;
  // Every call on the database from the chat goes through here, off this thread.
  StoreWorker storeWorker_;
  MessageHandlers handlers_;
  std::unique_ptr<Cluster> cluster_;
  asio::thread_pool verifier_{Workers()};
  std::unique_ptr<HttpFront> http_;
  std::size_t checksWaiting_ = 0;
  bool stopping_ = false;
};

}  // namespace

int Serve(const ServeOptions& options) {
  SetLogLevel(options.logLevel);
  if (!InitPasswords()) {
    std::fprintf(stderr, "natterly-server: libsodium cannot start\n");
    return 1;
  }
  std::string storeError;
  std::unique_ptr<Store> store = OpenStore(options.db, storeError);
  if (!store) {
    std::fprintf(stderr, "natterly-server: %s\n", storeError.c_str());
    return 1;
  }
  {
    asio::io_context io(1);
    ChatServer server(io, *store, options);
    if (!server.Listen() || !server.JoinCluster() || !server.StartHttp(*store)) return 1;
    io.run();
  }
  store.reset();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return 0;
}
