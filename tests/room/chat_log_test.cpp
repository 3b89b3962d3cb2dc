// The log kept of every line shown in a room.
#include "room/chat_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/slurp.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder made by mkdtemp, which rewrites the Xs in place and so needs a
// writable array. TearDown removes the folder with everything in it.
class ChatLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/natterly-logs-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Each line goes into the member's folder, then the room's folder, then a file named for the date
// from the first eight digits of the stamp. The time comes from the next six digits. The room name
// and text are converted to UTF-8, and each line of code goes on its own line, indented four
// spaces, with CR LF dropped.
TEST_F(ChatLogTest, LinesLandInTheDaysFileOldestFirstWithCodeIndented) {
  {
    ChatLog log(dir.string(), "amy", "\xb6\xa2\xb2\xe1\xab\xc7");  // 閒聊室
    EXPECT_EQ(log.Append("20020716134521", "bob", "hello \xa7\x41\xa6\x6e", ""),
              ChatLog::Result::Written);
    EXPECT_EQ(log.Append("20020716134522", "amy", "the fix:", "int a;\r\n  return 1;\r\n"),
              ChatLog::Result::Written);
    EXPECT_EQ(log.Append("20020717000001", "bob", "next day", ""), ChatLog::Result::Written);
  }
  // Read only after the ChatLog has left its scope, so the files are closed.
  const fs::path room = dir / "amy" / "閒聊室";
  EXPECT_EQ(Slurp(room / "2002-07-16.log"),
            "13:45:21 bob: hello 你好\n"
            "13:45:22 amy: the fix:\n"
            "    int a;\n"
            "      return 1;\n");
  EXPECT_EQ(Slurp(room / "2002-07-17.log"), "00:00:01 bob: next day\n");
}

// Separators and control characters in a room name become '_'. An empty name, '.' or '..' gets a
// '_' in front. As a result every room stays one level below the member's folder: "../../etc"
// becomes ".._.._etc".
TEST_F(ChatLogTest, EachRoomHasItsOwnFileAndANameNeverLeavesItsFolder) {
  struct Case {
    std::string room, folder;
  } cases[] = {{"one", "one"}, {"two", "two"}, {"../../etc", ".._.._etc"}, {"..", "_.."},
               {".", "_."},    {"", "_"},      {"a/b\\c", "a_b_c"},        {"x\ty\x7f", "x_y_"}};
  for (const Case& c : cases) {
    ChatLog log(dir.string(), "amy", c.room);
    EXPECT_EQ(log.Append("20020716134521", "bob", "hi", ""), ChatLog::Result::Written) << c.room;
    EXPECT_EQ(fs::path(log.currentFile()).parent_path(), dir / "amy" / c.folder) << c.room;
    EXPECT_TRUE(fs::exists(dir / "amy" / c.folder / "2002-07-16.log")) << c.room;
  }
  // Nothing was written beside the member's folder.
  std::size_t entries = 0;
  // The temporary folder must hold nothing but the member's folder.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename(), "amy");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// A plain file sits where the member's folder should go, so making the folder fails. The first
// failure is reported with that path. Later appends give FailedBefore, even for a new day's file.
TEST_F(ChatLogTest, AFolderThatCannotBeWrittenFailsOnceAndThenStaysQuiet) {
  std::ofstream(dir / "amy") << "a file where the member's folder should be";
  ChatLog log(dir.string(), "amy", "room");
  EXPECT_EQ(log.Append("20020716134521", "bob", "one", ""), ChatLog::Result::FailedNow);
  EXPECT_NE(log.failure().find((dir / "amy").string()), std::string::npos) << log.failure();
  EXPECT_EQ(log.Append("20020716134522", "bob", "two", ""), ChatLog::Result::FailedBefore);
  EXPECT_EQ(log.Append("20020717134522", "bob", "three", ""), ChatLog::Result::FailedBefore);

  ChatLog off("", "amy", "room");  // no folder known: no log, no failure
  EXPECT_EQ(off.Append("20020716134521", "bob", "one", ""), ChatLog::Result::Off);
}

// The file system refuses to let a file grow past `bytes` while it lives, as a full disk does
// (the limit on a file's size makes a write stop part way, then fail).
class FileSizeLimit {
 public:
  // Lowers only the soft limit on file size and ignores SIGXFSZ, whose default action ends the
  // process. A write past the limit then returns an error instead. The destructor restores both
  // the limit and the signal handler.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedSignal_);
  }

 private:
  rlimit saved_{};
  void (*savedSignal_)(int) = nullptr;
};

// After a refused write, the file must hold exactly what it held before, with no partial line. A
// new ChatLog for the same room then appends after that content.
TEST_F(ChatLogTest, ALineTheDiskHasNoRoomForLeavesNothingOfItself) {
  ChatLog log(dir.string(), "amy", "room");
  ASSERT_EQ(log.Append("20020716134521", "bob", "first", ""), ChatLog::Result::Written);
  const std::string before = Slurp(log.currentFile());
  ASSERT_EQ(before, "13:45:21 bob: first\n");
  {
    // Ten bytes is less than the next line needs, so the write stops part way.
    FileSizeLimit full(before.size() + 10);  // room for a part of the next line only
    EXPECT_EQ(log.Append("20020716134522", "bob", "a line too long for what is left", "int a;\r\n"),
              ChatLog::Result::FailedNow);
  }
  EXPECT_NE(log.failure().find(log.currentFile()), std::string::npos) << log.failure();
  EXPECT_EQ(Slurp(log.currentFile()), before);
  // With room again, a new log of the room starts on a line of its own.
  ChatLog later(dir.string(), "amy", "room");
  ASSERT_EQ(later.Append("20020716134523", "bob", "again", ""), ChatLog::Result::Written);
  EXPECT_EQ(Slurp(later.currentFile()), before + "13:45:23 bob: again\n");
}

// LogsFolder uses XDG_DATA_HOME only when it is absolute, else HOME followed by .local/share. Both
// variables are put back afterwards, and XDG_DATA_HOME is unset again if it was not set before.
TEST(ChatLogFolder, FollowsXdgDataHomeElseHome) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string saved = savedXdg ? savedXdg : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(LogsFolder(), "/data/here/natterly/logs");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/amy", 1);
  EXPECT_EQ(LogsFolder(), "/home/amy/.local/share/natterly/logs");
  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedXdg)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
