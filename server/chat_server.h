#pragma once
// The chat server on one thread: its listeners (server/wire/acceptor.h), the TLS handshake, who is
// let in (server/wire/admission.h, carried out here), and the goodbye to every client. Connections
// are server/wire/connection.h, what each message does server/chat/handlers.h, who is in
// which room server/chat/rooms.h, password checks server/chat/password_pool.h. The process around
// it is server/serve.h.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/base/asio.h"
#include "server/base/result.h"
#include "server/chat/handlers.h"
#include "server/chat/password_pool.h"
#include "server/chat/rooms.h"
#include "server/cluster/cluster.h"
#include "server/serve_options.h"
#include "server/store/store.h"
#include "server/store/store_worker.h"
#include "server/web/http_front.h"
#include "server/wire/acceptor.h"
#include "server/wire/admission.h"
#include "server/wire/connection.h"

class ChatServer final : public ConnectionEvents {
 public:
  // `busCredentials`: what the options' file holds.
  ChatServer(asio::io_context& io, Store& store, const ServeOptions& options,
             std::string busCredentials = {});
  ~ChatServer();
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  // Each fails saying what it could not start; what started is said on standard error.
  Result<void> Listen();
  // With a bus, this server is one of several sharing the community.
  Result<void> JoinCluster();
  Result<void> StartHttp();

  // Stops taking connections and says goodbye to every client; `stopped` runs once the last
  // connection has ended (at once when there is none).
  void Shutdown(std::function<void()> stopped);

  void OnMessage(const std::shared_ptr<Connection>& connection, const ComType& message) override;
  void OnClosed(const std::shared_ptr<Connection>& connection) override;

 private:
  struct TlsHandshake;
  // Where a chat connection counts.
  struct Seat {
    std::string key;  // its address's, for the per-address limits
    bool onProbation = false;
    bool askedBefore = false;  // a password check was asked for it
  };

  Result<void> ListenForTls(const asio::ip::address& address);
  void Handshake(asio::ip::tcp::socket socket, const std::string& address);
  void AwaitFirstBytes(const std::shared_ptr<TlsHandshake>& h);
  void WatchFirstBytes(const std::shared_ptr<TlsHandshake>& h);
  void DropHandshake(const std::shared_ptr<TlsHandshake>& h, const std::string& why);
  // `counted`: the limits took it in already (as a handshake).
  void Admit(std::unique_ptr<ByteStream> stream, const std::string& address, bool counted);

  // The admission policy's view of what is held, connections first, then handshakes.
  const std::vector<Occupant>& Occupants();
  // Carries out the policy's answer for a newcomer from `key`: makes room if one must go, and
  // says why the newcomer cannot be taken (null when it can) and whether it is on probation.
  const char* MakeRoomFor(const std::string& key, bool heard, bool& probation);
  void Evict(const Eviction& eviction);
  bool EvictOne(const char* why);
  void FitToDescriptors();

  void CheckPassword(const std::string& hash, const std::string& password,
                     std::function<void(PasswordOutcome)> done);

  asio::io_context& io_;
  ServeOptions options_;
  std::string busCredentials_;
  DescriptorShortage shortage_;
  Acceptor plain_;
  Acceptor tls_;
  asio::ssl::context tlsContext_;
  std::unordered_map<std::shared_ptr<Connection>, Seat> connections_;
  std::unordered_set<std::shared_ptr<TlsHandshake>> handshakes_;
  AdmissionLimits limits_;  // the options', unless the descriptors allow fewer
  // Occupants() fills these anew for each decision; kept to spare the allocations.
  std::vector<Occupant> occupants_;
  std::vector<std::shared_ptr<Connection>> occupantConnections_;
  std::vector<std::shared_ptr<TlsHandshake>> occupantHandshakes_;
  Rooms rooms_;
  // Every call on the database from the chat goes through here, off this thread.
  StoreWorker storeWorker_;
  MessageHandlers handlers_;
  std::unique_ptr<Cluster> cluster_;
  std::unique_ptr<HttpFront> http_;
  PasswordPool passwords_;  // last, so that its threads are through before the rest goes
  std::shared_ptr<Connection> loggingIn_;  // whose message is being handled
  std::function<void()> stopped_;
  bool stopping_ = false;
};
