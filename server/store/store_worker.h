#pragma once
// The database's own thread. A database that is slow or silent must not hold up the thread
// that relays chat, so every store call runs here, one after another, and its result is
// posted back to that thread. The queue is bounded, and a caller that waits longer than
// its deadline is answered without the result: a client waits a few seconds for a reply,
// so an answer that comes later helps no one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "server/base/asio.h"
#include "server/store/store.h"

struct StoreWorkerLimits {
  std::size_t queue = 4096;                  // jobs waiting or running; more are refused at once
  std::chrono::milliseconds deadline{2500};  // until the caller is answered without a result
};

class StoreWorker {
 public:
  // Results go to `executor`, the thread that owns the callers.
  StoreWorker(Store& store, asio::any_io_executor executor, StoreWorkerLimits limits = {});
  // Waits for the job that runs; jobs still queued are dropped unanswered.
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Runs `job(store)` on the worker and calls `done` with its result on the executor, or
  // with nullopt when there is none to give: the job gave none (the database failed, which
  // the job is to log), the queue was full, or the deadline passed first. `done` runs
  // exactly once, never inside Run. A job whose deadline passed still runs, and its result
  // is dropped.
  template <typename T, typename Job>
  void Run(Job job, std::function<void(std::optional<T>)> done) {
    struct Call {
      std::function<void(std::optional<T>)> done;
      bool answered = false;
      // Out of line: inlined into the answer without a result, GCC 12 warns of the empty
      // optional's value as used uninitialized.
      [[gnu::noinline]] void Answer(std::optional<T> result) {
        if (std::exchange(answered, true)) return;
        done(std::move(result));
      }
    };
    auto call = std::make_shared<Call>(Call{std::move(done)});
    Enqueue(
        [job = std::move(job), call](Store& store) mutable -> std::function<void()> {
          std::optional<T> result = job(store);
          return [call, result = std::move(result)]() mutable { call->Answer(std::move(result)); };
        },
        [call] { call->Answer(std::nullopt); });
  }

  // Jobs waiting or running now.
  std::size_t pending() const;
  const StoreWorkerLimits& limits() const { return limits_; }

 private:
  using Job = std::function<std::function<void()>(Store&)>;
  // `unanswered` runs on the executor when the job is refused or its deadline passes.
  void Enqueue(Job job, std::function<void()> unanswered);
  void Loop();

  Store& store_;
  asio::any_io_executor executor_;
  StoreWorkerLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};
