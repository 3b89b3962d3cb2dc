/*
 * Runs the chat's network side: the plain and TLS listeners hand sockets to Admit or Handshake,
 * and each asks MakeRoomFor whether a newcomer fits the connection limits, perhaps evicting an
 * occupant or putting a silent socket on probation. TLS sockets wait in handshakes_ until they
 * send bytes and finish the handshake, then are admitted as already counted; connections_ maps
 * each admitted connection to its seat. Messages go to the handlers with loggingIn_ set, so
 * password checks reach the pool tagged with their connection and address. Shutdown stops the
 * listeners and the pool, says goodbye to each connection and calls back once the last one closes.
 */
#include "server/chat_server.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "protocol/disconnect.h"
#include "server/base/log.h"
#include "server/wire/address_key.h"

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Descriptors kept free beside the connections: the database and its journal, the bus, the web
// front's listener, certificates read again, and one spare for turning a connection away when all
// others are taken.
constexpr std::size_t kSpareDescriptors = 32;
// A connection that has sent nothing, beyond its address's share of such, has this long for its
// first bytes: clients send theirs at once, so a crowd behind one address gets in while silent
// sockets cannot pile up.
constexpr auto kFirstBytesWithin = std::chrono::seconds(1);
// A client sends its first "LI" as it connects: a busy server may read it late.
constexpr auto kReadLateAtMost = std::chrono::milliseconds(500);
// The reason given, for plain and TLS alike, when a socket on probation stays silent past
// kFirstBytesWithin.
constexpr const char* kSilentTooLong =
    "nothing sent while its address held its share of silent connections";

// The descriptors open now.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  // Without /proc the count is 0, and the budget is figured from the spare descriptors alone.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    // Example: with descriptors 0, 1 and 2 open, four entries are read, one of them opendir's own,
    // and 3 is returned.
    if (n > 0) --n;  // the listing's own
  }
  return n;
}

}  // namespace

// A TLS connection until its handshake is through: it holds a descriptor and counts against the
// limits as a connection that has not logged in does.
struct ChatServer::TlsHandshake {
  TlsHandshake(asio::io_context& io, tcp::socket socket, asio::ssl::context& tls, std::string from)
      : stream(std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), tls)),
        address(std::move(from)),
        key(AddressKey(address)),
        deadline(io),
        firstBytes(io) {}
  // Shared, as the TlsStream made at admission takes over the same stream once the handshake is
  // through.
  std::shared_ptr<asio::ssl::stream<tcp::socket>> stream;
  std::string address;
  std::string key;
  Clock::time_point acceptedAt = Clock::now();
  // Latched: once bytes were seen the client stays heard, even after the TLS layer has read them.
  bool heard = false;
  bool onProbation = false;
  asio::steady_timer deadline;
  asio::steady_timer firstBytes;

  // Whether the client has sent anything yet, bytes not read so far included.
  bool Heard() {
    asio::error_code ec;
    // available() counts bytes waiting in the socket without reading them, so the handshake's own
    // reads are not disturbed.
    if (!heard && stream->next_layer().available(ec) > 0) heard = true;
    return heard;
  }
};

