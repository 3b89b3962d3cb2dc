#pragma once
// The link to the message bus (NATS) that servers of one community share: publish a
// payload on a subject, and hear what the others publish. The NATS client runs threads of
// its own; everything it hears is handed to the server's executor, in the order heard, and
// nothing is handed on once the bus is closed. Our own publications are not echoed back.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/base/asio.h"
#include "server/base/result.h"

// The NATS client's own struct tags, declared here so that its header stays in bus.cpp.
// NOLINTBEGIN(bugprone-reserved-identifier)
struct __natsConnection;
struct __natsOptions;
// NOLINTEND(bugprone-reserved-identifier)

class NatsBus {
 public:
  using Handler = std::function<void(const std::string& subject, const std::string& payload)>;

  explicit NatsBus(asio::any_io_executor executor);
  ~NatsBus();
  NatsBus(const NatsBus&) = delete;
  NatsBus& operator=(const NatsBus&) = delete;

  // What happens on the server's executor when the link comes up, at first or again.
  void OnLinkUp(std::function<void()> up) { linkUp_ = std::move(up); }

  // Connects under `name`; a bus that is not up yet, or goes away, is tried again every half
  // second for as long as the server runs. Fails, naming the bus, only when the URL is
  // unusable or the bus refuses us for good (as for wrong credentials).
  // `credentials`: "USER:PASSWORD" or a token, kept off the command line; none when empty.
  Result<void> Connect(const std::string& url, const std::string& name,
                       const std::string& credentials);
  // `subject` may end in a wildcard (NATS syntax). Call after Connect.
  Result<void> Subscribe(const std::string& subject, Handler handler);
  // Whether the payload went out. Dropped while the link is down: the bus holds no backlog
  // that would be delivered late. Every failure is logged here, those of a link that is
  // down counted, so callers only count what did not go.
  bool Publish(const std::string& subject, const std::string& payload);
  // The most bytes one payload may have, as the bus server said; 0 before it said.
  std::size_t maxPayload() const;
  // Up, or why not as the NATS client last saw it.
  Result<void> link() const;

  void Close();

  // The URL as it may be shown: without a password.
  static std::string Shown(const std::string& url);

 public:
  struct Shared;  // what the NATS client's threads reach

 private:
  bool linkUp() const;
  bool Refused() const;
  // The NATS client's text for the last failure; empty when it has none.
  std::string NatsError() const;

  asio::any_io_executor executor_;
  std::string shown_;  // the URL connected to, as it may be shown
  std::shared_ptr<Shared> shared_;
  __natsOptions* options_ = nullptr;
  __natsConnection* connection_ = nullptr;
  std::function<void()> linkUp_;
  unsigned long long droppedWhileDown_ = 0;
};
