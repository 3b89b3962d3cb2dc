#pragma once
// Runs an update download on the HTTP client and the event loop.

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "login/update.h"
#include "platform/http_download.h"

class UpdateRunner final : public QObject, private UpdateFetch {
 public:
  UpdateRunner(UpdateWindow& window, Services& services, const Settings& settings,
               QObject* parent = nullptr);
  ~UpdateRunner() override;

  // Starts the update (see UpdateDownload::Start): the HTTP client's events drive it, and its
  // deadline is kept by a timer on the services' clock. `ended` is called once the outcome is
  // known, from the event loop, never inside one of the download's steps.
  void Offer(const std::string& newestVersion, std::function<void(UpdateOutcome)> ended);
  // Stops the update at once and silently, without calling `ended`: its owner is going.
  void Cancel();
  bool Running() const { return ended_ != nullptr; }

  UpdateDownload& download() { return download_; }

 private:
  void Get(const QString& url, const QString& bodyFile) override;
  void Abort() override;
  QByteArray Received() const override { return http_.Received(); }
  // After every event: the end reported, else the deadline armed.
  void Step();
  void CheckDeadline();

  HttpDownload http_;
  QTimer deadline_;
  Services& services_;
  UpdateDownload download_;
  std::function<void(UpdateOutcome)> ended_;
};
