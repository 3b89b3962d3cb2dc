#pragma once
// Settings of our own, in the settings file's section "NATTERLY". Each has a built-in
// default used when the key is absent or empty.

#include <string>

inline const std::string kConfigSection = "NATTERLY";

inline const std::string kDefaultServerHost = "127.0.0.1";
inline const std::string kDefaultSignUpPage = "http://127.0.0.1:8080/signup.html";
inline const std::string kDefaultDownloadBase = "http://127.0.0.1:8080/";
// The public half of the project's release-signing key (minisign, its base64 line): a
// downloaded client must carry a signature by it unless UPDATEKEY names another.
inline const std::string kDefaultUpdatePublicKey =
    "RWQ0PjqGpMl1+asyF9OXvt8hSQi3FNwwP71BaW37csauFxZMO8ZoAlvK";
inline constexpr int kDefaultServerPort = 1024;

// Key "HOST": the chat server host offered at start.
std::string DefaultServerHost();
// Key "SIGNUP": the sign-up page the login window opens.
std::string SignUpPageAddress();
// Key "DOWNLOAD": the base address of client downloads, always ending in "/".
std::string DownloadBaseAddress();
// Key "UPDATEKEY": the update publisher's minisign public key.
std::string UpdatePublicKey();
// Key "PORT": the chat server's TCP port; a value that is no port number gives 1024.
int ServerPort();