ChatServer::ChatServer(asio::io_context& io, Store& store, const ServeOptions& options,
                       std::string busCredentials)
    : io_(io),
      options_(options),
      busCredentials_(std::move(busCredentials)),
      shortage_(io, [this](const char* why) { return EvictOne(why); }),
      plain_(io, {options.trustedProxies, options.loginDeadline}, shortage_,
             [this](tcp::socket socket, const std::string& address) {
               // A plain connection is checked against the limits in Admit itself, so counted is
               // false.
               Admit(std::make_unique<PlainStream>(std::move(socket)), address, false);
             }),
      tls_(io, {options.trustedProxies, options.loginDeadline}, shortage_,
           [this](tcp::socket socket, const std::string& address) {
             Handshake(std::move(socket), address);
           }),
      tlsContext_(asio::ssl::context::tls_server),
      rooms_(io.get_executor()),
      storeWorker_(store, io.get_executor(), StoreWorkerLimits{options.storeQueue}),
      handlers_(
          storeWorker_, rooms_, {options.minVersion, options.newest},
          [this](const std::string& hash, const std::string& password,
                 std::function<void(PasswordOutcome)> done) {
            // Goes through CheckPassword rather than straight to the pool, so the check is tagged
            // with the connection whose message asked for it.
            CheckPassword(hash, password, std::move(done));
          },
          LoginThrottle::Settings{options.throttleAfter, options.throttleMax}),
      passwords_(io, PasswordPoolLimits{options.passwordQueue, options.loginQueuePerAddress}) {
  handlers_.LimitRooms(options.roomLimits);
  handlers_.RefreshRooms();
}

ChatServer::~ChatServer() {
  if (http_) http_->Stop();
}

Result<void> ChatServer::StartHttp() {
  if (!options_.http) return Done();
  http_ = std::make_unique<HttpFront>(
      io_, HttpFrontOptions(options_),
      [this](std::string password, std::function<void(HttpFront::Hashed)> done) {
        passwords_.Hash(
            std::move(password), [done = std::move(done)](std::optional<std::string> hash) {
              // A password the pool refuses because too many wait becomes the Hashed answer with
              // true and no hash.
              done(hash ? HttpFront::Hashed{false, std::move(*hash)} : HttpFront::Hashed{true, {}});
            });
      },
      [this](MemberRecord member, std::function<void(HttpFront::Added)> done) {
        using Added = HttpFront::Added;
        storeWorker_.Run<Added>(
            [member = std::move(member)](Store& store) -> std::optional<Added> {
              auto found = store.FindMember(member.code);
              // A member already stored under the code is Taken; a failed lookup is passed on as
              // the error and logged and answered Failed, as a failed insert is.
              if (found && *found) return Added::Taken;
              Result<void> added = found ? store.AddMember(member) : Fail(found.error());
              if (added) return Added::Yes;
              LogLine(LogLevel::Error, "sign-up of %s: %s", member.code.c_str(),
                      added.error().c_str());
              return Added::Failed;
            },
            [done = std::move(done)](std::optional<Added> added) {
              done(added.value_or(Added::Failed));  // the database did not answer in time
            });
      });
  return http_->Start();
}

Result<void> ChatServer::Listen() {
  asio::error_code ec;
  const auto address = asio::ip::make_address(options_.bind, ec);
  if (ec) return Fail(options_.bind + " is not an address to bind: " + ec.message());
  if ((ec = plain_.Listen(tcp::endpoint(address, options_.port))))
    return Fail("cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                ": " + ec.message());
  std::fprintf(stderr, "natterly-server: listening on %s port %u\n", options_.bind.c_str(),
               plain_.port());
  if (!options_.tlsCert.empty())
    if (auto tls = ListenForTls(address); !tls) return tls;
  // Run after both listeners have opened, so their descriptors are among those counted; plain
  // accepting starts only once the limits are fitted.
  FitToDescriptors();
  plain_.Start();
  return Done();
}

Result<void> ChatServer::JoinCluster() {
  if (options_.bus.empty()) return Done();
  ClusterOptions cluster{options_.bus, busCredentials_, options_.node};
  if (cluster.node.empty()) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // A node's name is one token of the bus's subjects: a dotted host name is not.
    cluster.node = std::string(host) + ":" + std::to_string(plain_.port());
    // Example: a host a.b on port 5000 becomes a-b:5000.
    std::replace(cluster.node.begin(), cluster.node.end(), '.', '-');
  }
  cluster_ = std::make_unique<Cluster>(io_, rooms_, handlers_, std::move(cluster));
  return cluster_->Start();
}

