// The rule of which lines address the member.
#include "room/mentions.h"

#include <gtest/gtest.h>

namespace {

TEST(Mentions, OneTableOfLines) {
  const Addressee amy{"amy", "\xa6\x77\xa6\x77"};  // 安安 in Big5
  struct Case {
    const char* name;
    std::string text;
    bool mentions;
  } cases[] = {
      {"the code at the start with a colon", "amy:hello", true},
      {"the code as a word", "ask amy about it", true},
      {"the code at the end", "thanks amy", true},
      {"the code beside punctuation", "(amy), look", true},
      {"other case", "AMY: look", true},
      {"inside another word", "gamy amyl", false},
      {"a digit continues the word", "amy2 here", false},
      {"an underscore continues the word", "amy_b", false},
      {"beside a Big5 character",
       "\xa7\x41"
       "amy\xa6\x6e",
       true},  // 你amy好
      {"the member's name", "\xa6\x77\xa6\x77\xa1\x41\xa7\x41\xa6\x6e", true},
      {"nothing of either", "hello all", false},
      {"empty", "", false},
      // 兀 is A4 61: its second byte is "a"; "my" after it is no "amy".
      {"a second byte that looks like a letter", "\xa4\x61my", false},
      // 丈 is A4 56 ("V"); the name must start on a character, not on a second byte.
      {"the name from the middle of a character", "\xa4\xa6\x77\xa6\x77", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Mentions(c.text, amy), c.mentions) << c.name;

  // Without a known name only the code counts; without a code nothing does.
  EXPECT_FALSE(Mentions("\xa6\x77\xa6\x77", Addressee{"amy", ""}));
  EXPECT_FALSE(Mentions("amy: hi", Addressee{"", ""}));
}

}  // namespace
