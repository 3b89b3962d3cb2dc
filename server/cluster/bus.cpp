/*
 * Wraps the NATS C client so that the server's single executor sees only what the bus delivers, in
 * order. Connect builds the client's options and starts a connection that keeps retrying.
 * Subscribe registers callbacks, Publish sends, and Close tears everything down. The client's
 * threads reach a Shared part through heap copies of its shared_ptr, which they receive as
 * closures; Shared::Hand posts their work to the executor. These closures go into a process-wide
 * retired list that is never emptied, so a callback still running during Close never touches freed
 * memory.
 */
#include "server/cluster/bus.h"

#include <nats/nats.h>

#include <mutex>
#include <utility>
#include <vector>

#include "server/base/asio.h"
#include "server/base/log.h"

// Reached from the client's threads and from the executor. The mutex guards open and
// subscriptions, while executor and up are set in Connect before any callback is registered.
struct NatsBus::Shared {
  std::mutex mutex;
  // Cleared only by Close. Hand tests it before posting, and the posted work tests it again, so
  // work posted before Close but run after it is dropped.
  bool open = true;
  asio::any_io_executor executor;
  std::function<void()> up;
  std::vector<natsSubscription*> subscriptions;

  // Runs `work` on the executor unless the bus has been closed by then.
  void Hand(std::function<void()> work, const std::shared_ptr<Shared>& self) {
    std::lock_guard lock(mutex);
    if (!open) return;
    // Capturing self keeps Shared alive until the posted work runs, even after the bus has reset
    // shared_.
    asio::post(executor, [self, work = std::move(work)] {
      if (self->open) work();
    });
  }
};

namespace {

// A NATS callback may still be running while the bus closes; what it reaches must outlive
// it, so closed buses' shared parts stay until the process ends (one per bus).
std::mutex retiredMutex;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): see above
// Created with new and never deleted, so it survives static destruction. Each Connect adds one
// entry and each Subscribe adds another, and none is released while the process runs.
std::vector<std::shared_ptr<void>>& Retired() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): see above
  static auto* retired = new std::vector<std::shared_ptr<void>>;
  return *retired;
}

// The closure one subscription's callback receives: its own copy of the shared_ptr and its
// handler, both owned by the retired list.
struct Listener {
  std::shared_ptr<NatsBus::Shared>* shared;
  NatsBus::Handler* handler;
};

}  // namespace

NatsBus::NatsBus(asio::any_io_executor executor) : executor_(std::move(executor)) {}

NatsBus::~NatsBus() { Close(); }

std::string NatsBus::Shown(const std::string& url) {
  const auto scheme = url.find("://");
  const auto at = url.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
  const auto colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}

