#include "server/chat_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/base/asio.h"
#include "server/base/log.h"
#include "server/chat/handlers.h"
#include "server/chat/password.h"
#include "server/chat/rooms.h"
#include "server/cluster/cluster.h"
#include "server/store/store.h"
#include "server/store/store_worker.h"
#include "server/wire/address_key.h"
#include "server/wire/connection.h"
#include "server/wire/proxy_header.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Descriptors kept free beside the connections: the database and its journal, the bus, the web
// front's listener, certificates read again, and one spare for turning a connection away when all
// others are taken.
constexpr std::size_t kSpareDescriptors = 32;
// A connection that has sent nothing, beyond its address's share of such, has this long for its
// first bytes: clients send theirs at once, so a crowd behind one address gets in while silent
// sockets cannot pile up.
constexpr auto kFirstBytesWithin = std::chrono::seconds(1);
// Clients give up 3 s after their "LI": a check whose answer could not come by then, as long
// as checks take lately, is answered busy instead.
constexpr auto kAnswerWithin = std::chrono::milliseconds(2800);
constexpr auto kCheckSweep = std::chrono::milliseconds(100);
constexpr auto kReadLateAtMost = std::chrono::milliseconds(500);
// Longer passwords are wrong without a check: none is set that long, and the wait for one must not
// hold megabytes.
constexpr std::size_t kLongestPassword = 4096;
constexpr auto kShortageReportEvery = std::chrono::seconds(10);

// The descriptors open now.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    if (n > 0) --n;  // the listing's own
  }
  return n;
}

// A TLS connection until its handshake is through: it holds a descriptor and counts against the
// limits as a connection that has not logged in does.
struct TlsHandshake {
  TlsHandshake(asio::io_context& io, tcp::socket socket, asio::ssl::context& tls, std::string from)
      : stream(std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls)),
        address(std::move(from)),
        key(AddressKey(address)),
        deadline(io),
        firstBytes(io) {}
  std::shared_ptr<asio::ssl::stream<tcp::socket>> stream;
  std::string address;
  std::string key;
  Clock::time_point acceptedAt = Clock::now();
  bool heard = false;
  bool onProbation = false;
  asio::steady_timer deadline;
  asio::steady_timer firstBytes;

  // Whether the client has sent anything yet, bytes not read so far included.
  bool Heard() {
    asio::error_code ec;
    if (!heard && stream->next_layer().available(ec) > 0) heard = true;
    return heard;
  }
};

