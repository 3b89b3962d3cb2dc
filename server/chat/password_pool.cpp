#include "server/chat/password_pool.h"

#include <sodium.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "server/chat/password.h"

namespace {

// Clients give up 3 s after their "LI": a check whose answer could not come by then, as long
// as checks take lately, is answered busy instead.
constexpr auto kAnswerWithin = std::chrono::milliseconds(2800);
constexpr auto kCheckSweep = std::chrono::milliseconds(100);
// Longer passwords are wrong without a check: none is set that long, and the wait for one must not
// hold megabytes.
constexpr std::size_t kLongestPassword = 4096;

}  // namespace

PasswordPool::PasswordPool(asio::io_context& io, PasswordPoolLimits limits)
    : io_(io), limits_(limits), sweep_(io), threads_(Workers()) {}

PasswordPool::~PasswordPool() { threads_.join(); }

unsigned PasswordPool::Workers() { return std::max(1u, std::thread::hardware_concurrency()); }

void PasswordPool::Stop() { sweep_.cancel(); }

void PasswordPool::Check(const std::string& hash, const std::string& password,
                         const std::shared_ptr<Connection>& who, const std::string& key,
                         Clock::time_point asked, std::function<void(PasswordOutcome)> done) {
  if (password.size() > kLongestPassword) {
    done(PasswordOutcome{PasswordOutcome::Bad, {}});
    return;
  }
  // Checks begin in turns, as many at once as the pool has threads: one that would begin
  // too late for its client is answered at once.
  const auto startsIn = averageCheck_ * static_cast<long>(waiting_ / Workers());
  auto& queue = checks_[key];
  if (waiting_ + running_ >= limits_.queue || queue.size() >= limits_.perAddress ||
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
  ++waiting_;
  RunChecks();
  SweepChecks();
}

// How long after its "LI" a check may begin, so that its answer still comes in time.
PasswordPool::Clock::duration PasswordPool::StartWithin() const {
  return std::max<Clock::duration>(kAnswerWithin - averageCheck_ * 2, kAnswerWithin / 2);
}

void PasswordPool::RunChecks() {
  while (running_ < Workers() && !turns_.empty()) {
    const std::string key = turns_.front();
    turns_.pop_front();
    auto found = checks_.find(key);
    if (found == checks_.end()) continue;
    WaitingCheck check = std::move(found->second.front());
    found->second.pop_front();
    --waiting_;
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
    ++running_;
    asio::post(threads_, [this, check = std::move(check)]() mutable {
      const auto began = Clock::now();
      PasswordVerdict verdict = ::CheckPassword(check.hash, check.password);
      const auto took = Clock::now() - began;
      asio::post(io_, [this, verdict = std::move(verdict), done = std::move(check.done), took] {
        --running_;
        averageCheck_ = (averageCheck_ * 7 + took) / 8;
        done(PasswordOutcome{verdict.good ? PasswordOutcome::Good : PasswordOutcome::Bad,
                             verdict.newHash});
        RunChecks();
      });
    });
  }
}

// Answers the checks that waited too long to begin, while any wait.
void PasswordPool::SweepChecks() {
  if (sweeping_ || waiting_ == 0) return;
  sweeping_ = true;
  sweep_.expires_after(kCheckSweep);
  sweep_.async_wait([this](const asio::error_code& e) {
    sweeping_ = false;
    if (e) return;
    const auto late = Clock::now() - StartWithin();
    std::vector<std::function<void(PasswordOutcome)>> busy;
    for (auto it = checks_.begin(); it != checks_.end();) {
      auto& queue = it->second;
      while (!queue.empty() && queue.front().asked < late) {
        busy.push_back(std::move(queue.front().done));
        queue.pop_front();
        --waiting_;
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

void PasswordPool::Hash(std::string password,
                        std::function<void(std::optional<std::string>)> done) {
  if (waiting_ + running_ >= limits_.queue) {
    asio::post(io_, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  // It holds a pool thread as a login's check does, so logins queue behind it fairly.
  ++running_;
  asio::post(threads_, [this, password = std::move(password), done = std::move(done)]() mutable {
    std::string hash = HashPassword(password);
    sodium_memzero(password.data(), password.size());
    asio::post(io_, [this, hash = std::move(hash), done = std::move(done)] {
      --running_;
      done(hash);
      RunChecks();
    });
  });
}
