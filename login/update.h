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

// Offers the newest version; on Yes downloads, verifies and starts it. Returns when the
// update is over either way; the login attempt then fails as usual.
void OfferClientUpdate(UpdateWindow& window, Services& services, const std::string& newestVersion);
