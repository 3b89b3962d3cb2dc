// The settings file, the sealed password and our own settings, on real files.
#include "session/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/config.h"
#include "session/password_seal.h"
#include "session/session_values.h"
#include "support/slurp.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends exactly as given; the temporary stream is flushed and closed at the
// end of the statement, before any read.
void Put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A private folder as AppDir and as the user's configuration folder.
class SettingsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder; its app subfolder, with a trailing separator, is the
  // Settings folder, and Natterly.INI in it is the file the tests inspect.
  void SetUp() override {
    char tmpl[] = "/tmp/natterly-settings-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "app");
    settings_ = Settings((dir / "app").string() + "/");
    ini = dir / "app" / "Natterly.INI";
    // Points the per-user folder inside the temporary one, so the seal key is created there.
    UseConfig("config-a");
  }
  void TearDown() override {
    // Tests remove permissions from folders; giving the owner full rights back, to the top folder
    // first, lets the iteration and remove_all reach every folder.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // Changing XDG_CONFIG_HOME changes which key file SealKeyPath, sealing and unsealing use.
  void UseConfig(const std::string& name) { ::setenv("XDG_CONFIG_HOME", (dir / name).c_str(), 1); }

  fs::path dir, ini;
  Settings settings_{""};
};

// Section and key names match in any case, a key with an empty value reads like a missing one, ";"
// lines are skipped, and the same key in another section stays separate.
TEST_F(SettingsTest, ReadsFindNamesInAnyCaseAndTreatEmptyAsMissing) {
  EXPECT_EQ(settings_.ReadSetting("LOGIN", "ID"), "");  // no file at all
  EXPECT_FALSE(fs::exists(ini));

  Put(ini, "; written by hand\n[login]\nid=abc\nPassWord=\n[ROOM]\nMAX=Y\n[Other]\nid=zzz\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"LOGIN", "ID", "abc"},  {"Login", "iD", "abc"}, {"LOGIN", "PASSWORD", ""},
      {"LOGIN", "SAVEIT", ""}, {"ROOM", "MAX", "Y"},   {"ROOM", "ID", ""},
      {"NOSUCH", "ID", ""},    {"OTHER", "ID", "zzz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settings_.ReadSetting(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST_F(SettingsTest, WritesCreateAndReplaceAndValuesReadBackAsWritten) {
  const std::string big5 = "\xa4\xa4\xa4\xe5\x5c";  // Big5 with a backslash trail byte
  settings_.WriteSetting("LOGIN", "ID", big5);
  settings_.WriteSetting("LOGIN", "PASSWORD", "");
  settings_.WriteSetting("ROOM", "MAX", "N");
  // The line is rewritten with the key spelled as given this time, while the section header keeps
  // its first spelling.
  settings_.WriteSetting("login", "id", "second");  // the existing key, in other case
  // A file the writer creates uses CR LF line ends.
  EXPECT_EQ(Slurp(ini), "[LOGIN]\r\nid=second\r\nPASSWORD=\r\n[ROOM]\r\nMAX=N\r\n");
  // Reading back gives the exact bytes, so the trailing backslash byte is not taken as an escape.
  settings_.WriteSetting("LOGIN", "ID", big5);
  EXPECT_EQ(settings_.ReadSetting("LOGIN", "ID"), big5);

  // Reads are cut at 2047 bytes; the file keeps what was written.
  const std::string longValue(3000, 'x');
  settings_.WriteSetting("ROOM", "TEXTCOLOR", longValue);
  EXPECT_EQ(settings_.ReadSetting("ROOM", "TEXTCOLOR"), std::string(2047, 'x'));
  EXPECT_NE(Slurp(ini).find(longValue), std::string::npos);

  // A line break cannot smuggle in a key of its own.
  settings_.WriteSetting("LOGIN", "ID", "abc\r\nSAVEIT=Y");
  // Reading stops at the written line break, so only "abc" belongs to ID.
  EXPECT_EQ(settings_.ReadSetting("LOGIN", "ID"), "abc");
  EXPECT_EQ(settings_.ReadSetting("LOGIN", "SAVEIT"), "");
}

// Only the target line changes, or lines are added; every other byte of the hand-written file
// survives. A replaced line loses the spaces around its key and value, as in "  ID = old "
// becoming "ID=new".
TEST_F(SettingsTest, WritingKeepsEveryOtherLineByteForByte) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"CR LF, comments, other sections, key replaced in place",
       "; keep me\r\n[ROOM]\r\nMAX=Y\r\n\r\n[LOGIN]\r\n  ID = old \r\n# "
       "note=1\r\nSAVEIT=Y\r\n[X]\r\nID=1",
       "; keep me\r\n[ROOM]\r\nMAX=Y\r\n\r\n[LOGIN]\r\nID=new\r\n# "
       "note=1\r\nSAVEIT=Y\r\n[X]\r\nID=1"},
      {"LF, key added after the section's last line, before its blank lines",
       "[LOGIN]\nSAVEIT=N\n\n[ROOM]\nMAX=Y\n", "[LOGIN]\nSAVEIT=N\nID=new\n\n[ROOM]\nMAX=Y\n"},
      {"no final line end, section added", "[ROOM]\nMAX=Y", "[ROOM]\nMAX=Y\n[LOGIN]\nID=new\n"},
      // A lone CR ends no line when the file is read, so it cannot end the lines added.
      {"last line ended by a lone CR", "[ROOM]\nMAX=Y\r", "[ROOM]\nMAX=Y\r\n[LOGIN]\nID=new\n"},
      // Reading takes one CR off a line; the line must read the same once it gains an LF.
      {"a CR of the line's own before the last CR", "[LOGIN]\nA=1\n[OTHER]\r\r",
       "[LOGIN]\nA=1\n[OTHER]\r\r\nID=new\n"},
      {"only line ended by a lone CR", "; hand\r", "; hand\r\n[LOGIN]\r\nID=new\r\n"},
  };
  for (const auto& c : cases) {
    Put(ini, c.before);
    settings_.WriteSetting("LOGIN", "ID", "new");
    EXPECT_EQ(Slurp(ini), c.after) << c.name;
    EXPECT_EQ(settings_.ReadSetting("LOGIN", "ID"), "new") << c.name;
  }
  // Replaced atomically: nothing is left beside it, and it keeps its permissions.
  fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
  settings_.WriteSetting("LOGIN", "ID", "again");
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Exactly one entry left in the folder means no temporary or backup file remains beside the
  // settings file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "app"), fs::directory_iterator()), 1);
}

