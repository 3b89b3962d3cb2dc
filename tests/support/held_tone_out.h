#pragma once
// A tone device that holds each note until the test lets it go, as a real device holds
// its thread for the note's length.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/tone_out.h"

class HeldToneOut final : public ToneOut {
 public:
  bool ToneService() const override { return true; }
  void Sound(int pitch, int) override {
    std::unique_lock lock(mutex_);
    pitches_.push_back(pitch);
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void Rest(int) override {}

  // Waits until a note has begun; false when none began within the time.
  bool AwaitFirstNote(std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [this] { return !pitches_.empty(); });
  }
  // Waits until the test lets go; false when it did not within the time.
  bool AwaitRelease(std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [this] { return released_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool released() {
    std::lock_guard lock(mutex_);
    return released_;
  }
  std::vector<int> pitches() {
    std::lock_guard lock(mutex_);
    return pitches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<int> pitches_;
};
