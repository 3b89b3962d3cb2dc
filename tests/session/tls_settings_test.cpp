// The encrypted link's settings as a member writes them in Natterly.INI, on a real file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "session/config.h"
#include "session/session_values.h"

namespace {

namespace fs = std::filesystem;

const std::string kPin = "3238b5ed12a2ad64bd4c8ee2175d21810bc039a43a76192b607a7d249dacd7b3";

// The pin as openssl prints it: upper case, a colon between bytes.
std::string OpenSslStyle(const std::string& hex) {
  // Builds the colon form pair by pair; for example "ab12" becomes "AB:12".
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // A colon goes before every pair except the first.
    if (i) out += ':';
    for (char c : hex.substr(i, 2)) out += static_cast<char>(std::toupper(c));
  }
  return out;
}

class TlsSettingsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temp folder, and XDG_CONFIG_HOME points into it, so any lookup through
  // that variable stays inside the folder.
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/natterly-tls-settings-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Settings gets the temp folder with a trailing slash; each case writes Natterly.INI straight
    // into that folder.
    settings_ = Settings(dir.string() + "/");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    // Removes the folder with everything in it, including the INI file and the config subfolder.
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path dir;
  // SetUp replaces this with Settings on the temp folder before each test body runs.
  Settings settings_{""};
};

TEST_F(TlsSettingsTest, EachValueAsWrittenGivesItsSettingOrARefusalThatNamesIt) {
  // Holds the same digits as kPin with the case mixed; the expected pin is kPin, so case has to be
  // folded to lower.
  const std::string mixedCase = "3238B5ed12A2ad64BD4c8ee2175d21810bc039a43a76192b607a7d249dacd7B3";
  // Refusal suffixes follow the quoted NAME=value exactly as it was written in the file.
  const std::string notYesOrNo = " is neither yes nor no (Y/N, 1/0, yes/no, true/false, on/off)";
  const std::string notAFingerprint = " is not a SHA-256 fingerprint (64 hex digits)";
  // A 200-digit pin; its refusal quotes only the first 120 characters, followed by "...".
  const std::string longPin = std::string(200, 'a');
  struct Case {
    std::string name;
    std::string section;  // the lines under [NATTERLY]; none at all when empty
    bool enabled;
    std::uint16_t port;
    std::string pin;
    // Empty when the values are accepted.
    std::string refusal;
  };
  // A port that is out of range, signed or not a number falls back to 1025 without a refusal. A
  // TLS word that cannot be read turns TLS off, and it is the refusal even when a pin follows. A
  // bad pin leaves TLS as it was set but gives no pin.
  std::vector<Case> cases = {
      {"nothing set: off, port 1025, no pin", "", false, 1025, "", ""},
      {"on, with a port", "TLS=1\nTLSPORT=2000\n", true, 2000, "", ""},
      {"words that mean on, white space and a plus", "tls= yes \ntlsport= +2000 \n", true, 2000, "",
       ""},
      {"blank is off", "TLS= \t\n", false, 1025, "", ""},
      {"port 0", "TLS=1\nTLSPORT=0\n", true, 1025, "", ""},
      {"port past 65535", "TLS=1\nTLSPORT=65536\n", true, 1025, "", ""},
      {"port with letters", "TLS=1\nTLSPORT=20x\n", true, 1025, "", ""},
      {"negative port", "TLS=1\nTLSPORT=-5\n", true, 1025, "", ""},
      {"a word that is neither", "TLS=2\nTLSPORT=2000\n", false, 2000, "", "TLS=2" + notYesOrNo},
      {"a word in another language", "TLS=ja\n", false, 1025, "", "TLS=ja" + notYesOrNo},
      {"yes with more after it", "TLS=yes please\n", false, 1025, "",
       "TLS=yes please" + notYesOrNo},
      {"pin as openssl 3 prints it", "TLS=1\nTLSPIN=sha256 Fingerprint=" + OpenSslStyle(kPin), true,
       1025, kPin, ""},
      {"pin as openssl 1.1 prints it", "TLS=Y\nTLSPIN=SHA256 Fingerprint=" + OpenSslStyle(kPin),
       true, 1025, kPin, ""},
      {"pin of bare digits in mixed case, white space around",
       "TLS=on\nTLSPIN=  " + mixedCase + " \t", true, 1025, kPin, ""},
      {"blank pin: none", "TLS=1\nTLSPIN=   \n", true, 1025, "", ""},
      {"pin without TLS", "TLSPIN=" + OpenSslStyle(kPin), false, 1025, "",
       "TLSPIN=" + OpenSslStyle(kPin) + " needs TLS=Y, but TLS is not set"},
      {"pin with TLS off", "TLS=N\nTLSPIN=" + kPin, false, 1025, "",
       "TLSPIN=" + kPin + " needs TLS=Y, but TLS=N"},
      {"pin with TLS unreadable", "TLS=maybe\nTLSPIN=" + kPin, false, 1025, "",
       "TLS=maybe" + notYesOrNo},
      {"pin a digit short", "TLS=1\nTLSPIN=" + kPin.substr(1), true, 1025, "",
       "TLSPIN=" + kPin.substr(1) + notAFingerprint},
      {"pin a digit long", "TLS=1\nTLSPIN=" + kPin + "0", true, 1025, "",
       "TLSPIN=" + kPin + "0" + notAFingerprint},
      {"pin with a letter past f", "TLS=1\nTLSPIN=" + kPin.substr(1) + "g", true, 1025, "",
       "TLSPIN=" + kPin.substr(1) + "g" + notAFingerprint},
      {"a SHA-1 fingerprint, with TLS off",
       "TLS=0\nTLSPIN=sha1 Fingerprint=" + OpenSslStyle("0123456789abcdef0123456789abcdef01234567"),
       false, 1025, "",
       "TLSPIN=sha1 Fingerprint=01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67" +
           notAFingerprint},
      {"64 digits under another name", "TLS=1\nTLSPIN=md5 Fingerprint=" + kPin, true, 1025, "",
       "TLSPIN=md5 Fingerprint=" + kPin + notAFingerprint},
      {"a long value is shown cut", "TLS=1\nTLSPIN=" + longPin, true, 1025, "",
       "TLSPIN=" + longPin.substr(0, 120) + "..." + notAFingerprint},
  };
  // Every way of writing yes and no, in the file's own style and others, in any case.
  for (const char* yes : {"Y", "y", "1", "yes", "YES", "Yes", "true", "TRUE", "True", "on", "ON"})
    cases.push_back(
        {std::string("TLS=") + yes, std::string("TLS=") + yes + "\n", true, 1025, "", ""});
  // Every spelling gets its own case, with the default port and no refusal.
  for (const char* no : {"N", "n", "0", "no", "NO", "false", "FALSE", "off", "Off"})
    cases.push_back(
        {std::string("TLS=") + no, std::string("TLS=") + no + "\n", false, 1025, "", ""});
  for (const Case& c : cases) {
    // Failures then name the case they came from.
    SCOPED_TRACE(c.name);
    // Removes the last case's file, so an empty section really leaves no file at all.
    fs::remove(dir / "Natterly.INI");
    if (!c.section.empty())
      std::ofstream(dir / "Natterly.INI", std::ios::binary) << "[NATTERLY]\n" << c.section << "\n";
    // Reads anew for each case from whatever file is there now.
    const TlsConfig tls = ReadTlsConfig(settings_);
    EXPECT_EQ(tls.enabled, c.enabled);
    EXPECT_EQ(tls.port, c.port);
    EXPECT_EQ(tls.pin, c.pin);
    EXPECT_EQ(tls.refusal, c.refusal);
  }
}

}  // namespace
