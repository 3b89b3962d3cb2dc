/*
 * Checks MessageList, which keeps rows newest first, each with its code and image index held
 * beside it, together with its helpers. ChatTime cuts a time out of an ID, BuildTranscript writes
 * the list with CR LF, CodeLines splits code into lines, and WriteTextFile saves a file and names
 * the failure.
 */
#include "room/message_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

const std::string kId = "2002071613452100";  // characters 9-14: 13 45 21

struct Line {
  std::string id, speaker, color, emoticon, text, code;
};

// Every line goes to the same room; the cases vary everything else.
void Insert(MessageList& list, const Line& l) {
  InsertChatLine(list, l.id, l.speaker, "room", l.color, l.emoticon, l.text, l.code);
}

// The third cell is "C" only when the line has code. The ID, colour and emoticon are kept as
// given, and an emoticon that is not a number gives image -1.
TEST(MessageListTest, InsertChatLineFillsTheCellsAtTheTop) {
  MessageList list;
  Insert(list, {kId, "abc", "255", "3", "hello", ""});
  Insert(list, {"200207160830", "def", "0", "x", "\xA7\x41\xA6\x6E", "a\r\nb"});
  ASSERT_EQ(list.size(), 2u);
  // Newest on top; a short ID gives a partial time with both colons.
  EXPECT_EQ(list.rows().row(0),
            (Row{"08:30:", "def", "C", "\xA7\x41\xA6\x6E", "200207160830", "0", "x"}));
  EXPECT_EQ(list.code(0), "a\r\nb");
  EXPECT_EQ(list.imageIndex(0), -1);  // not a number
  EXPECT_EQ(list.rows().row(1), (Row{"13:45:21", "abc", "", "hello", kId, "255", "3"}));
  EXPECT_EQ(list.code(1), "");
  EXPECT_EQ(list.imageIndex(1), 3);
}

// ChatTime takes characters 9 to 14 of the ID and puts colons after the second and fourth, keeping
// both colons even when characters are missing. Nine characters give "9::", and none give "::".
// The image index takes a whole number that fits an int after leading blanks, and 0 also maps to
// -1.
TEST(MessageListTest, TimeAndImageIndexEdgeCases) {
  EXPECT_EQ(ChatTime(""), "::");
  EXPECT_EQ(ChatTime("123456789"), "9::");
  EXPECT_EQ(ChatTime("20020716134521"), "13:45:21");
  struct Case {
    const char* emoticon;
    int image;
  };
  for (const Case& c : {Case{"0", -1}, Case{"", -1}, Case{"7", 7}, Case{"-2", -2}, Case{"3a", -1},
                        Case{"99999999999", -1}, Case{" 4", 4}}) {
    MessageList list;
    Insert(list, {kId, "s", "0", c.emoticon, "t", ""});
    EXPECT_EQ(list.imageIndex(0), c.image) << c.emoticon;
  }
}

// Each entry is the time, speaker and text ended by CR LF. Only an entry with code adds that code
// and another CR LF after it.
TEST(MessageListTest, TranscriptIsNewestFirstWithCodeAndCrLf) {
  MessageList list;
  Insert(list, {kId, "abc", "0", "0", "first", ""});
  Insert(list, {"20020716134600", "def", "0", "0", "second", "a\r\nb"});
  Insert(list, {"200207161347", "ghi", "0", "0", "third", "x\r\n"});
  EXPECT_EQ(BuildTranscript(list),
            "13:47: ghi third\r\n"
            "x\r\n\r\n"  // the code's own CR LF, then the entry's
            "13:46:00 def second\r\n"
            "a\r\nb\r\n"
            "13:45:21 abc first\r\n");
}

// The listener's last change after Clear is ResetEnd. A row inserted afterwards must have empty
// code, which shows that the code list was cleared along with the rows.
TEST(MessageListTest, ClearEmptiesRowsAndCodeAndGivesAnEmptyTranscript) {
  MessageList list;
  std::vector<std::string> changes;
  list.rows().SetListener([&](RowList::Change c, std::size_t) {
    changes.push_back(c == RowList::Change::ResetEnd ? "reset" : "other");
  });
  Insert(list, {kId, "abc", "0", "0", "t", "code"});
  list.Clear();
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(BuildTranscript(list), "");
  EXPECT_EQ(changes.back(), "reset");
  Insert(list, {kId, "abc", "0", "0", "after", ""});  // extras stay in step after a clear
  EXPECT_EQ(list.code(0), "");
}

// An empty string gives no lines, and a trailing break adds no empty last line. Two breaks in a
// row give an empty line between them.
TEST(MessageListTest, CodeLinesBreakAtCrLfLoneCrAndLoneLf) {
  EXPECT_EQ(CodeLines("a\r\nb"), (std::deque<std::string>{"a", "b"}));
  EXPECT_EQ(CodeLines("a\rb\nc\r\n"), (std::deque<std::string>{"a", "b", "c"}));
  EXPECT_EQ(CodeLines("a\r\n\r\nb"), (std::deque<std::string>{"a", "", "b"}));
  EXPECT_TRUE(CodeLines("").empty());
}

// A temporary folder that the shell removes when the test ends; mkdtemp needs the writable array.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/natterly-msg-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The second write must leave only its own bytes, so a longer old file is replaced, not
// overwritten in part. A missing parent folder fails with a message that names the path.
TEST(MessageListTest, WriteTextFileReplacesAFileAndNamesTheFailure) {
  TempDir dir;
  const std::string file = dir.path + "/t.txt";
  std::string error;
  ASSERT_TRUE(WriteTextFile(file, "old and long\r\n", error));
  ASSERT_TRUE(WriteTextFile(file, "\xA4\xA4\r\n", error));
  EXPECT_EQ(ReadAll(file), "\xA4\xA4\r\n");

  const std::string bad = dir.path + "/missing/t.txt";
  EXPECT_FALSE(WriteTextFile(bad, "x", error));
  EXPECT_NE(error.find("Cannot create file"), std::string::npos) << error;
  EXPECT_NE(error.find(bad), std::string::npos) << error;
}

}  // namespace
