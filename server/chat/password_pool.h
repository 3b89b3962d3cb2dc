#pragma once
// Password checks and hashes, slow on purpose, run on a small pool of threads, as many at once
// as it has threads, so that a login does not hold up everyone else; each outcome comes back
// to the chat's thread. The rest wait in a queue per address, taken in turns: a crowd behind
// one address waits its turn without holding up another address's member. A check that could
// not begin while its client still waits is answered busy instead.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/base/asio.h"
#include "server/chat/handlers.h"
#include "server/wire/connection.h"

struct PasswordPoolLimits {
  std::size_t queue = 1000;      // checks waiting or running, in all
  std::size_t perAddress = 500;  // checks waiting from one address
};

class PasswordPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Outcomes are posted to `io`.
  PasswordPool(asio::io_context& io, PasswordPoolLimits limits);
  // Waits for the checks that run.
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  // `who`: the connection waiting for the answer (null for none), kept from eviction meanwhile;
  // `key`: its address's; `asked`: when its login came.
  void Check(const std::string& hash, const std::string& password,
             const std::shared_ptr<Connection>& who, const std::string& key,
             Clock::time_point asked, std::function<void(PasswordOutcome)> done);
  // A new member's password hashed on the same pool, in the same queue as the logins' checks;
  // nothing when too many wait.
  void Hash(std::string password, std::function<void(std::optional<std::string>)> done);
  // Answers no more late checks; those waiting stay unanswered.
  void Stop();

 private:
  struct WaitingCheck {
    std::string hash, password;
    std::function<void(PasswordOutcome)> done;
    std::shared_ptr<Connection> who;  // null for a check no client waits on
    Clock::time_point asked;
  };

  Clock::duration StartWithin() const;
  void RunChecks();
  void SweepChecks();
  static unsigned Workers();

  asio::io_context& io_;
  PasswordPoolLimits limits_;
  asio::steady_timer sweep_;
  std::unordered_map<std::string, std::deque<WaitingCheck>> checks_;  // per address key
  std::deque<std::string> turns_;  // the addresses with checks waiting, in their turn
  std::size_t waiting_ = 0, running_ = 0;
  bool sweeping_ = false;
  Clock::duration averageCheck_ = std::chrono::milliseconds(12);
  asio::thread_pool threads_;
};
