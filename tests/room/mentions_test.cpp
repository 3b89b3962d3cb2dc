// The rule of which lines address the member.
#include "room/mentions.h"

#include <gtest/gtest.h>

namespace {

TEST(Mentions, OneTableOfLines) {
  const std::string anan = "\xa6\x77\xa6\x77";  // 安安 in Big5
  const Addressee amy{"amy", anan};             // a code too short to be a word of its own
  const Addressee kenji{"kenji", "Ken"};        // a code long enough, a Latin name
  const Addressee java{"Java", ""};             // a code that is a programming word
  const Addressee c{"c", ""};
  struct Case {
    const char* name;
    const Addressee& member;
    std::string text;
    bool mentions;
  } cases[] = {
      // A short code counts only where the line begins with it and a colon.
      {"a short code at the start with a colon", amy, "amy:hello", true},
      {"in another case", amy, "AMY: look", true},
      {"with a full-width colon", amy, "amy\xa1\x47hello", true},
      {"a short code as a word", amy, "ask amy about it", false},
      {"a short code at the end", amy, "thanks amy", false},
      {"a short code with a colon later in the line", amy, "ask amy: now", false},
      {"a short code beside a Big5 character", amy,
       "\xa7\x41"
       "amy\xa6\x6e",
       false},
      // A longer code counts as a word of its own.
      {"a longer code as a word", kenji, "ask kenji about it", true},
      {"at the end, in another case", kenji, "thanks KENJI", true},
      {"beside punctuation", kenji, "(kenji), look", true},
      {"beside a Big5 character", kenji,
       "\xa7\x41"
       "kenji\xa6\x6e",
       true},
      {"inside another word", kenji, "kenjis kenjii", false},
      {"a digit continues the word", kenji, "kenji2 here", false},
      {"an underscore continues the word", kenji, "my_kenji", false},
      // A code that is an everyday word in a programmers' room counts only with the colon.
      {"a programming word", java, "java is verbose", false},
      {"a programming word in the code's own case", java, "I wrote Java today", false},
      {"a programming word at the start with a colon", java, "java: the build broke", true},
      {"a one-letter code in a line of code", c, "c++ or c? c.", false},
      {"a one-letter code with a colon", c, "C: hi", true},
      // A Latin name counts as a word of its own.
      {"a Latin name as a word", kenji, "hi Ken!", true},
      {"a Latin name in another case", kenji, "ken, look", true},
      {"a Latin name inside a longer word", kenji, "Kent and Kenny", false},
      {"a Latin name beside a Big5 character", kenji,
       "\xa7\x41"
       "Ken\xa6\x6e",
       true},
      // A Big5 name counts as a whole run between punctuation, symbols, ASCII non-letters or
      // the line's ends.
      {"the Big5 name alone", amy, anan, true},
      {"followed by a full-width comma", amy, anan + "\xa1\x41\xa7\x41\xa6\x6e", true},
      {"at the start with a colon", amy, anan + ": hi", true},
      {"between spaces", amy, "hi " + anan + " hi", true},
      {"in corner brackets", amy, "\xa1\x75" + anan + "\xa1\x76", true},
      {"before a digit", amy, anan + "2", true},
      {"inside a longer phrase", amy, "\xa7\x41\xa6\x6e" + anan + "\xc0\x52\xc0\x52", false},
      {"at the end of a phrase", amy, "\xb0\xdd" + anan, false},
      {"at the start of a phrase", amy, anan + "\xa5\xfe", false},
      {"before a Latin letter", amy, anan + "ok", false},
      {"nothing of either", amy, "hello all", false},
      {"empty", amy, "", false},
      // 兀 is A4 61: its second byte is "a"; "my:" after it is no "amy:".
      {"a second byte that looks like a letter", amy, "\xa4\x61my: hi", false},
      {"a second byte before a longer code", kenji,
       "\xa4\x6b"
       "enji",
       false},
      // 丈 is A4 56 ("V"); the name must start on a character, not on a second byte.
      {"the name from the middle of a character", amy, "\xa4" + anan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Mentions(c.text, c.member), c.mentions) << c.name;

  // Without a known name only the code counts; without a code nothing does.
  EXPECT_FALSE(Mentions(anan, Addressee{"amy", ""}));
  EXPECT_FALSE(Mentions("amy: hi", Addressee{"", ""}));
}

}  // namespace