// Where a chat connection counts.
struct Seat {
  std::string key;  // its address's, for the per-address limits
  bool onProbation = false;
  bool askedBefore = false;  // a password check was asked for it
};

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
        checkSweep_(io),
        rooms_(io.get_executor()),
        storeWorker_(store, io.get_executor(), StoreWorkerLimits{options.storeQueue}),
        handlers_(
            storeWorker_, rooms_, {options.minVersion, options.newest},
            [this](const std::string& hash, const std::string& password,
                   std::function<void(PasswordOutcome)> done) {
              CheckPassword(hash, password, std::move(done));
            },
            LoginThrottle::Settings{options.throttleAfter, options.throttleMax}) {
    handlers_.LimitRooms(options.roomLimits);
    handlers_.RefreshRooms();
  }

  ~ChatServer() {
    if (http_) http_->Stop();
    verifier_.join();
    if (spare_ >= 0) ::close(spare_);
  }

  bool StartHttp() {
    if (!options_.http) return true;
    http_ = std::make_unique<HttpFront>(
        io_, options_.httpOptions,
        [this](std::string password, std::function<void(HttpFront::Hashed)> done) {
          HashForSignUp(std::move(password), std::move(done));
        },
        [this](MemberRecord member, std::function<void(HttpFront::Added)> done) {
          using Added = HttpFront::Added;
          storeWorker_.Run<Added>(
              [member = std::move(member)](Store& store) -> std::optional<Added> {
                if (store.FindMember(member.code)) return Added::Taken;
                if (!store.lookupFailed() && store.AddMember(member)) return Added::Yes;
                LogLine(LogLevel::Error, "sign-up of %s: %s", member.code.c_str(),
                        store.error().c_str());
                return Added::Failed;
              },
              [done = std::move(done)](std::optional<Added> added) {
                done(added.value_or(Added::Failed));  // the database did not answer in time
              });
        });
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
    FitToDescriptors();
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
    // A password check asked for meanwhile is this connection's.
    loggingIn_ = connection;
    handlers_.Handle(connection, message);
    loggingIn_ = nullptr;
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
        AcceptFailed(acceptor_, ec, [this] { Accept(); });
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
    ++awaitingProxyLine_;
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
              --awaitingProxyLine_;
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
            --awaitingProxyLine_;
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

  // The handshake comes first, within the login deadline; meanwhile the connection counts against
  // the limits as one that has not logged in.
  void AcceptTls() {
    tlsAcceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping_) return;
        AcceptFailed(tlsAcceptor_, ec, [this] { AcceptTls(); });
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
    auto h = std::make_shared<TlsHandshake>(io_, std::move(socket), tls_, address);
    asio::error_code ec;
    bool probation = false;
    if (const char* refusal = MakeRoomFor(h->key, h->Heard(), probation)) {
      LogLine(LogLevel::Warn, "TLS connection from %s refused: %s", address.c_str(), refusal);
      h->stream->next_layer().close(ec);
      return;
    }
    h->onProbation = probation;
    LogLine(LogLevel::Debug, "TLS connection from %s%s", address.c_str(),
            h->heard    ? ""
            : probation ? ", silent, on probation"
                        : ", silent");
    handshakes_.insert(h);
    h->deadline.expires_after(options_.loginDeadline);
    h->deadline.async_wait([this, h](const asio::error_code& e) {
      if (!e) DropHandshake(h, "no handshake within the login deadline");
    });
    if (probation) WatchFirstBytes(h);
    AwaitFirstBytes(h);
  }

  // The handshake begins once the client has sent something: a silent socket is told apart
  // from one that talks.
  void AwaitFirstBytes(const std::shared_ptr<TlsHandshake>& h) {
    h->stream->next_layer().async_wait(
        tcp::socket::wait_read, [this, h](const asio::error_code& e) {
          if (e || !handshakes_.count(h)) return;
          if (!h->Heard()) {
            // Readable with nothing to read: the client has gone, or the wake-up was spurious.
            auto& socket = h->stream->next_layer();
            char byte = 0;
            asio::error_code ec;
            socket.non_blocking(true, ec);
            socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again)
              return AwaitFirstBytes(h);
            if (ec) return DropHandshake(h, "gone before its handshake");
            h->heard = true;
          }
          h->stream->async_handshake(
              asio::ssl::stream_base::server, [this, h](const asio::error_code& e) {
                if (!handshakes_.erase(h)) return;  // dropped meanwhile
                h->deadline.cancel();
                h->firstBytes.cancel();
                if (e) {
                  LogLine(LogLevel::Info, "TLS connection from %s closed: handshake failed: %s",
                          h->address.c_str(), e.message().c_str());
                  return;
                }
                if (stopping_) return;
                Admit(std::make_unique<TlsStream>(h->stream), h->address, /*counted=*/true);
              });
        });
  }

  void WatchFirstBytes(const std::shared_ptr<TlsHandshake>& h) {
    h->firstBytes.expires_after(kFirstBytesWithin);
    h->firstBytes.async_wait([this, h](const asio::error_code& e) {
      if (e || h->Heard()) return;
      DropHandshake(h,
                    "nothing sent while its address held its share of "
                    "silent connections");
    });
  }

  void DropHandshake(const std::shared_ptr<TlsHandshake>& h, const char* why) {
    if (!handshakes_.erase(h)) return;
    LogLine(LogLevel::Info, "TLS connection from %s closed: %s", h->address.c_str(), why);
    asio::error_code ignored;
    h->deadline.cancel();
    h->firstBytes.cancel();
    h->stream->next_layer().close(ignored);
  }

  // `address`: the client's, when a proxy named it. `counted`: the limits took it in already (as a
  // handshake).
  void Admit(std::unique_ptr<ByteStream> stream, const std::string& address = {},
             bool counted = false) {
    auto connection = std::make_shared<Connection>(
        std::move(stream), *this, ConnectionLimits{options_.maxMessage, options_.maxBacklog},
        address);
    Seat seat{AddressKey(connection->address())};
    if (counted) {
      connection->MarkHeard();
    } else if (const char* refusal = MakeRoomFor(seat.key, connection->heard(), seat.onProbation)) {
      LogLine(LogLevel::Warn, "connection from %s refused: %s", connection->address().c_str(),
              refusal);
      connection->Close();
      return;
    }
    LogLine(LogLevel::Debug, "connection from %s", connection->address().c_str());
    const bool probation = seat.onProbation;
    connections_.emplace(connection, std::move(seat));
    connection->Start();
    connection->CloseUnlessSignedInWithin(options_.loginDeadline);
    if (probation) {
      auto timer = std::make_shared<asio::steady_timer>(io_, kFirstBytesWithin);
      std::weak_ptr<Connection> weak = connection;
      timer->async_wait([this, timer, weak](const asio::error_code& e) {
        auto c = weak.lock();
        if (e || !c || c->closed()) return;
        if (!c->heard())
          c->CloseFor(
              "nothing sent while its address held its share of silent "
              "connections");
        else if (auto it = connections_.find(c); it != connections_.end())
          it->second.onProbation = false;
      });
    }
  }

  // Why a newcomer from the address (`key`) cannot be taken; null when it can, after making room if
  // one must go. Connections that have sent nothing are bounded per address (a newcomer beyond that
  // share gets a moment for its first bytes, within a second share); connections not logged in,
  // however they talk, never hold the share kept for members who have, nor more than the total. At
  // a limit, the oldest stranger of the address that holds the most strangers makes way; a
  // connection whose login is being checked never.
  const char* MakeRoomFor(const std::string& key, bool heard, bool& probation) {
    probation = false;
    if (!heard) {
      std::size_t settled = 0, onProbation = 0;
      for (const auto& [c, seat] : connections_)
        if (seat.key == key && !c->signedIn && !c->closed() && !c->heardSoFar())
          ++(seat.onProbation ? onProbation : settled);
      for (const auto& h : handshakes_)
        if (h->key == key && !h->heard) ++(h->onProbation ? onProbation : settled);
      if (settled >= options_.maxUnauthenticatedPerAddress) {
        if (onProbation >= options_.maxUnauthenticatedPerAddress)
          return "too many connections from this address that have sent "
                 "nothing";
        probation = true;
      }
    }
    if (Held() >= limit_) {
      if (!Evict("to make room at the connection limit")) return "the connection limit is reached";
    } else if (Strangers() >= limit_ - reserve_) {
      if (!Evict("to keep the members' share free"))
        return "the connections not logged in hold their whole share";
    }
    return nullptr;
  }

  // Sockets held for the chat, and those of them not logged in.
  std::size_t Held() const { return connections_.size() + handshakes_.size() + awaitingProxyLine_; }
  std::size_t Strangers() const {
    std::size_t n = handshakes_.size() + awaitingProxyLine_;
    for (const auto& [c, seat] : connections_) n += c->signedIn ? 0 : 1;
    return n;
  }

  static bool Evictable(const Connection& c) {
    return !c.signedIn && !c.checkingLogin && !c.closed();
  }

  // Closes the oldest connection not logged in, and not waiting for its password check, of the
  // address that holds the most such; false when there is none.
  bool Evict(const char* why) {
    std::unordered_map<std::string, std::size_t> perKey;
    for (const auto& [c, seat] : connections_)
      if (Evictable(*c)) ++perKey[seat.key];
    for (const auto& h : handshakes_) ++perKey[h->key];
    if (perKey.empty()) return false;
    const auto busiest =
        std::max_element(perKey.begin(), perKey.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::string& key = busiest->first;
    std::shared_ptr<Connection> oldest;
    std::shared_ptr<TlsHandshake> oldestHandshake;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [c, seat] : connections_)
      if (seat.key == key && Evictable(*c) && c->acceptedAt() < since) {
        since = c->acceptedAt();
        oldest = c;
      }
    for (const auto& h : handshakes_)
      if (h->key == key && h->acceptedAt < since) {
        since = h->acceptedAt;
        oldestHandshake = h;
        oldest = nullptr;
      }
    const std::string reason = std::string("the oldest not logged in, ") + why + " (" + key +
                               " holds " + std::to_string(busiest->second) + ")";
    if (oldest)
      oldest->CloseFor(reason);
    else
      DropHandshake(oldestHandshake, reason.c_str());
    return true;
  }

  // Bounds the connections so that a reserve of descriptors stays free beside them (Serve raised
  // the limit first), and keeps the spare one for turning a connection away.
  void FitToDescriptors() {
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    limit_ = options_.maxConnections;
    reserve_ = std::min(options_.reserveForMembers, options_.maxConnections - 1);
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
    const std::size_t used = OpenDescriptors() + kSpareDescriptors;
    const std::size_t budget = r.rlim_cur > used ? static_cast<std::size_t>(r.rlim_cur) - used : 1;
    if (budget >= limit_) return;
    // The members' share shrinks in proportion.
    reserve_ = std::min(reserve_ * budget / limit_, budget - 1);
    limit_ = budget;
    LogLine(LogLevel::Warn,
            "only %llu descriptors: at most %zu connections, %zu of them kept "
            "for members "
            "(raise LimitNOFILE for --max-connections %zu)",
            static_cast<unsigned long long>(r.rlim_cur), limit_, reserve_, options_.maxConnections);
  }

  // Out of descriptors (the web front's or the bus's may hold them): a stranger makes way, or else
  // the connection waiting first is taken with the spare descriptor and closed, so accepting goes
  // on without spinning. Reported now and then, not for every connection.
  void AcceptFailed(tcp::acceptor& acceptor, const asio::error_code& ec,
                    std::function<void()> again) {
    const bool short_ = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                        ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    if (short_ && (Evict("to free a descriptor") || TurnAwayOne(acceptor))) {
      ++turnedAway_;
      ReportShortage(ec);
      asio::post(io_, std::move(again));
      return;
    }
    ReportShortage(ec);
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
    timer->async_wait([timer, again = std::move(again)](const asio::error_code&) { again(); });
  }

  bool TurnAwayOne(tcp::acceptor& acceptor) {
    if (spare_ < 0) return false;
    pollfd p{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    ::close(spare_);
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
  }

  void ReportShortage(const asio::error_code& ec) {
    ++shortages_;
    const auto now = Clock::now();
    if (now - lastShortageReport_ < kShortageReportEvery) return;
    lastShortageReport_ = now;
    LogLine(LogLevel::Warn,
            "cannot accept a connection: %s (%zu times since the last report, "
            "%zu made room or "
            "were turned away)",
            ec.message().c_str(), shortages_, turnedAway_);
    shortages_ = 0;
    turnedAway_ = 0;
  }

  // Password checks run on the pool, as many at once as it has threads, so that a login does not
  // hold up everyone else; the outcome comes back to the server's thread. The rest wait, in a queue
  // per address taken in turns: a crowd behind one address waits its turn without holding up
  // another address's member. A check that could not begin while its client still waits is answered
  // busy instead.
  void CheckPassword(const std::string& hash, const std::string& password,
                     std::function<void(PasswordOutcome)> done) {
    if (password.size() > kLongestPassword) {
      done(PasswordOutcome{PasswordOutcome::Bad, {}});
      return;
    }
    std::shared_ptr<Connection> who = loggingIn_;
    std::string key;
    // A client sends its first "LI" as it connects: a busy server may read it late.
    auto asked = Clock::now();
    if (who)
      if (auto it = connections_.find(who); it != connections_.end()) {
        key = it->second.key;
        if (!std::exchange(it->second.askedBefore, true))
          asked = std::max(who->acceptedAt(), asked - kReadLateAtMost);
      }
    // Checks begin in turns, as many at once as the pool has threads: one that would begin
    // too late for its client is answered at once.
    const auto startsIn = averageCheck_ * static_cast<long>(checksWaiting_ / Workers());
    auto& queue = checks_[key];
    if (checksWaiting_ + checksRunning_ >= options_.passwordQueue ||
        queue.size() >= options_.loginQueuePerAddress ||
        Clock::now() + startsIn > asked + StartWithin()) {
      if (queue.empty()) checks_.erase(key);
      done(PasswordOutcome{PasswordOutcome::Busy, {}});
      return;
    }
    if (who) who->checkingLogin = true;
    if (queue.empty()) turns_.push_back(key);
    queue.push_back(WaitingCheck{hash, password,
                                 [who, done = std::move(done)](const PasswordOutcome& outcome) {
                                   if (who) who->checkingLogin = false;
                                   done(outcome);
                                 },
                                 who, asked});
    ++checksWaiting_;
    RunChecks();
    SweepChecks();
  }

  // How long after its "LI" a check may begin, so that its answer still comes in time.
  Clock::duration StartWithin() const {
    return std::max<Clock::duration>(kAnswerWithin - averageCheck_ * 2, kAnswerWithin / 2);
  }

  void RunChecks() {
    while (checksRunning_ < Workers() && !turns_.empty()) {
      const std::string key = turns_.front();
      turns_.pop_front();
      auto found = checks_.find(key);
      if (found == checks_.end()) continue;
      WaitingCheck check = std::move(found->second.front());
      found->second.pop_front();
      --checksWaiting_;
      if (found->second.empty())
        checks_.erase(found);
      else
        turns_.push_back(key);
      if (check.who && check.who->closed()) {
        check.done(PasswordOutcome{PasswordOutcome::Busy, {}});  // no one to tell
        continue;
      }
      if (Clock::now() - check.asked > StartWithin()) {
        check.done(PasswordOutcome{PasswordOutcome::Busy, {}});
        continue;
      }
      ++checksRunning_;
      asio::post(verifier_, [this, check = std::move(check)]() mutable {
        const auto began = Clock::now();
        PasswordVerdict verdict = ::CheckPassword(check.hash, check.password);
        const auto took = Clock::now() - began;
        asio::post(io_, [this, verdict = std::move(verdict), done = std::move(check.done), took] {
          --checksRunning_;
          averageCheck_ = (averageCheck_ * 7 + took) / 8;
          done(PasswordOutcome{verdict.good ? PasswordOutcome::Good : PasswordOutcome::Bad,
                               verdict.newHash});
          RunChecks();
        });
      });
    }
  }

  // Answers the checks that waited too long to begin, while any wait.
  void SweepChecks() {
    if (sweeping_ || checksWaiting_ == 0) return;
    sweeping_ = true;
    checkSweep_.expires_after(kCheckSweep);
    checkSweep_.async_wait([this](const asio::error_code& e) {
      sweeping_ = false;
      if (e) return;
      const auto late = Clock::now() - StartWithin();
      std::vector<std::function<void(PasswordOutcome)>> busy;
      for (auto it = checks_.begin(); it != checks_.end();) {
        auto& queue = it->second;
        while (!queue.empty() && queue.front().asked < late) {
          busy.push_back(std::move(queue.front().done));
          queue.pop_front();
          --checksWaiting_;
        }
        if (queue.empty()) {
          std::erase(turns_, it->first);
          it = checks_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& done : busy) done(PasswordOutcome{PasswordOutcome::Busy, {}});
      SweepChecks();
    });
  }

  // A new member's password is hashed on the same pool, in the same queue, as the logins'
  // checks; the hash comes back to this thread.
  void HashForSignUp(std::string password, std::function<void(HttpFront::Hashed)> done) {
    if (checksWaiting_ + checksRunning_ >= options_.passwordQueue) {
      asio::post(io_, [done = std::move(done)] { done(HttpFront::Hashed{true, {}}); });
      return;
    }
    // It holds a pool thread as a login's check does, so logins queue behind it fairly.
    ++checksRunning_;
    asio::post(verifier_, [this, password = std::move(password), done = std::move(done)]() mutable {
      std::string hash = HashPassword(password);
      sodium_memzero(password.data(), password.size());
      asio::post(io_, [this, hash = std::move(hash), done = std::move(done)] {
        --checksRunning_;
        done(HttpFront::Hashed{false, hash});
        RunChecks();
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
    checkSweep_.cancel();
    for (const auto& h :
         std::vector<std::shared_ptr<TlsHandshake>>(handshakes_.begin(), handshakes_.end()))
      DropHandshake(h, "the server is stopping");
    const OutboundRecord bye = MakeRecord({"DI"});
    std::vector<std::shared_ptr<Connection>> all;
    for (const auto& [c, seat] : connections_) all.push_back(c);
    for (const auto& c : all) {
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
  asio::steady_timer checkSweep_;
  std::unordered_map<std::shared_ptr<Connection>, Seat> connections_;
  std::unordered_set<std::shared_ptr<TlsHandshake>> handshakes_;
  std::size_t awaitingProxyLine_ = 0;
  // The connections held at most, and of them kept for members: the options' unless the descriptors
  // allow fewer.
  std::size_t limit_ = 1;
  std::size_t reserve_ = 0;
  int spare_ = -1;  // a descriptor held back for turning a connection away when
                    // none is left
  std::size_t shortages_ = 0, turnedAway_ = 0;
  Clock::time_point lastShortageReport_{};
  Rooms rooms_;
  // Every call on the database from the chat goes through here, off this thread.
  StoreWorker storeWorker_;
  MessageHandlers handlers_;
  std::unique_ptr<Cluster> cluster_;
  asio::thread_pool verifier_{Workers()};
  std::unique_ptr<HttpFront> http_;
  struct WaitingCheck {
    std::string hash, password;
    std::function<void(PasswordOutcome)> done;
    std::shared_ptr<Connection> who;  // null for a check no client waits on
    Clock::time_point asked;
  };
  std::shared_ptr<Connection> loggingIn_;  // whose message is being handled
  std::unordered_map<std::string, std::deque<WaitingCheck>> checks_;  // per address key
  std::deque<std::string> turns_;  // the addresses with checks waiting, in their turn
  std::size_t checksWaiting_ = 0, checksRunning_ = 0;
  bool sweeping_ = false;
  Clock::duration averageCheck_ = std::chrono::milliseconds(12);
  bool stopping_ = false;
};

}  // namespace

namespace {

// A service manager starts us with a low soft limit and a higher hard one; the soft one bounds how
// many clients can be held, so take all that is allowed.
void RaiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max) return;
  const rlim_t was = r.rlim_cur;
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) == 0) return;
  r.rlim_cur = 1u << 20;  // an unlimited hard limit: the kernel's usual ceiling
  if (r.rlim_cur > was && ::setrlimit(RLIMIT_NOFILE, &r) == 0) return;
  std::fprintf(stderr, "natterly-server: cannot raise the descriptor limit from %llu\n",
               static_cast<unsigned long long>(was));
}

}  // namespace

int Serve(const ServeOptions& options) {
  SetLogLevel(options.logLevel);
  RaiseDescriptorLimit();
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
    if (!server.Listen() || !server.JoinCluster() || !server.StartHttp()) return 1;
    io.run();
  }
  store.reset();
  std::fprintf(stderr, "natterly-server: stopped, database closed\n");
  return 0;
}
