/*
 * Connects an UpdateDownload to an HttpDownload and a single-shot QTimer. Each HTTP signal goes to
 * the download's matching handler and then to Step. Step either reports the ended outcome through
 * the queued `ended` callback or arms the timer for the download's next deadline. The runner is
 * also the download's UpdateFetch: Get, Abort and Received go to the HTTP client. Cancel clears
 * the callback, so a cancelled update is never reported.
 */
#include "login/update_runner.h"

#include <algorithm>

UpdateRunner::UpdateRunner(UpdateWindow& window, Services& services, const Settings& settings,
                           QObject* parent)
    : QObject(parent), services_(services), download_(window, services, settings, *this) {
  // The download keeps the one deadline of its own.
  http_.SetTransferTimeout(0);
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &UpdateRunner::CheckDeadline);
  connect(&http_, &HttpDownload::PacketRecvd, this, [this](qint64 received, qint64 announced) {
    download_.OnProgress(received, announced);
    Step();
  });
  connect(&http_, &HttpDownload::Success, this, [this] {
    download_.OnFetched();
    Step();
  });
  connect(&http_, &HttpDownload::Failure, this, [this](int, const QString&) {
    download_.OnRefused();
    Step();
  });
  connect(&http_, &HttpDownload::InvalidHost, this, [this] {
    download_.OnRefused();
    Step();
  });
  connect(&http_, &HttpDownload::Error, this, [this](const QString& text) {
    download_.OnFetchError(text);
    Step();
  });
}

UpdateRunner::~UpdateRunner() = default;

void UpdateRunner::Offer(const std::string& newestVersion,
                         std::function<void(UpdateOutcome)> ended) {
  // A second Offer while one runs, or after the download has ended, is ignored.
  if (ended_ || download_.Ended()) return;
  ended_ = std::move(ended);
  download_.Start(newestVersion);
  Step();
}

void UpdateRunner::Cancel() {
  ended_ = nullptr;
  deadline_.stop();
  download_.Cancel();
}

void UpdateRunner::Get(const QString& url, const QString& bodyFile) {
  // The body file is set before the request starts.
  http_.body = bodyFile;
  http_.Get(url);
}

void UpdateRunner::Abort() { http_.Abort(); }

void UpdateRunner::CheckDeadline() {
  download_.OnDeadline();
  Step();
}

void UpdateRunner::Step() {
  if (download_.Ended()) {
    deadline_.stop();
    if (std::function<void(UpdateOutcome)> ended = std::move(ended_)) {
      // A moved-from std::function is left unspecified, so it is cleared explicitly. Running then
      // turns false, and a later Step reports nothing twice.
      ended_ = nullptr;
      const UpdateOutcome outcome = *download_.outcome();
      // Queued, so `ended` runs from the event loop and not inside the download's step.
      QMetaObject::invokeMethod(
          this, [ended = std::move(ended), outcome] { ended(outcome); }, Qt::QueuedConnection);
    }
    return;
  }
  const std::optional<Clock::time_point> deadline = download_.Deadline();
  if (!deadline) {
    deadline_.stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - services_.clock.Now());
  // Rounded up and at least 1 ms, so a deadline already past still fires on the next loop turn.
  // For example, 0.4 ms left gives 1 ms, and 5 ms overdue also gives 1 ms.
  deadline_.start(std::max(left, std::chrono::milliseconds(1)));
}
