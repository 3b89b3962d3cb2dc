/*
 * Runs store jobs one at a time on a thread of its own and posts each result back to the executor.
 * Enqueue, on the executor's thread, queues the job with a deadline timer. Loop, on the worker,
 * pops and runs jobs. The continuation it posts cancels the timer before handing on the result; if
 * the timer fires first, `unanswered` runs instead. The queue, running_ and stopping_ are shared
 * under mutex_.
 */
#include "server/store/store_worker.h"

StoreWorker::StoreWorker(Store& store, asio::any_io_executor executor, StoreWorkerLimits limits)
    : store_(store), executor_(std::move(executor)), limits_(limits) {
  thread_ = std::thread([this] { Loop(); });
}

StoreWorker::~StoreWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Jobs still queued are dropped here and never run. Their deadline timers remain to answer
    // their callers.
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

std::size_t StoreWorker::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

// Called on the executor's thread only, so the deadline's wait is set before any result
// can come back to cancel it.
void StoreWorker::Enqueue(Job job, std::function<void()> unanswered) {
  // The timer is created before the job is queued. A result that comes back fast can then always
  // cancel it, and a cancelled wait does not call `unanswered`.
  auto deadline = std::make_shared<asio::steady_timer>(executor_, limits_.deadline);
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    // The limit counts the running job as well as the waiting ones.
    if (!stopping_ && queue_.size() + running_ < limits_.queue) {
      // The executor's io_context is kept running while a job waits for its result.
      queue_.emplace_back(
          [job = std::move(job), deadline,
           work = asio::prefer(executor_, asio::execution::outstanding_work.tracked)](
              Store& store) -> std::function<void()> {
            auto then = job(store);
            return [deadline, then = std::move(then)] {
              deadline->cancel();
              then();
            };
          });
      taken = true;
    }
  }
  if (!taken) {
    asio::post(executor_, std::move(unanswered));
    return;
  }
  wake_.notify_one();
  deadline->async_wait([unanswered = std::move(unanswered)](const asio::error_code& e) {
    if (!e) unanswered();
  });
}

void StoreWorker::Loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked first, so the thread ends even if jobs remain.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    std::function<void()> then = job(store_);
    asio::post(executor_, std::move(then));
    // The job and its tracked executor are released before running_ drops, so pending() still
    // counts the job until then.
    job = nullptr;
    std::lock_guard lock(mutex_);
    --running_;
  }
}
