#pragma once
// Settings of our own, in the settings file's section "NATTERLY". Each has a built-in
// default used when the key is absent or empty.

#include <cstdint>
#include <string>

#include "session/settings.h"

inline const std::string kConfigSection = "NATTERLY";

inline const std::string kDefaultServerHost = "127.0.0.1";
inline const std::string kDefaultSignUpPage = "http://127.0.0.1:8080/signup.html";
inline const std::string kDefaultDownloadBase = "http://127.0.0.1:8080/natterly/";
inline constexpr int kDefaultServerPort = 1024;
inline constexpr std::uint16_t kDefaultTlsPort = 1025;
inline constexpr std::uint16_t kDefaultPeerPort = 80;

// Key "HOST": the chat server host offered at start.
std::string DefaultServerHost(const Settings& settings);
// Key "SIGNUP": the sign-up page the login window opens.
std::string SignUpPageAddress(const Settings& settings);
// Key "DOWNLOAD": the base address of client downloads, always ending in "/".
std::string DownloadBaseAddress(const Settings& settings);
// Key "UPDATEKEY": the update publisher's minisign public key; empty when none is set,
// and then this client cannot update itself: there is no key built in, since only the one
// who signs a community's releases can say which key that is.
std::string UpdatePublicKey(const Settings& settings);
// Key "PORT": the chat server's TCP port; a value that is no port number gives 1024.
int ServerPort(const Settings& settings);

// Where the peer file transfer listens.
struct PeerConfig {
  // As the settings file has it; the endpoint reads it as an address, white space around it
  // ignored, and listens on every local IPv4 address when it is blank.
  std::string bindAddress;
  std::uint16_t port = kDefaultPeerPort;
};
// Keys "PEERBIND" and "PEERPORT"; a port that is not a number from 1 to 65535, white space
// around it ignored, gives 80.
PeerConfig ReadPeerConfig(const Settings& settings);

enum class NotifyMode { Mentions, All, None };
// Yes/no settings of our own take "Y"/"N", "1"/"0", "yes"/"no", "true"/"false" and
// "on"/"off", letters in any case.

// Key "NOTIFY": which unseen lines raise a desktop notification: "MENTIONS" (those that
// address the member; also for a yes and any other text), "ALL", or "NONE" (also for a no),
// letters in any case.
NotifyMode ReadNotifyMode(const Settings& settings);

// Key "LOG": a no keeps no log of the rooms' lines; a yes, nothing or any other text keeps one.
bool KeepRoomLogs(const Settings& settings);

// The encrypted link to the chat server.
struct TlsConfig {
  bool enabled = false;
  std::uint16_t port = kDefaultTlsPort;
  // The server certificate's pinned SHA-256 fingerprint, 64 lower-case hex digits; empty when
  // none is set, and then the system's authorities decide.
  std::string pin;
  // Not empty when a setting of the link cannot be read as written (TLS neither yes nor no,
  // TLSPIN no SHA-256 fingerprint) or TLSPIN is set with TLS off: it names the setting and its
  // value, and no connection may be made at all, plain or encrypted.
  std::string refusal;
};
// Keys "TLS" (a yes/no; off when absent or empty), "TLSPORT"
// (read like PEERPORT; 1025 when it is no port number) and "TLSPIN": hex digits, colons
// anywhere, any case, optionally after "sha256 Fingerprint=" as `openssl x509 -noout
// -fingerprint -sha256` prints it.
TlsConfig ReadTlsConfig(const Settings& settings);
