#include "room/title_throttle.h"

#include <algorithm>

TitleThrottle::TitleThrottle(PeerWindowHooks& hooks) : hooks_(hooks) {
  flush_.setSingleShot(true);
  QObject::connect(&flush_, &QTimer::timeout, &flush_, [this] { Flush(); });
}

void TitleThrottle::ShowState(const QString& title) {
  flush_.stop();
  pending_.reset();
  Show(title);
}

void TitleThrottle::ShowProgress(const peer::Progress& progress) {
  // Every block comes here, so only the standard clock is asked, not Qt's.
  const auto sinceShown = std::chrono::steady_clock::now() - shownAt_;
  if (interval_.count() <= 0 || !shownOnce_ || sinceShown >= interval_) {
    flush_.stop();
    pending_.reset();
    ShowProgressNow(progress);
    return;
  }
  // Shown when the interval is over, unless a newer title comes first.
  pending_ = progress;
  if (!flush_.isActive())
    flush_.start(std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(1),
        std::chrono::ceil<std::chrono::milliseconds>(interval_ - sinceShown)));
}

void TitleThrottle::Flush() {
  if (!pending_) return;
  const peer::Progress progress = *pending_;
  pending_.reset();
  ShowProgressNow(progress);
}

void TitleThrottle::ShowProgressNow(const peer::Progress& progress) {
  if (auto text = peer::ProgressText(progress))
    Show(QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())));
}

void TitleThrottle::Show(const QString& title) {
  shownAt_ = std::chrono::steady_clock::now();
  shownOnce_ = true;
  ++shown_;
  hooks_.SetTitle(title);
}
