#include "session/config.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "session/settings.h"

namespace {
std::string Setting(const Settings& settings, const char* key, const std::string& fallback) {
  std::string v = settings.ReadSetting(kConfigSection, key);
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

// A yes/no setting as members write it: "Y"/"N", "1"/"0", "yes"/"no", "true"/"false" or
// "on"/"off", letters in any case, white space around it ignored; nothing for any other text.
std::optional<bool> YesOrNo(std::string_view v) {
  const std::string word = Upper(Trimmed(v));
  for (const char* yes : {"Y", "1", "YES", "TRUE", "ON"})
    if (word == yes) return true;
  for (const char* no : {"N", "0", "NO", "FALSE", "OFF"})
    if (word == no) return false;
  return std::nullopt;
}

// How a refusal names a setting: as the line in the file reads, so that the member finds it.
std::string SettingLine(const char* key, std::string_view value) {
  constexpr std::size_t kShown = 120;  // a whole fingerprint line, but no pasted certificate
  value = Trimmed(value);
  if (value.size() <= kShown) return std::string(key) + "=" + std::string(value);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
    --cut;  // whole characters
  return std::string(key) + "=" + std::string(value.substr(0, cut)) + "...";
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

std::string DefaultServerHost(const Settings& settings) {
  return Setting(settings, "HOST", kDefaultServerHost);
}

std::string SignUpPageAddress(const Settings& settings) {
  return Setting(settings, "SIGNUP", kDefaultSignUpPage);
}

std::string DownloadBaseAddress(const Settings& settings) {
  std::string base = Setting(settings, "DOWNLOAD", kDefaultDownloadBase);
  if (base.back() != '/') base += '/';
  return base;
}

std::string UpdatePublicKey(const Settings& settings) {
  return settings.ReadSetting(kConfigSection, "UPDATEKEY");
}

int ServerPort(const Settings& settings) {
  const std::string v = settings.ReadSetting(kConfigSection, "PORT");
  int port = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  if (ec != std::errc() || end != v.data() + v.size() || port < 1 || port > 65535)
    return kDefaultServerPort;
  return port;
}

PeerConfig ReadPeerConfig(const Settings& settings) {
  PeerConfig c;
  c.bindAddress = settings.ReadSetting(kConfigSection, "PEERBIND");
  c.port = PortNumber(settings.ReadSetting(kConfigSection, "PEERPORT")).value_or(kDefaultPeerPort);
  return c;
}

NotifyMode ReadNotifyMode(const Settings& settings) {
  const std::string v = settings.ReadSetting(kConfigSection, "NOTIFY");
  const std::string word = Upper(Trimmed(v));
  if (word == "ALL") return NotifyMode::All;
  if (word == "NONE" || YesOrNo(word) == false) return NotifyMode::None;
  return NotifyMode::Mentions;
}

bool KeepRoomLogs(const Settings& settings) {
  return YesOrNo(settings.ReadSetting(kConfigSection, "LOG")).value_or(true);
}

TlsConfig ReadTlsConfig(const Settings& settings) {
  TlsConfig c;
  c.port = PortNumber(settings.ReadSetting(kConfigSection, "TLSPORT")).value_or(kDefaultTlsPort);
  const std::string on = settings.ReadSetting(kConfigSection, "TLS");
  const std::optional<bool> enabled = Trimmed(on).empty() ? false : YesOrNo(on);
  c.enabled = enabled.value_or(false);
  const std::string pin = settings.ReadSetting(kConfigSection, "TLSPIN");
  // Each unreadable value refuses the link: a member who asked for encryption or for one
  // certificate must not be given less unawares.
  if (!enabled) {
    c.refusal =
        SettingLine("TLS", on) + " is neither yes nor no (Y/N, 1/0, yes/no, true/false, on/off)";
    return c;
  }
  if (Trimmed(pin).empty()) return c;
  const std::optional<std::string> fingerprint = Sha256Fingerprint(Trimmed(pin));
  if (!fingerprint)
    c.refusal = SettingLine("TLSPIN", pin) + " is not a SHA-256 fingerprint (64 hex digits)";
  else if (!c.enabled)
    c.refusal = SettingLine("TLSPIN", pin) + " needs TLS=Y, but " +
                (Trimmed(on).empty() ? std::string("TLS is not set") : SettingLine("TLS", on));
  else
    c.pin = *fingerprint;
  return c;
}