Result<void> ChatServer::ListenForTls(const asio::ip::address& address) {
  asio::error_code ec;
  // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are refused; the certificate file may hold a chain, and the
  // key must be PEM.
  tlsContext_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1);
  tlsContext_.use_certificate_chain_file(options_.tlsCert, ec);
  if (ec) return Fail("cannot use the certificate " + options_.tlsCert + ": " + ec.message());
  tlsContext_.use_private_key_file(options_.tlsKey, asio::ssl::context::pem, ec);
  if (ec) return Fail("cannot use the key " + options_.tlsKey + ": " + ec.message());
  if ((ec = tls_.Listen(tcp::endpoint(address, options_.tlsPort))))
    return Fail("cannot listen for TLS on " + options_.bind + " port " +
                std::to_string(options_.tlsPort) + ": " + ec.message());
  std::fprintf(stderr, "natterly-server: listening for TLS on %s port %u\n", options_.bind.c_str(),
               tls_.port());
  tls_.Start();
  return Done();
}

void ChatServer::OnMessage(const std::shared_ptr<Connection>& connection, const ComType& message) {
  // A password check asked for meanwhile is this connection's.
  loggingIn_ = connection;
  handlers_.Handle(connection, message);
  // Cleared at once, so a check asked at any other time finds no connection and is queued with an
  // empty address key and the current time.
  loggingIn_ = nullptr;
}

void ChatServer::OnClosed(const std::shared_ptr<Connection>& connection) {
  // A connection not in the map, never admitted or already handled, is ignored, so a second close
  // does nothing.
  if (!connections_.erase(connection)) return;
  LogLine(LogLevel::Debug, "connection from %s ended", connection->address().c_str());
  rooms_.SignOut(*connection);
  // exchange clears stopped_ before calling it, so the shutdown callback runs once.
  if (stopping_ && connections_.empty() && stopped_) std::exchange(stopped_, nullptr)();
}

// The handshake comes first, within the login deadline; meanwhile the connection counts against
// the limits as one that has not logged in.
void ChatServer::Handshake(tcp::socket socket, const std::string& address) {
  if (stopping_) return;
  auto h = std::make_shared<TlsHandshake>(io_, std::move(socket), tlsContext_, address);
  asio::error_code ec;
  bool probation = false;
  // Asked before the handshake: the socket already holds a descriptor, so it counts like any
  // connection that has not logged in.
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
  // Only a probationer gets the one-second watch; the others have the login deadline alone.
  if (probation) WatchFirstBytes(h);
  AwaitFirstBytes(h);
}

// The handshake begins once the client has sent something: a silent socket is told apart
// from one that talks.
void ChatServer::AwaitFirstBytes(const std::shared_ptr<TlsHandshake>& h) {
  h->stream->next_layer().async_wait(tcp::socket::wait_read, [this, h](const asio::error_code& e) {
    // A handshake dropped meanwhile, by its deadline, its probation or shutdown, is no longer in
    // handshakes_.
    if (e || !handshakes_.count(h)) return;
    if (!h->Heard()) {
      // Readable with nothing to read: the client has gone, or the wake-up was spurious.
      auto& socket = h->stream->next_layer();
      char byte = 0;
      asio::error_code ec;
      socket.non_blocking(true, ec);
      // A one-byte peek leaves the byte for the TLS layer; would-block means no data after all,
      // and any error, end of stream included, means the client went.
      socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return AwaitFirstBytes(h);
      if (ec) return DropHandshake(h, "gone before its handshake");
      h->heard = true;
    }
    h->stream->async_handshake(
        asio::ssl::stream_base::server, [this, h](const asio::error_code& e) {
          if (!handshakes_.erase(h)) return;  // dropped meanwhile
          // Both timers are cancelled, so their handlers see an error and leave this connection
          // alone.
          h->deadline.cancel();
          h->firstBytes.cancel();
          if (e) {
            LogLine(LogLevel::Info, "TLS connection from %s closed: handshake failed: %s",
                    h->address.c_str(), e.message().c_str());
            return;
          }
          if (stopping_) return;
          // counted is true: MakeRoomFor already took this client in when its socket was accepted.
          Admit(std::make_unique<TlsStream>(h->stream), h->address, /*counted=*/true);
        });
  });
}

