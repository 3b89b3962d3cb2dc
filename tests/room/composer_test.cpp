/*
 * Checks how a chat line is built from a draft. The head fields come first, then the text and the
 * code, each ended by byte 0x02, except the code, which has nothing after it. Controls are
 * stripped from the text, and also from the code except CR, LF and tab. No line is built when the
 * text ends up empty. JoinCodeLines turns a bare LF into CR LF.
 */
#include "room/composer.h"

#include <gtest/gtest.h>

namespace {

// Fixes every head field, so each case varies only the text and the code.
ChatLineDraft Draft(std::string text, std::string code) {
  ChatLineDraft d;
  d.userId = "abc";
  d.roomId = "42";
  d.textColor = 255;
  d.emoticon = 3;
  d.text = std::move(text);
  d.code = std::move(code);
  return d;
}

// "ME", user abc, room 42, colour 255 and emoticon 3, each followed by #2.
// clang-format off
const std::string kHead = "ME\x02" "abc\x02" "42\x02" "255\x02" "3\x02";
// clang-format on

TEST(BuildChatLine, FieldsJoinedWithNothingAfterTheCode) {
  struct Case {
    const char* name;
    std::string text, code, afterHead;
  };
  const Case cases[] = {
      {"hello with code x", "hello", "x", "hello\x02x"},
      {"no code", "hello", "", "hello\x02"},
      {"code ending in a break keeps it", "a", "int x;\r\n", "a\x02int x;\r\n"},
      {"blanks are a text", "  ", "", "  \x02"},
      {"separators and other controls go",
       "a\x02"
       "b\x03"
       "c\x04"
       "d\x01\te\x7F",
       "x\x02y\x04\r\n\tz\x1B", "abcde\x02xy\r\n\tz"},
      // Big5 trail bytes can be "\" or "|"; they are not controls and stay.
      {"Big5 kept whole", "\xA5\x5C\xA4\x7C", "\xA4\x40", "\xA5\x5C\xA4\x7C\x02\xA4\x40"},
  };
  for (const auto& c : cases) {
    const auto line = BuildChatLine(Draft(c.text, c.code));
    ASSERT_TRUE(line.has_value()) << c.name;
    EXPECT_EQ(*line, kHead + c.afterHead) << c.name;
  }
}

// No line is built when stripping leaves the text empty, whatever the code holds.
TEST(BuildChatLine, NothingWhenTheTextIsEmptyOrOnlyControls) {
  EXPECT_FALSE(BuildChatLine(Draft("", "code")).has_value());
  EXPECT_FALSE(BuildChatLine(Draft("\x02\x04", "code")).has_value());
}

// 0x00FF8000 is written in decimal as 16744448, and a negative emoticon keeps its minus sign.
TEST(BuildChatLine, ColourAndEmoticonAreSignedDecimals) {
  ChatLineDraft d = Draft("t", "");
  d.textColor = 0x00FF8000;
  d.emoticon = -1;
  EXPECT_EQ(*BuildChatLine(d),
            "ME\x02"
            "abc\x02"
            "42\x02"
            "16744448\x02"
            "-1\x02"
            "t\x02");
}

// An LF that already follows a CR is left alone, so CR LF input is not doubled.
TEST(JoinCodeLines, LfBecomesCrLfOnceAndNothingIsAdded) {
  EXPECT_EQ(JoinCodeLines(""), "");
  EXPECT_EQ(JoinCodeLines("x"), "x");
  EXPECT_EQ(JoinCodeLines("a\nb"), "a\r\nb");
  EXPECT_EQ(JoinCodeLines("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(JoinCodeLines("\n\n"), "\r\n\r\n");
  EXPECT_EQ(JoinCodeLines("a\r\nb\n"), "a\r\nb\r\n");
}

}  // namespace
