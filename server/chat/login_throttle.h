#pragma once
// Failed logins slow down whoever keeps failing: per address and per member code, after a
// few failures in a row every further attempt must wait, the wait doubling up to a limit.
// An attempt made while a wait runs is refused without checking its password. Records of
// failures long past are forgotten, and there are never more than a bounded number.

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    int after = 5;                      // failures in a row before waits begin
    std::chrono::seconds longest{60};   // the longest wait
    std::chrono::minutes forget{15};    // a record without failures for this long is gone
    std::size_t mostRecords = 100'000;  // per kind (addresses, codes)
  };

  explicit LoginThrottle(Settings settings) : settings_(settings) {}

  // How long an attempt from the address for the code must still wait; zero when it may go.
  std::chrono::seconds WaitBefore(const std::string& address, const std::string& code,
                                  Clock::time_point now) const;
  // A failed attempt. Returns the wait it starts (zero when none does yet).
  std::chrono::seconds Failed(const std::string& address, const std::string& code,
                              Clock::time_point now);
  // A good login clears its code's record; the address keeps its own, so a guesser cannot
  // wipe it by logging in to an account of its own now and then.
  void Succeeded(const std::string& code);

  std::size_t records() const { return byAddress_.size() + byCode_.size(); }

 private:
  struct Record {
    int failures = 0;
    Clock::time_point waitUntil{};
    Clock::time_point lastFailure{};
  };
  using Records = std::unordered_map<std::string, Record>;

  std::chrono::seconds Fail(Records& records, const std::string& key, Clock::time_point now);
  std::chrono::seconds Left(const Records& records, const std::string& key,
                            Clock::time_point now) const;
  void Prune(Records& records, Clock::time_point now);

  Settings settings_;
  Records byAddress_;
  Records byCode_;
};
