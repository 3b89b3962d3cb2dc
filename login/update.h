#pragma once
// The update offered when the server reports this client as too old.

#include <QString>
#include <string>

#include "platform/services.h"

// What the update needs of the login window.
class UpdateWindow {
 public:
  virtual ~UpdateWindow() = default;
  virtual QString Caption() const = 0;
  virtual void SetCaption(const QString& caption) = 0;
  // Closes the login window without its question (a newer client has been started).
  virtual void CloseAfterUpdate() = 0;
};

// Where updates come from: settings of our own section, with defaults for a fresh install.
// The key is a minisign public key (its base64 line, or the whole .pub file's text).
inline constexpr char kUpdateSection[] = "NATTERLY";
inline constexpr char kDownloadUrlKey[] = "DOWNLOADURL";
inline constexpr char kUpdateKeyKey[] = "UPDATEKEY";
inline constexpr char kDefaultDownloadUrl[] = "http://127.0.0.1:8080/natterly/";
// The public half of the project's release-signing key.
inline constexpr char kDefaultUpdateKey[] =
    "RWQ0PjqGpMl1+asyF9OXvt8hSQi3FNwwP71BaW37csauFxZMO8ZoAlvK";

// The download base address, always ending in "/".
std::string UpdateDownloadUrl();
// The publisher key that a downloaded client's signature must verify against.
std::string UpdatePublicKey();

// Offers the newest version; on Yes downloads, verifies and starts it. Returns when the
// update is over either way; the login attempt then fails as usual. The version is Big5
// bytes as the server sent them. Uses the data module's NMHTTP1 when there is a data module.
void OfferClientUpdate(UpdateWindow& window, Services& services, const std::string& newestVersion);
