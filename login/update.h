#pragma once
// The update offered when the server reports this client as too old: a state machine that
// downloads the new client beside this one, checks its signature and starts it. It is
// driven by events, never by a loop of its own: the HTTP client's events, one deadline
// that ends a silent transfer, and the member leaving.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/services.h"
#include "session/settings.h"

// What the update needs of the login window.
class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  virtual QString Caption() const = 0;
  virtual void SetCaption(const QString& caption) = 0;
  // Closes the login window without its question (a newer client has been started).
  virtual void CloseAfterUpdate() = 0;
};

// Where updates come from: the download base address and the publisher key are settings
// of our own section (app/config.h).
inline constexpr char kUpdateSection[] = "NATTERLY";
inline constexpr char kDownloadUrlKey[] = "DOWNLOAD";
inline constexpr char kUpdateKeyKey[] = "UPDATEKEY";

enum class UpdateRoute {
  Download,        // a publisher key and a download address are set: fetch, check, start
  AskTheOperator,  // no publisher key (or no usable address): nothing can be checked
  PackageManager,  // installed on the system: the package manager updates it
};
// How this client can be brought up to date.
UpdateRoute ChooseUpdateRoute(const Settings& settings);

enum class UpdateOutcome {
  CannotUpdate,  // this client cannot update itself; the member was told how to
  Declined,      // the member said No
  Failed,        // nothing was started; the member was told why
  Started,       // the new client runs; the window has been asked to close
  Left,          // the member left meanwhile: nothing was said, no partial file is left
};

// What the download needs of an HTTP client: one GET at a time, whose end comes back as
// one of UpdateDownload's events (possibly before Get returns).
class UpdateFetch {
 public:
  virtual ~UpdateFetch() = default;
  // The body goes to the file `bodyFile`, or, when it is empty, to memory (Received).
  virtual void Get(const QString& url, const QString& bodyFile) = 0;
  // Abandons the running GET without an event.
  virtual void Abort() = 0;
  // The body of the last GET made into memory.
  virtual QByteArray Received() const = 0;
};

// A transfer that moves no byte for this long fails, as timed out.
inline constexpr std::chrono::milliseconds kUpdateSilence{30'000};

// One update, from the offer to the start of the new client. The file is fetched under a
// name of its own ("….part") and gets its real name, and the right to run, only once its
// signature has verified, so that no partial or unchecked file looks like a release.
class UpdateDownload {
 public:
  UpdateDownload(UpdateWindow& window, Services& services, const Settings& settings,
                 UpdateFetch& fetch);
  // A download under way is abandoned and its partial file removed, without a word.
  ~UpdateDownload();
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // Offers the newest version (Big5 bytes as the server sent them); on Yes starts the
  // download. A client that cannot update itself (see UpdateRoute) says how to update
  // instead; either ends at once. A second Start is ignored.
  void Start(const std::string& newestVersion);

  bool Ended() const { return phase_ == Phase::Done; }
  const std::optional<UpdateOutcome>& outcome() const { return outcome_; }
  // When OnDeadline is due; none while nothing is fetched.
  std::optional<Clock::time_point> Deadline() const;
  void SetSilenceLimit(std::chrono::milliseconds limit) { silence_ = limit; }

  // The HTTP client's events for the running GET.
  void OnProgress(qint64 received, qint64 announced);
  void OnFetched();
  // The server had no such file (an error status, an unknown host).
  void OnRefused();
  // The request could not be carried out at all; `text` says why.
  void OnFetchError(const QString& text);
  // Ends the transfer as timed out when its deadline has passed by the clock; else nothing.
  void OnDeadline();
  // The member has left: stops at once, silently.
  void Cancel();

 private:
  enum class Phase { Idle, File, Signature, Installing, Done };
  void Fetch(Phase phase, const QString& url, const QString& bodyFile);
  void VerifyAndInstall();
  // The download failed: nothing is kept, and the member is told.
  void Refuse();
  void FailWithError(const std::string& text);
  void RestoreCaption();
  void Finish(UpdateOutcome outcome);

  UpdateWindow& window_;
  Services& services_;
  const Settings& settings_;
  UpdateFetch& fetch_;
  Phase phase_ = Phase::Idle;
  std::optional<UpdateOutcome> outcome_;
  std::chrono::milliseconds silence_ = kUpdateSilence;
  Clock::time_point deadline_{};
  QString caption_;
  bool captionSaved_ = false;  // the progress may change it until the file is in
  std::string path_;           // where the release goes, in AppDir
  std::string part_;           // where it is fetched to
  QString url_;
};