// Writes refused by a read-only file leave it unchanged, with no error raised.
TEST_F(SettingsTest, RefusedWritesAreLostSilently) {
  Put(ini, "[LOGIN]\r\nID=kept\r\n");
  fs::permissions(ini, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  settings_.WriteSetting("LOGIN", "ID", "lost");
  settings_.WriteSetting("LOGIN", "SAVEIT", "Y");
  EXPECT_EQ(Slurp(ini), "[LOGIN]\r\nID=kept\r\n");

  // A folder that refuses new files: checked in a child that is not the superuser,
  // whom folder permissions would not stop.
  fs::permissions(dir, fs::perms::all);
  // The folder keeps read and search rights but loses write, so a new settings file cannot be made
  // in it.
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // Forked so the user change happens only in the child. The child drops superuser rights when it
  // has them and exits 3 if it cannot; it exits 0 only when the read comes back empty and no file
  // was created.
  pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    settings_ = Settings((dir / "ro").string() + "/");
    settings_.WriteSetting("LOGIN", "ID", "lost");  // must neither crash nor throw
    ::_exit(settings_.ReadSetting("LOGIN", "ID").empty() && !fs::exists(dir / "ro" / "Natterly.INI")
                ? 0
                : 1);
  }
  // The parent needs a normal exit with status 0; 1 means a value or file appeared, and 3 that
  // rights could not be dropped.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // A folder that does not exist.
  settings_ = Settings((dir / "missing").string() + "/");
  // A write into a folder that does not exist is lost as well, and the read comes back empty.
  settings_.WriteSetting("LOGIN", "ID", "lost");
  EXPECT_EQ(settings_.ReadSetting("LOGIN", "ID"), "");
}

