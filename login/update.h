#pragma once
// The update offered when the server reports this client as too old.

#include <QString>
#include <string>

#include "platform/http_download.h"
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
  // The member has left the window: whatever runs for it stops without a word.
  virtual bool Left() const { return false; }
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
  Failed,        // nothing was started (the member was told why, unless the window went)
  Started,       // the new client runs; the window has been asked to close
};

// Offers the newest version; on Yes downloads it with `http`, verifies and starts it. A
// client that cannot update itself (see UpdateRoute) says how to update instead and
// downloads nothing. Returns when the update is over either way; the login attempt then
// fails as usual. The version is Big5 bytes as the server sent them.
UpdateOutcome OfferClientUpdate(UpdateWindow& window, Services& services, const Settings& settings,
                                HttpDownload& http, const std::string& newestVersion);
