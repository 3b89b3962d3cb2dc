#pragma once
// The room window's title during a peer transfer. Changes of state are shown at once;
// progress titles at most once per interval, the newest one when the interval is over. A
// window title costs more than a block takes to travel, so showing every block's would slow
// the transfer several times.

#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "room/peer_texts.h"
#include "room/peer_window_hooks.h"

class TitleThrottle {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{50};

  explicit TitleThrottle(PeerWindowHooks& hooks);

  // 0 shows every progress title.
  void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }
  // A change of state: shown at once; a progress title still waiting is dropped.
  void ShowState(const QString& title);
  // A block's progress: shown now when the interval since the last title is over, else
  // once it is, unless a newer title comes first.
  void ShowProgress(const peer::Progress& progress);

  // Titles that reached the window, for measuring what they cost.
  long long shown() const { return shown_; }

 private:
  void Flush();
  void ShowProgressNow(const peer::Progress& progress);
  void Show(const QString& title);

  PeerWindowHooks& hooks_;
  std::chrono::milliseconds interval_ = kDefaultInterval;
  std::chrono::steady_clock::time_point shownAt_{};
  bool shownOnce_ = false;
  std::optional<peer::Progress> pending_;
  QTimer flush_;
  long long shown_ = 0;
};