void ChatServer::WatchFirstBytes(const std::shared_ptr<TlsHandshake>& h) {
  h->firstBytes.expires_after(kFirstBytesWithin);
  h->firstBytes.async_wait([this, h](const asio::error_code& e) {
    // A cancelled timer, or a client that spoke in time, ends the watch.
    if (e || h->Heard()) return;
    DropHandshake(h, kSilentTooLong);
  });
}

void ChatServer::DropHandshake(const std::shared_ptr<TlsHandshake>& h, const std::string& why) {
  // Erasing first makes a second drop, and the handshake's completion handler, find nothing to do.
  if (!handshakes_.erase(h)) return;
  LogLine(LogLevel::Info, "TLS connection from %s closed: %s", h->address.c_str(), why.c_str());
  asio::error_code ignored;
  h->deadline.cancel();
  h->firstBytes.cancel();
  h->stream->next_layer().close(ignored);
}

void ChatServer::Admit(std::unique_ptr<ByteStream> stream, const std::string& address,
                       bool counted) {
  if (stopping_) return;
  auto connection = std::make_shared<Connection>(
      std::move(stream), *this, ConnectionLimits{options_.maxMessage, options_.maxBacklog},
      address);
  // The seat is keyed by the connection's address key, the unit the per-address limits count.
  Seat seat{AddressKey(connection->address())};
  if (counted) {
    // A TLS connection was admitted as a handshake and its client has sent bytes, so it is marked
    // heard and skips the check.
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
    // The handler captures the timer, keeping it alive, and the connection only weakly; after
    // kFirstBytesWithin a silent connection is closed and one that spoke loses its probation.
    auto timer = std::make_shared<asio::steady_timer>(io_, kFirstBytesWithin);
    std::weak_ptr<Connection> weak = connection;
    timer->async_wait([this, timer, weak](const asio::error_code& e) {
      auto c = weak.lock();
      if (e || !c || c->closed()) return;
      if (!c->heard())
        c->CloseFor(kSilentTooLong);
      else if (auto it = connections_.find(c); it != connections_.end())
        it->second.onProbation = false;
    });
  }
}

const std::vector<Occupant>& ChatServer::Occupants() {
  // Rebuilt on every call. occupantConnections_ and occupantHandshakes_ are filled in step with
  // it, connections first, so an occupant's index leads back to its owner until the next call.
  occupants_.clear();
  occupantConnections_.clear();
  occupantHandshakes_.clear();
  for (const auto& [c, seat] : connections_) {
    occupants_.push_back(Occupant{seat.key, c->acceptedAt(), c->heardSoFar(), seat.onProbation,
                                  c->signedIn, c->checkingLogin, c->closed()});
    occupantConnections_.push_back(c);
  }
  for (const auto& h : handshakes_) {
    occupants_.push_back(Occupant{h->key, h->acceptedAt, h->heard, h->onProbation});
    occupantHandshakes_.push_back(h);
  }
  return occupants_;
}

const char* ChatServer::MakeRoomFor(const std::string& key, bool heard, bool& probation) {
  const Admission admission =
      DecideAdmission(Occupants(), plain_.awaitingProxyLine() + tls_.awaitingProxyLine(), limits_,
                      Newcomer{key, heard});
  probation = admission.verdict == Admission::Verdict::Probation;
  // An eviction the decision chose is carried out whatever the verdict.
  if (admission.evict) Evict(*admission.evict);
  return admission.verdict == Admission::Verdict::Refuse ? admission.refusal : nullptr;
}

