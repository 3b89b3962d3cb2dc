#include "session/config.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "session/settings.h"

namespace {
std::string Setting(const char* key, const std::string& fallback) {
  std::string v = ReadSetting(kConfigSection, key);
  return v.empty() ? fallback : v;
}

// White space in UTF-8 beyond ASCII's: a value typed with a Chinese input method may end in
// an ideographic space, one edited elsewhere in a no-break space.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `v` without white space at either end, nor the byte order mark an editor may put first.
std::string_view Trimmed(std::string_view v) {
  if (v.starts_with(kByteOrderMark)) v.remove_prefix(kByteOrderMark.size());
  auto ascii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    if (!v.empty() && ascii(v.front())) {
      v.remove_prefix(1);
      trimmed = true;
    }
    for (std::string_view space : kWideSpaces)
      if (v.starts_with(space)) {
        v.remove_prefix(space.size());
        trimmed = true;
      }
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    if (!v.empty() && ascii(v.back())) {
      v.remove_suffix(1);
      trimmed = true;
    }
    for (std::string_view space : kWideSpaces)
      if (v.ends_with(space)) {
        v.remove_suffix(space.size());
        trimmed = true;
      }
  }
  return v;
}

std::string Upper(std::string_view v) {
  std::string up(v);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return up;
}

// A port number from 1 to 65535, white space around it and a leading "+" allowed.
std::optional<std::uint16_t> PortNumber(const std::string& setting) {
  std::string_view port = Trimmed(setting);
  if (port.starts_with('+')) port.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v < 1 || v > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The fingerprint's 64 hex digits in lower case, or nothing when `v` holds no SHA-256 one.
std::optional<std::string> Sha256Fingerprint(std::string_view v) {
  if (const std::size_t eq = v.rfind('='); eq != std::string_view::npos) {
    if (Upper(Trimmed(v.substr(0, eq))) != "SHA256 FINGERPRINT") return std::nullopt;
    v = Trimmed(v.substr(eq + 1));
  }
  std::string hex;
  for (char c : v) {
    if (c == ':') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    hex += c;
  }
  if (hex.size() != 64) return std::nullopt;
  return hex;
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

PeerConfig ReadPeerConfig() {
  PeerConfig c;
  c.bindAddress = ReadSetting(kConfigSection, "PEERBIND");
  c.port = PortNumber(ReadSetting(kConfigSection, "PEERPORT")).value_or(kDefaultPeerPort);
  return c;
}

NotifyMode ReadNotifyMode() {
  const std::string v = Upper(ReadSetting(kConfigSection, "NOTIFY"));
  if (v == "ALL") return NotifyMode::All;
  if (v == "NONE") return NotifyMode::None;
  return NotifyMode::Mentions;
}

bool KeepRoomLogs() { return ReadSetting(kConfigSection, "LOG") != "0"; }

TlsConfig ReadTlsConfig() {
  TlsConfig c;
  const std::string on = Upper(Trimmed(ReadSetting(kConfigSection, "TLS")));
  c.enabled = on == "1" || on == "YES" || on == "TRUE" || on == "ON";
  c.port = PortNumber(ReadSetting(kConfigSection, "TLSPORT")).value_or(kDefaultTlsPort);
  const std::string pin = ReadSetting(kConfigSection, "TLSPIN");
  if (!Trimmed(pin).empty()) {
    const std::optional<std::string> fingerprint = Sha256Fingerprint(Trimmed(pin));
    c.pin = fingerprint.value_or("");
    c.pinMalformed = !fingerprint;
  }
  return c;
}
