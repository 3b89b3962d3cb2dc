#include "session/config.h"

#include <charconv>

#include "session/settings.h"

namespace {
std::string Setting(const char* key, const std::string& fallback) {
  std::string v = ReadSetting(kConfigSection, key);
  return v.empty() ? fallback : v;
}
}  // namespace

std::string DefaultServerHost() { return Setting("HOST", kDefaultServerHost); }

std::string SignUpPageAddress() { return Setting("SIGNUP", kDefaultSignUpPage); }

std::string DownloadBaseAddress() {
  std::string base = Setting("DOWNLOAD", kDefaultDownloadBase);
  if (base.back() != '/') base += '/';
  return base;
}

std::string UpdatePublicKey() { return ReadSetting(kConfigSection, "UPDATEKEY"); }

int ServerPort() {
  const std::string v = ReadSetting(kConfigSection, "PORT");
  int port = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  if (ec != std::errc() || end != v.data() + v.size() || port < 1 || port > 65535)
    return kDefaultServerPort;
  return port;
}