// A sealed value starts with kSealMarker, hides the password, has no line break so it fits on one
// settings line, and unseals to the original bytes. The key file is 32 bytes, owner read-write
// only, in a folder only its owner can use.
TEST_F(SettingsTest, SealedPasswordRoundTripsAndTheKeyIsPrivate) {
  const std::string password = "p\xa4\xa4ss word";
  const std::string sealed = SealPassword(password);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  ASSERT_EQ(sealed.rfind(kSealMarker, 0), 0u);
  EXPECT_EQ(sealed.find(password), std::string::npos);
  EXPECT_EQ(sealed.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(UnsealPassword(sealed), password);
  EXPECT_NE(SealPassword(password), sealed);  // a fresh nonce each time

  const fs::path key = SealKeyPath();
  EXPECT_EQ(key, dir / "config-a" / "natterly" / "password.key");
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Through the settings file, as the login window stores it.
  settings_.WriteSetting("LOGIN", "PASSWORD", SealPassword(password));
  EXPECT_EQ(UnsealPassword(settings_.ReadSetting("LOGIN", "PASSWORD")), password);
  EXPECT_EQ(Slurp(ini).find(password), std::string::npos);
  // An empty password seals to an empty string, so an empty stored value stays empty.
  EXPECT_EQ(SealPassword(""), "");
}

TEST_F(SettingsTest, ValuesThatDoNotUnsealReadEmptyAndClearOnesPassThrough) {
  const std::string sealed = SealPassword("secret");
  std::string flipped = sealed;
  // Replaces one character past the marker with 'A', or with 'B' when it already is 'A', so the
  // stored bytes always differ from the sealed ones.
  flipped[kSealMarker.size() + 30] = flipped[kSealMarker.size() + 30] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string stored, expected;
  } cases[] = {
      {"damaged sealed bytes", flipped, ""},
      {"cut short", sealed.substr(0, kSealMarker.size() + 20), ""},
      {"marker only", kSealMarker, ""},
      {"not Base64", kSealMarker + "!!!!****", ""},
      {"trailing garbage", sealed + "#", ""},
      {"clear password of an older client", "secret", "secret"},
      {"empty", "", ""},
  };
  // Anything carrying the marker that fails to open reads as empty; a value without the marker
  // comes back as it is.
  for (const auto& c : cases) EXPECT_EQ(UnsealPassword(c.stored), c.expected) << c.name;

  UseConfig("config-b");  // another account or computer: another key
  EXPECT_EQ(UnsealPassword(sealed), "");
  EXPECT_FALSE(fs::exists(SealKeyPath()));  // reading never creates a key
  UseConfig("config-a");
  EXPECT_EQ(UnsealPassword(sealed), "secret");

  // A damaged key file opens nothing; the next seal replaces it with a good key.
  Put(SealKeyPath(), "short");
  EXPECT_EQ(UnsealPassword(sealed), "");
  const std::string resealed = SealPassword("secret");
  EXPECT_EQ(UnsealPassword(resealed), "secret");
}

// Port defaults to 80 and the bind address to empty; any non-number or value outside 1 to 65535
// falls back to 80.
TEST_F(SettingsTest, PeerPortAndAddressComeFromTheSettingsWithDefaults) {
  PeerConfig c = ReadPeerConfig(settings_);
  EXPECT_EQ(c.port, 80);
  EXPECT_TRUE(c.bindAddress.empty());
  settings_.WriteSetting("NATTERLY", "PEERPORT", "5555");
  settings_.WriteSetting("NATTERLY", "PEERBIND", "127.0.0.2");
  c = ReadPeerConfig(settings_);
  EXPECT_EQ(c.port, 5555);
  EXPECT_EQ(c.bindAddress, "127.0.0.2");
  for (const char* bad : {"abc", "0", "70000", "-1"}) {
    settings_.WriteSetting("NATTERLY", "PEERPORT", bad);
    EXPECT_EQ(ReadPeerConfig(settings_).port, 80) << bad;
  }
}

