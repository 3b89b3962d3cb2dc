#pragma once
// The saved password's protected form: sealed with a random key that only this user
// account can read, so a settings file copied to another account or machine gives no
// password. It does not protect against programs running as the same user.
//
// Stored text: kSealMarker followed by Base64 of nonce and sealed bytes.

#include <string>

inline const std::string kSealMarker = "NSEAL1:";

// The text to store for a password. An empty password stays empty; so does any
// password when no key can be had (the member types it again, it is never stored clear).
std::string SealPassword(const std::string& password);

// The password a stored text stands for. Without the marker it is a password saved in
// the clear by an older client and is returned unchanged; a sealed text that does not
// open with this user's key (another account, another computer, damage) gives empty.
std::string UnsealPassword(const std::string& stored);

// The key file: $XDG_CONFIG_HOME (else ~/.config) + "/natterly/password.key".
std::string SealKeyPath();