Result<void> NatsBus::Connect(const std::string& url, const std::string& name,
                              const std::string& credentials) {
  // A second Connect first closes the earlier connection and options, and marks the old Shared
  // closed.
  Close();
  shown_ = Shown(url);
  shared_ = std::make_shared<Shared>();
  shared_->executor = executor_;
  shared_->up = linkUp_;
  // The client's callbacks get this heap copy as their closure; it is retired rather than freed,
  // so it outlives them.
  auto* self = new std::shared_ptr<Shared>(shared_);
  {
    std::lock_guard lock(retiredMutex);
    Retired().emplace_back(self, [](void* p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
  }
  // Called on a client thread after a reconnect or a delayed first connect; s->up is read only on
  // the executor.
  auto up = [](natsConnection*, void* closure) {
    auto& s = *static_cast<std::shared_ptr<Shared>*>(closure);
    LogLine(LogLevel::Info, "bus: connected");
    s->Hand(
        [s] {
          if (s->up) s->up();
        },
        s);
  };
  auto down = [](natsConnection*, void* closure) {
    auto& s = *static_cast<std::shared_ptr<Shared>*>(closure);
    {
      std::lock_guard lock(s->mutex);
      if (!s->open) return;  // our own closing
    }
    LogLine(LogLevel::Warn, "bus: link lost, trying again");
  };
  // Asynchronous errors: above all messages the client dropped because this server did not
  // take them fast enough, and publications the bus refused.
  auto failed = [](natsConnection* nc, natsSubscription* sub, natsStatus err, void*) {
    const char* text = nullptr;
    natsConnection_GetLastError(nc, &text);
    if (err == NATS_SLOW_CONSUMER) {
      int64_t dropped = 0;
      // sub is null for errors that belong to the connection rather than to a subscription.
      if (sub) natsSubscription_GetDropped(sub, &dropped);
      LogLine(LogLevel::Error,
              "bus: messages dropped (%lld so far on %s): this server reads the bus too slowly",
              static_cast<long long>(dropped), sub ? natsSubscription_GetSubject(sub) : "?");
      return;
    }
    LogLine(LogLevel::Error, "bus: %s%s%s", natsStatus_GetText(err), text ? ": " : "",
            text ? text : "");
  };
  // Each step runs only while the ones before succeeded, so st keeps the first failure.
  natsStatus st = natsOptions_Create(&options_);
  if (st == NATS_OK) st = natsOptions_SetURL(options_, url.c_str());
  if (st == NATS_OK) st = natsOptions_SetName(options_, name.c_str());
  if (st == NATS_OK) st = natsOptions_SetNoEcho(options_, true);
  // Split at the first colon: "alice:pa:ss" gives user "alice" and password "pa:ss"; with no colon
  // the whole text is a token.
  if (st == NATS_OK && !credentials.empty()) {
    const auto colon = credentials.find(':');
    st = colon == std::string::npos
             ? natsOptions_SetToken(options_, credentials.c_str())
             : natsOptions_SetUserInfo(options_, credentials.substr(0, colon).c_str(),
                                       credentials.substr(colon + 1).c_str());
  }
  // -1 retries without limit; 500 ms is the half second the header promises.
  if (st == NATS_OK) st = natsOptions_SetMaxReconnect(options_, -1);
  if (st == NATS_OK) st = natsOptions_SetReconnectWait(options_, 500);
  // Lines published while the link is down would arrive late and out of place.
  if (st == NATS_OK) st = natsOptions_SetReconnectBufSize(options_, 0);
  // A ping every 2000 ms with at most 2 unanswered lets a dead link be noticed within a few
  // seconds.
  if (st == NATS_OK) st = natsOptions_SetPingInterval(options_, 2000);
  if (st == NATS_OK) st = natsOptions_SetMaxPingsOut(options_, 2);
  if (st == NATS_OK) st = natsOptions_SetErrorHandler(options_, failed, self);
  if (st == NATS_OK) st = natsOptions_SetDisconnectedCB(options_, down, self);
  if (st == NATS_OK) st = natsOptions_SetReconnectedCB(options_, up, self);
  // With this, an unreachable bus makes natsConnection_Connect return NATS_NOT_YET_CONNECTED
  // instead of failing, and up runs once the link comes.
  if (st == NATS_OK) st = natsOptions_SetRetryOnFailedConnect(options_, true, up, self);
  if (st != NATS_OK) {
    Close();
    return Fail("the bus " + Shown(url) + " cannot be used: " + natsStatus_GetText(st));
  }
  // connection_ is set even when not yet connected, which Refused and NatsError read below.
  st = natsConnection_Connect(&connection_, options_);
  if (st == NATS_OK) {
    LogLine(LogLevel::Info, "bus: connected to %s", Shown(url).c_str());
    // The connected callback is not called for a connection made at once.
    shared_->Hand(
        [s = shared_] {
          if (s->up) s->up();
        },
        shared_);
  } else if (st == NATS_NOT_YET_CONNECTED && Refused()) {
    // Refused for good, as with wrong credentials: no retry would help.
    const std::string why = NatsError();
    Close();
    return Fail("cannot connect to the bus " + Shown(url) + ": " + (why.empty() ? "refused" : why));
  } else if (st == NATS_NOT_YET_CONNECTED) {
    // Still retrying in the background; Connect succeeds so the server runs without the bus
    // meanwhile.
    const std::string why = NatsError();
    LogLine(LogLevel::Warn, "bus: %s not reachable yet (%s), trying every half second",
            Shown(url).c_str(), why.empty() ? "no answer" : why.c_str());
  } else {
    Close();
    return Fail("cannot connect to the bus " + Shown(url) + ": " + natsStatus_GetText(st));
  }
  return Done();
}

// The client closes a connection the bus refused twice, but only after a while; the bus's
// answer to the first attempt already says whether the credentials were taken.
bool NatsBus::Refused() const {
  const char* text = nullptr;
  // Either the client has already given up, or the first answer was an authorization failure.
  return natsConnection_Status(connection_) == NATS_CONN_STATUS_CLOSED ||
         natsConnection_GetLastError(connection_, &text) == NATS_CONNECTION_AUTH_FAILED;
}

Result<void> NatsBus::Subscribe(const std::string& subject, Handler handler) {
  if (!connection_) return Fail("cannot listen on the bus for " + subject + ": not connected");
  // Copies subject and data and destroys the message on the client thread, so the posted work owns
  // its strings.
  auto onMessage = [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* listener = static_cast<Listener*>(closure);
    auto& s = *listener->shared;
    std::string subject = natsMsg_GetSubject(msg);
    std::string payload(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    Handler* handler = listener->handler;
    s->Hand([handler, subject = std::move(subject),
             payload = std::move(payload)] { (*handler)(subject, payload); },
            s);
  };
  // The handler and the listener live as long as the shared part: retired together.
  auto* h = new Handler(std::move(handler));
  // This copy keeps Shared alive as long as the retired list holds it, whatever becomes of
  // shared_.
  auto* listener = new Listener{new std::shared_ptr<Shared>(shared_), h};
  {
    std::lock_guard lock(retiredMutex);
    Retired().emplace_back(listener, [](void* p) {
      auto* l = static_cast<Listener*>(p);
      delete l->shared;
      delete l->handler;
      delete l;
    });
  }
  natsSubscription* sub = nullptr;
  const natsStatus st =
      natsConnection_Subscribe(&sub, connection_, subject.c_str(), onMessage, listener);
  if (st != NATS_OK) {
    const std::string why = NatsError();
    return Fail("cannot listen on the bus " + shown_ + " for " + subject + ": " +
                natsStatus_GetText(st) + (why.empty() ? "" : " (" + why + ")"));
  }
  // Registered under the mutex so that Close finds it and unsubscribes it.
  std::lock_guard lock(shared_->mutex);
  shared_->subscriptions.push_back(sub);
  return Done();
}

bool NatsBus::Publish(const std::string& subject, const std::string& payload) {
  if (!connection_ || !linkUp()) {
    // The count is tested before it grows, so drops 0, 1000, 2000 and so on are logged.
    if (droppedWhileDown_++ % 1000 == 0)
      LogLine(LogLevel::Warn, "bus: link down, %s not sent (%llu so far)", subject.c_str(),
              droppedWhileDown_);
    return false;
  }
  // A limit of 0 means the bus server has not said one yet, and the size check is skipped.
  const std::size_t limit = maxPayload();
  if (limit && payload.size() > limit) {
    LogLine(LogLevel::Error, "bus: %s not sent: %zu bytes, the bus takes at most %zu",
            subject.c_str(), payload.size(), limit);
    return false;
  }
  const natsStatus st = natsConnection_Publish(connection_, subject.c_str(), payload.data(),
                                               static_cast<int>(payload.size()));
  if (st == NATS_OK) return true;
  const std::string why = NatsError();
  LogLine(LogLevel::Error, "bus: %s not sent: %s%s", subject.c_str(), natsStatus_GetText(st),
          why.empty() ? "" : (" (" + why + ")").c_str());
  return false;
}

std::size_t NatsBus::maxPayload() const {
  if (!connection_) return 0;
  const int64_t max = natsConnection_GetMaxPayload(connection_);
  // A non-positive value from the client counts as unknown.
  return max > 0 ? static_cast<std::size_t>(max) : 0;
}

bool NatsBus::linkUp() const {
  return connection_ && natsConnection_Status(connection_) == NATS_CONN_STATUS_CONNECTED;
}

Result<void> NatsBus::link() const {
  if (linkUp()) return Done();
  const std::string why = NatsError();
  return Fail(why.empty() ? "no answer" : why);
}

std::string NatsBus::NatsError() const {
  const char* text = nullptr;
  // Empty when there is no connection, the last error is NATS_OK, or there is no text.
  if (!connection_ || natsConnection_GetLastError(connection_, &text) == NATS_OK || !text)
    return {};
  return text;
}

// Each step checks for its part, so a repeated Close, or a Close after a failed Connect, does
// nothing more. open is cleared first, so client threads stop posting before the subscriptions and
// the connection go.
void NatsBus::Close() {
  if (shared_) {
    std::vector<natsSubscription*> subs;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->open = false;
      subs.swap(shared_->subscriptions);
    }
    for (natsSubscription* sub : subs) {
      natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    }
  }
  if (connection_) {
    natsConnection_Close(connection_);
    natsConnection_Destroy(connection_);
    connection_ = nullptr;
  }
  if (options_) natsOptions_Destroy(options_);
  options_ = nullptr;
  // Drops only this bus's reference; the retired copies keep Shared alive.
  shared_.reset();
}