// White space, including the named Unicode spaces and one leading byte order mark, is skipped only
// around the number. Any other character, a sign with no digits, a hex form or an overflowing
// value gives the default 80; a plus sign and leading zeros are accepted.
TEST_F(SettingsTest, PeerPortIsReadPastWhiteSpaceAroundItOnly) {
  const std::string ideographicSpace = "\xE3\x80\x80", noBreakSpace = "\xC2\xA0",
                    byteOrderMark = "\xEF\xBB\xBF", zeroWidthSpace = "\xE2\x80\x8B",
                    fullWidthFive = "\xEF\xBC\x95";
  struct Case {
    std::string written;
    int port;
  } cases[] = {
      {" 5555\t", 5555},
      {ideographicSpace + "5555" + ideographicSpace, 5555},
      {noBreakSpace + "5555", 5555},
      {byteOrderMark + "5555", 5555},
      {"+5555", 5555},
      {"005555", 5555},
      {"1", 1},
      {"65535", 65535},
      {"65536", 80},
      {"4294967297", 80},
      {"5 5", 80},
      {"0x10", 80},
      {"+", 80},
      {zeroWidthSpace + "5555", 80},
      {fullWidthFive, 80},
      {ideographicSpace + byteOrderMark + "5555", 80},  // a byte order mark counts only first
  };
  for (const Case& c : cases) {
    settings_.WriteSetting("NATTERLY", "PEERPORT", c.written);
    EXPECT_EQ(ReadPeerConfig(settings_).port, c.port) << "[" << c.written << "]";
  }
}

// NOTIFY matches in any case after trimming; "N", "off", "FALSE", "0" and "none" give None, "all"
// gives All, and anything else gives Mentions. LOG turns off only for "0", "N", "no", "off" and
// "false" in any case, trimmed; empty or unknown values keep logs.
TEST_F(SettingsTest, NotificationsAndLogsFollowTheirKeys) {
  EXPECT_EQ(ReadNotifyMode(settings_), NotifyMode::Mentions);
  EXPECT_TRUE(KeepRoomLogs(settings_));
  struct Case {
    const char* notify;
    NotifyMode mode;
    const char* log;
    bool keep;
  } cases[] = {
      {"ALL", NotifyMode::All, "0", false},         {"none", NotifyMode::None, "1", true},
      {"Mentions", NotifyMode::Mentions, "", true}, {"loud", NotifyMode::Mentions, "maybe", true},
      {" all ", NotifyMode::All, "N", false},       {"N", NotifyMode::None, "n", false},
      {"off", NotifyMode::None, "no", false},       {"FALSE", NotifyMode::None, "Off", false},
      {"0", NotifyMode::None, " false ", false},    {"Y", NotifyMode::Mentions, "Y", true},
      {"on", NotifyMode::Mentions, "yes", true},    {"1", NotifyMode::Mentions, "TRUE", true}};
  for (const Case& c : cases) {
    Put(ini, std::string("[NATTERLY]\nNOTIFY=") + c.notify + "\nLOG=" + c.log + "\n");
    EXPECT_EQ(ReadNotifyMode(settings_), c.mode) << c.notify;
    EXPECT_EQ(KeepRoomLogs(settings_), c.keep) << c.log;
  }
}

// Each of these settings falls back to a built-in value when absent. The section name matches in
// any case, and the download base gains a trailing "/".
TEST_F(SettingsTest, OwnSettingsFallBackToBuiltInDefaults) {
  EXPECT_EQ(DefaultServerHost(settings_), "127.0.0.1");
  EXPECT_EQ(SignUpPageAddress(settings_), kDefaultSignUpPage);
  EXPECT_EQ(DownloadBaseAddress(settings_), kDefaultDownloadBase);
  EXPECT_EQ(UpdatePublicKey(settings_), "");  // no key built in
  EXPECT_EQ(ServerPort(settings_), 1024);

  Put(ini,
      "[natterly]\nhost=chat.example.org\nSIGNUP=https://example.org/join\n"
      "DOWNLOAD=https://example.org/dl\nUPDATEKEY=RWQkey\nPORT=2048\n");
  EXPECT_EQ(DefaultServerHost(settings_), "chat.example.org");
  EXPECT_EQ(SignUpPageAddress(settings_), "https://example.org/join");
  EXPECT_EQ(DownloadBaseAddress(settings_), "https://example.org/dl/");
  EXPECT_EQ(UpdatePublicKey(settings_), "RWQkey");
  EXPECT_EQ(ServerPort(settings_), 2048);

  // An empty, non-numeric, out-of-range, negative or trailing-junk port gives 1024, and an empty
  // HOST gives the built-in host.
  for (const char* bad : {"", "abc", "0", "65536", "12x", "-5"}) {
    Put(ini, std::string("[NATTERLY]\nPORT=") + bad + "\nHOST=\n");
    EXPECT_EQ(ServerPort(settings_), 1024) << bad;
    EXPECT_EQ(DefaultServerHost(settings_), "127.0.0.1");
  }
}

}  // namespace
