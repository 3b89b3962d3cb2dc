// The encrypted link's settings as a member writes them in Natterly.INI, on a real file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "session/config.h"
#include "session/session_values.h"

namespace {

namespace fs = std::filesystem;

const std::string kPin = "3238b5ed12a2ad64bd4c8ee2175d21810bc039a43a76192b607a7d249dacd7b3";

// The pin as openssl prints it: upper case, a colon between bytes.
std::string OpenSslStyle(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    for (char c : hex.substr(i, 2)) out += static_cast<char>(std::toupper(c));
  }
  return out;
}

class TlsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/natterly-tls-settings-XXXXXX";
    dir = ::mkdtemp(tmpl);
    AppDir = dir.string() + "/";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::path dir;
};

TEST_F(TlsSettingsTest, EachValueAsWrittenGivesItsSetting) {
  const std::string mixedCase = "3238B5ed12A2ad64BD4c8ee2175d21810bc039a43a76192b607a7d249dacd7B3";
  struct Case {
    const char* name;
    std::string section;  // the lines under [NATTERLY]; none at all when empty
    bool enabled;
    std::uint16_t port;
    std::string pin;
    bool malformed;
  };
  const Case cases[] = {
      {"nothing set: off, port 1025, no pin", "", false, 1025, "", false},
      {"on, with a port", "TLS=1\nTLSPORT=2000\n", true, 2000, "", false},
      {"words that mean on, white space and a plus", "tls= yes \ntlsport= +2000 \n", true, 2000, "",
       false},
      {"TRUE", "TLS=TRUE\n", true, 1025, "", false},
      {"on", "TLS=on\n", true, 1025, "", false},
      {"0 is off", "TLS=0\nTLSPORT=2000\n", false, 2000, "", false},
      {"no is off", "TLS=no\n", false, 1025, "", false},
      {"any other word is off", "TLS=2\n", false, 1025, "", false},
      {"port 0", "TLS=1\nTLSPORT=0\n", true, 1025, "", false},
      {"port past 65535", "TLS=1\nTLSPORT=65536\n", true, 1025, "", false},
      {"port with letters", "TLS=1\nTLSPORT=20x\n", true, 1025, "", false},
      {"negative port", "TLS=1\nTLSPORT=-5\n", true, 1025, "", false},
      {"pin as openssl 3 prints it", "TLS=1\nTLSPIN=sha256 Fingerprint=" + OpenSslStyle(kPin), true,
       1025, kPin, false},
      {"pin as openssl 1.1 prints it", "TLS=1\nTLSPIN=SHA256 Fingerprint=" + OpenSslStyle(kPin),
       true, 1025, kPin, false},
      {"pin with colons only", "TLSPIN=" + OpenSslStyle(kPin), false, 1025, kPin, false},
      {"pin of bare digits in mixed case, white space around", "TLSPIN=  " + mixedCase + " \t",
       false, 1025, kPin, false},
      {"blank pin: none", "TLSPIN=   \n", false, 1025, "", false},
      {"pin a digit short", "TLSPIN=" + kPin.substr(1), false, 1025, "", true},
      {"pin a digit long", "TLSPIN=" + kPin + "0", false, 1025, "", true},
      {"pin with a letter past f", "TLSPIN=" + kPin.substr(1) + "g", false, 1025, "", true},
      {"a SHA-1 fingerprint",
       "TLSPIN=sha1 Fingerprint=" + OpenSslStyle("0123456789abcdef0123456789abcdef01234567"), false,
       1025, "", true},
      {"64 digits under another name", "TLSPIN=md5 Fingerprint=" + kPin, false, 1025, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "Natterly.INI");
    if (!c.section.empty())
      std::ofstream(dir / "Natterly.INI", std::ios::binary) << "[NATTERLY]\n" << c.section << "\n";
    const TlsConfig tls = ReadTlsConfig();
    EXPECT_EQ(tls.enabled, c.enabled);
    EXPECT_EQ(tls.port, c.port);
    EXPECT_EQ(tls.pin, c.pin);
    EXPECT_EQ(tls.pinMalformed, c.malformed);
  }
}

}  // namespace