void ChatServer::Evict(const Eviction& eviction) {
  const std::size_t n = occupantConnections_.size();
  // Indexes below the number of connections name a connection, the rest a handshake. Example: with
  // 3 connections and 2 handshakes, who 4 is occupantHandshakes_[1].
  if (eviction.who < n)
    occupantConnections_[eviction.who]->CloseFor(eviction.reason);
  else
    DropHandshake(occupantHandshakes_[eviction.who - n], eviction.reason);
}

bool ChatServer::EvictOne(const char* why) {
  auto eviction = ChooseEviction(Occupants(), why);
  if (eviction) Evict(*eviction);
  return eviction.has_value();
}

// Bounds the connections so that a reserve of descriptors stays free beside them (the process
// raised the limit first).
void ChatServer::FitToDescriptors() {
  limits_.silentPerAddress = options_.maxUnauthenticatedPerAddress;
  limits_.connections = options_.maxConnections;
  // Capped one below the connection limit, so the reserve never takes every seat.
  limits_.reserveForMembers = std::min(ReserveForMembers(options_), options_.maxConnections - 1);
  rlimit r{};
  // When the limit cannot be read or is unlimited, the configured limits stand.
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
  const std::size_t used = OpenDescriptors() + kSpareDescriptors;
  // Example: a limit of 1024 with 40 open gives 1024 - 72 = 952 connections; when the descriptors
  // used reach the limit, 1 is still allowed.
  const std::size_t budget = r.rlim_cur > used ? static_cast<std::size_t>(r.rlim_cur) - used : 1;
  if (budget >= limits_.connections) return;
  limits_ = FitToBudget(limits_, budget);
  LogLine(LogLevel::Warn,
          "only %llu descriptors: at most %zu connections, %zu of them kept "
          "for members "
          "(raise LimitNOFILE for --max-connections %zu)",
          static_cast<unsigned long long>(r.rlim_cur), limits_.connections,
          limits_.reserveForMembers, options_.maxConnections);
}

void ChatServer::CheckPassword(const std::string& hash, const std::string& password,
                               std::function<void(PasswordOutcome)> done) {
  std::shared_ptr<Connection> who = loggingIn_;
  std::string key;
  auto asked = Clock::now();
  if (who)
    if (auto it = connections_.find(who); it != connections_.end()) {
      key = it->second.key;
      // Only a seat's first check is backdated, by up to kReadLateAtMost but never before the
      // connection was accepted: accepted at 0 ms and asked at 2000 ms gives 1500 ms, asked at 300
      // ms gives 0. Later checks from the same seat use now.
      if (!std::exchange(it->second.askedBefore, true))
        asked = std::max(who->acceptedAt(), asked - kReadLateAtMost);
    }
  passwords_.Check(hash, password, who, key, asked, std::move(done));
}

void ChatServer::Shutdown(std::function<void()> stopped) {
  // A second call is ignored, and its callback is never run.
  if (stopping_) return;
  stopping_ = true;
  if (cluster_) cluster_->Leave();
  std::fprintf(stderr, "natterly-server: shutting down, %zu connections\n", connections_.size());
  plain_.Close();
  tls_.Close();
  passwords_.Stop();
  // Walked over a copy, since DropHandshake erases from handshakes_.
  for (const auto& h :
       std::vector<std::shared_ptr<TlsHandshake>>(handshakes_.begin(), handshakes_.end()))
    DropHandshake(h, "the server is stopping");
  const OutboundRecord bye = MakeRecord({"DI", kDisconnectShutdown});
  // Copied first, as closing a connection may reach OnClosed, which erases from connections_.
  std::vector<std::shared_ptr<Connection>> all;
  for (const auto& [c, seat] : connections_) all.push_back(c);
  for (const auto& c : all) {
    c->Send(bye);
    c->CloseAfterFlush();
  }
  // Checked after the loop: if every connection closed during it, OnClosed found no stopped_ to
  // call, so the callback runs here.
  if (connections_.empty())
    stopped();
  else
    stopped_ = std::move(stopped);
}
