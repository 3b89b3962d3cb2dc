/*
 * Table-driven checks of the chat rules: who may create or change a room, which timestamps and
 * version strings pass, which names and texts are clean and within their length bounds, how a text
 * is cut without splitting a two-byte character, how room passwords match, and how an address
 * becomes a counting key. Each test walks a case array and streams the failing input beside the
 * expectation, so a red run names the case.
 */
#include "server/chat/rules.h"

#include <gtest/gtest.h>

#include "protocol/room_rights.h"
#include "server/wire/address_key.h"

namespace {

// Creating is allowed at score 25 or more, or at rank 2 or more: score 24 with rank 1 is refused,
// while a negative score still passes with rank 3.
TEST(Rights, CreateNeedsScoreAbove24OrRankAbove1) {
  struct Case {
    long long score, rank;
    bool allowed;
  } cases[] = {{25, 0, true}, {24, 1, false}, {0, 2, true}, {24, 0, false}, {-5, 3, true}};
  for (const auto& c : cases)
    EXPECT_EQ(MayCreateRoom(c.score, c.rank), c.allowed) << c.score << "/" << c.rank;
}

// Rank 3 passes whoever the initiator is; below it the member must equal the initiator with only
// ASCII letters folded, so "BoB" matches "bob", a trailing blank breaks the match, two empty
// strings match, and the last pair differ in a byte that is no ASCII letter, so folding cannot
// join them.
TEST(Rights, ChangeNeedsRank3OrTheInitiatorIgnoringAsciiCase) {
  struct Case {
    long long rank;
    const char* member;
    const char* initiator;
    bool allowed;
  } cases[] = {
      {3, "carol", "bob", true}, {2, "carol", "bob", false}, {0, "BoB", "bob", true},
      {0, "bob", "bob ", false}, {0, "", "", true},          {0, "\xa4\x40", "\xa4\x60", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MayChangeRoom(c.rank, c.member, c.initiator), c.allowed)
        << c.rank << " " << c.member << " " << c.initiator;
}

// A stamp is twelve digits, year, month, day, hour, minute, checked against the calendar:
// 2024-02-29 passes as a leap day, 2023-02-29 fails, and month 13, day 00, hour 24 and minute 60
// fail, as do 11 or 13 digits, a dash and the empty string.
TEST(Stamps, OnlyRealDatesAndTimes) {
  struct Case {
    const char* stamp;
    bool valid;
  } cases[] = {{"200207160800", true},
               {"202402290000", true},
               {"202302290000", false},
               {"200013010000", false},
               {"200001000000", false},
               {"200001012400", false},
               {"200001010060", false},
               {"20000101000", false},
               {"2000010100000", false},
               {"2000-1010000", false},
               {"", false},
               {"209912312359", true}};
  for (const auto& c : cases) EXPECT_EQ(IsValidStamp(c.stamp), c.valid) << c.stamp;
  // A valid stamp is laid out with slashes, a colon and seconds of ":00"; an invalid one gives the
  // empty string.
  EXPECT_EQ(ListTimeOfStamp("200207160805"), "2002/07/16 08:05:00");
  EXPECT_EQ(ListTimeOfStamp("bad"), "");
}

// The interval is half-open: the opening minute counts as open, the closing minute does not, and
// an empty opening never opens.
TEST(Stamps, OpenFromOpeningUntilBeforeClosing) {
  EXPECT_TRUE(IsOpenAt("202001010000", "202001020000", "202001010000"));
  EXPECT_TRUE(IsOpenAt("202001010000", "202001020000", "202001012359"));
  EXPECT_FALSE(IsOpenAt("202001010000", "202001020000", "202001020000"));
  EXPECT_FALSE(IsOpenAt("202001010001", "202001020000", "202001010000"));
  EXPECT_FALSE(IsOpenAt("", "202001020000", "202001010000"));
}

// Versions compare number by number, so 1.10 follows 1.9, a missing part counts as 0 ("1.8" equals
// "1.8.0"), and empty or non-numeric text ranks below "1.8".
TEST(Versions, ComparedPartByPart) {
  EXPECT_LT(CompareVersions("1.7", "1.8"), 0);
  EXPECT_EQ(CompareVersions("1.8", "1.8.0"), 0);
  EXPECT_GT(CompareVersions("1.10", "1.9"), 0);
  EXPECT_LT(CompareVersions("", "1.8"), 0);
  EXPECT_LT(CompareVersions("abc", "1.8"), 0);
  EXPECT_GT(CompareVersions("2", "1.99"), 0);
}

// High bytes and inner blanks are fine in a name, but the separator bytes \x03, \x02 and \r are
// refused, as is a name of blanks only; an empty cell passes.
TEST(Cells, ListSeparatorsAndBlankNamesAreRefused) {
  EXPECT_TRUE(IsCleanName("\xb1\x4d\xc3\x44 room"));
  EXPECT_FALSE(
      IsCleanName("a\x03"
                  "b"));
  EXPECT_FALSE(IsCleanName("a\rb"));
  EXPECT_FALSE(IsCleanName("   "));
  EXPECT_TRUE(IsCleanCell(""));
  EXPECT_FALSE(IsCleanCell("pw\x02"));
}

// Each bound is tried at its limit and one past it: codes of 1 to 20 with no dot, blank or high
// byte, names up to 40 and not all blank, room names up to 60 without a row end, room passwords of
// 0 to 20 without a cell end.
TEST(Texts, CodesNamesAndRoomTextsAreBoundedWhereverTheyComeFrom) {
  using Check = bool (*)(const std::string&);
  struct Case {
    const char* what;
    Check check;
    std::string text;
    bool valid;
  } cases[] = {
      {"code", IsValidMemberCode, "Alice42", true},
      {"code of 20", IsValidMemberCode, std::string(20, 'a'), true},
      {"code of 21", IsValidMemberCode, std::string(21, 'a'), false},
      {"empty code", IsValidMemberCode, "", false},
      {"code with a dot", IsValidMemberCode, "a.b", false},
      {"code with a blank", IsValidMemberCode, "a b", false},
      {"Big5 code", IsValidMemberCode, "\xaa\xfc", false},
      {"name of 40", IsValidMemberName, std::string(40, 'n'), true},
      {"name of 41", IsValidMemberName, std::string(41, 'n'), false},
      {"blank name", IsValidMemberName, "  ", false},
      {"room name of 60", IsValidRoomName, std::string(60, 'r'), true},
      {"room name of 61", IsValidRoomName, std::string(61, 'r'), false},
      {"room name of 1 MB", IsValidRoomName, std::string(1 << 20, 'r'), false},
      {"room name with a row end", IsValidRoomName, "a\rb", false},
      {"no room password", IsValidRoomPassword, "", true},
      {"room password of 20", IsValidRoomPassword, std::string(20, 'p'), true},
      {"room password of 21", IsValidRoomPassword, std::string(21, 'p'), false},
      {"room password with a cell end", IsValidRoomPassword, "p\x03", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.valid) << c.what;
}

// A cut keeps at most `longest` bytes but gives one back when it would end on a lead byte:
// "a\xa4\x40\xa4\x41" cut at 4 would end on the second lead byte, so three bytes stay; a text
// already within the limit comes back whole.
TEST(Texts, ACutNeverEndsInsideABig5Character) {
  struct Case {
    std::string text;
    std::size_t longest;
    std::string cut;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab", 4, "ab"},
      {"a\xa4\x40\xa4\x41", 4, "a\xa4\x40"},
      {"\xa4\x40\xa4\x41", 4, "\xa4\x40\xa4\x41"},
      {"\xa4\x40\xa4", 4, "\xa4\x40\xa4"},  // a lone lead byte at the very end stays
      {"\xa4", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutBig5(c.text, c.longest), c.cut) << c.text;
}

// Blanks and tabs are trimmed from the stored password only, and only ASCII letters fold case; a
// stored password of blanks alone counts as none, so no answer matches it.
TEST(RoomPasswords, TheStoredOneIsTrimmedTheAnswerIsNotAndAsciiCaseIsFolded) {
  struct Case {
    const char* stored;
    const char* answer;
    bool matches;
  } cases[] = {
      {"secret", "secret", true},
      {"secret", "SeCrEt", true},
      {" secret\t", "secret", true},
      {"secret", "secret ", false},
      {"secret", " secret", false},
      {"secret", "secre", false},
      {"secret", "secrets", false},
      {"secret", "", false},
      {"\xa4\x61", "\xa4\x61", true},
      {"\xa4\x61", "\xa4\x41", false},  // the second byte of a Big5 character is no letter
      {"  ", "", false},                // blanks are no password: nothing to answer
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoomAnswerMatches(c.stored, c.answer), c.matches)
        << "\"" << c.stored << "\" against \"" << c.answer << "\"";
  EXPECT_TRUE(HasRoomPassword(" x "));
  EXPECT_FALSE(HasRoomPassword(" \t "));
  EXPECT_FALSE(HasRoomPassword(""));
}

}  // namespace

// IPv6 addresses collapse to their /64 prefix, so every host of one subnet shares one key; an
// IPv4-mapped address becomes plain IPv4, and text that is no address is kept as it is.
TEST(AddressKeyTest, CountsEachIpv6Slash64AsOneAddress) {
  struct Case {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressKey(c.address), c.key) << c.address;
}
