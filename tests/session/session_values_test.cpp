/*
 * Tests how the client chooses the folder for its settings. AppDirFromProgramPath is checked on a
 * backslash path, a slash path, a drive-relative name and a bare name. ChooseAppDir runs in a
 * fresh temporary folder with XDG_CONFIG_HOME pointing inside it, so any per-user folder is
 * created there and not in the real home. The fixture removes the folder and the variable
 * afterwards and puts HOME back, because one test moves it.
 */
#include "session/session_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/settings.h"

// The separator kept is the path's own; a drive-relative name gains "/" after the colon, and a
// bare name gives "/".
TEST(AppDir, FolderOfTheProgramWithOneTrailingSeparator) {
  struct Case {
    std::string path, dir;
  };
  const Case cases[] = {
      {"C:\\Tools\\chat.exe", "C:\\Tools\\"},
      {"/opt/natterly/natterly", "/opt/natterly/"},
      {"C:chat.exe", "C:/"},
      {"natterly", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppDirFromProgramPath(c.path), c.dir) << c.path;
}

// Where an installed client keeps its settings: beside itself only when it may write there.
class ChooseAppDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/natterly-appdir-XXXXXX";
    // mkdtemp fills in the X's of tmpl in place; root copies the result before tmpl goes out of
    // scope.
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/app");
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    const char* home = std::getenv("HOME");
    hadHome = home != nullptr;
    if (home) savedHome = home;
  }
  void TearDown() override {
    // Gives write permission back to ro so remove_all can delete inside it; the error_code
    // overload keeps this quiet when ro was never created.
    std::filesystem::permissions(root + "/ro", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root);
    ::unsetenv("XDG_CONFIG_HOME");
    if (hadHome) ::setenv("HOME", savedHome.c_str(), 1);
  }
  std::string root, savedHome;
  Settings settings_{""};
  bool hadHome = false;
  std::error_code ignored;
};

// A writable program folder wins, and no per-user folder is made.
TEST_F(ChooseAppDirTest, ProgramFolderWhenWritable) {
  EXPECT_EQ(ChooseAppDir(root + "/app/natterly"), root + "/app/");
  EXPECT_FALSE(std::filesystem::exists(root + "/config"));
}

TEST_F(ChooseAppDirTest, PerUserFolderWhenTheProgramFolderCannotBeWritten) {
  std::vector<std::string> unwritable = {root + "/absent/natterly"};
  // Permission bits do not stop the superuser.
  if (::geteuid() != 0) {
    std::filesystem::create_directories(root + "/ro");
    std::filesystem::permissions(root + "/ro", std::filesystem::perms(0555));
    unwritable.push_back(root + "/ro/natterly");
  }
  for (const std::string& program : unwritable) {
    // Cleared each round so that every program path has to create the per-user folder itself, with
    // mode 0700.
    std::filesystem::remove_all(root + "/config");
    settings_ = Settings(ChooseAppDir(program));
    EXPECT_EQ(settings_.AppDir(), root + "/config/natterly/") << program;
    EXPECT_EQ(std::filesystem::status(root + "/config/natterly").permissions(),
              std::filesystem::perms(0700));
    // The settings now survive: before, the write was refused and lost.
    settings_.WriteSetting("LOGIN", "ID", "member7");
    EXPECT_EQ(ReadSettingFile(root + "/config/natterly/Natterly.INI", "LOGIN", "ID"), "member7");
  }

  // Without XDG_CONFIG_HOME the folder is under HOME; a relative one does not count.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  EXPECT_EQ(ChooseAppDir(root + "/absent/natterly"), root + "/home/.config/natterly/");
}

TEST_F(ChooseAppDirTest, ProgramFolderStaysWhenNoPerUserFolderCanBeHad) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is nowhere per-user to go, so the program's folder comes back
  // even though it does not exist.
  EXPECT_EQ(ChooseAppDir(root + "/absent/natterly"), root + "/absent/");
  // A file where the folder should be.
  ::setenv("XDG_CONFIG_HOME", (root + "/blocked").c_str(), 1);
  // A plain file at the XDG path stops the folder from being created, which again leaves the
  // program's folder.
  std::ofstream(root + "/blocked") << "x";
  EXPECT_EQ(ChooseAppDir(root + "/absent/natterly"), root + "/absent/");
}
