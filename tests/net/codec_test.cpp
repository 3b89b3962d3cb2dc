/*
 * Covers the protocol's text codec: NextToken walks a string token by token from a 1-based
 * position, SplitFields breaks one record into fields on "\x02", JoinFields and JoinOutbound build
 * field text in two different shapes, and FormatTimestamp prints a local time. The split/join
 * tests also pin how a trailing separator turns into an empty last field, so a round trip through
 * JoinFields and SplitFields is not the identity.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/local_time.h"

namespace {

struct TokenStep {
  std::string token;
  int positionAfter;
  bool result;
};

// Records every NextToken call, including the final one that returns false. The guard of 20 calls
// keeps a call that never reports the end from looping forever.
std::vector<TokenStep> Tokenize(const std::string& data, char sep) {
  std::vector<TokenStep> steps;
  int pos = 1;
  std::string token;
  for (int guard = 0; guard < 20; ++guard) {
    bool r = NextToken(data, sep, pos, token);
    steps.push_back({token, pos, r});
    if (!r) break;
  }
  return steps;
}

TEST(NextToken, WalksTheTableOfTheProtocol) {
  // The length is given explicitly, so all 6 bytes are kept. Trace from position 1: "ML" ends at
  // the separator at 3, giving 4. The separator at 4 gives an empty token and 5. "OK" fills 5 and
  // 6, giving 7. A call at 7 is past the end, so it returns false with an empty token and leaves
  // 7.
  auto steps = Tokenize(std::string("ML\x03\x03OK", 6), '\x03');
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].token, "ML");
  EXPECT_EQ(steps[0].positionAfter, 4);
  EXPECT_EQ(steps[1].token, "");
  EXPECT_EQ(steps[1].positionAfter, 5);
  EXPECT_EQ(steps[2].token, "OK");
  EXPECT_EQ(steps[2].positionAfter, 7);
  EXPECT_TRUE(steps[2].result);
  EXPECT_EQ(steps[3].token, "");
  EXPECT_EQ(steps[3].positionAfter, 7);
  EXPECT_FALSE(steps[3].result);
}

TEST(NextToken, Cases) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> tokens;  // tokens returned with true, in order
  };
  const Case cases[] = {
      {"empty data", "", {}},
      {"records without final end", std::string("LI\x02OK\x04ME"), {"LI\x02OK", "ME"}},
      {"two ends give two empty tokens", "\x04\x04", {"", ""}},
      {"end at the very end adds nothing", "A\x04", {"A"}},
      {"end at the start gives an empty first",
       "\x04"
       "A",
       {"", "A"}},
  };
  // Each case expects a trailing separator to add nothing, unlike SplitFields. Only the given
  // separator splits, so "\x02" stays inside a token. The last step must be false with an empty
  // token.
  for (const auto& c : cases) {
    auto steps = Tokenize(c.data, '\x04');
    std::vector<std::string> got;
    for (const auto& s : steps)
      if (s.result) got.push_back(s.token);
    EXPECT_EQ(got, c.tokens) << c.name;
    EXPECT_FALSE(steps.back().result) << c.name;
    EXPECT_EQ(steps.back().token, "") << c.name;
  }
}

TEST(SplitFields, Cases) {
  struct Case {
    std::string text;
    ComType fields;
  };
  const Case cases[] = {
      {"LI\x02OK", {"LI", "OK"}},
      {"LI\x02OK\x02", {"LI", "OK", ""}},
      {"DI", {"DI"}},
      {"\x02", {"", ""}},
      {"RE\x02\x02OK", {"RE", "", "OK"}},
      {"ME\x02\x02\x02\x02\x02\x02", {"ME", "", "", "", "", "", ""}},
      {std::string("A\0B\x02\xff\xfe", 6), {std::string("A\0B", 3), "\xff\xfe"}},
  };
  for (const auto& c : cases) {
    // The output starts with "stale", so a non-empty text is shown to replace the output rather
    // than append to it. The NUL case needs an explicit length, and its bytes come back unchanged.
    ComType out{"stale"};
    SplitFields(c.text, out);
    EXPECT_EQ(out, c.fields) << c.text;
  }
}

TEST(SplitFields, EmptyTextLeavesOutputAsItWas) {
  ComType out{"RL", "payload"};
  SplitFields("", out);
  EXPECT_EQ(out, (ComType{"RL", "payload"}));
}

// JoinFields ends every field with "\x02". SplitFields reads that last separator as one more empty
// field, so {"DI"} comes back as {"DI", ""}.
TEST(JoinFields, EveryFieldEndsWithSeparatorAndSplitAddsOneEmpty) {
  EXPECT_EQ(JoinFields({"DI", "OK"}), "DI\x02OK\x02");
  EXPECT_EQ(JoinFields({}), "");
  ComType back;
  SplitFields(JoinFields({"DI"}), back);
  EXPECT_EQ(back, (ComType{"DI", ""}));
}

// Separators go only between fields. A trailing empty field therefore shows up as a trailing
// "\x02", as in the "ER" case.
TEST(JoinOutbound, NothingAfterTheLastField) {
  EXPECT_EQ(JoinOutbound({"AL"}), "AL");
  EXPECT_EQ(JoinOutbound({"AL"}).size(), 2u);
  EXPECT_EQ(JoinOutbound({"RE", "abc", "7"}),
            "RE\x02"
            "abc\x02"
            "7");
  EXPECT_EQ(JoinOutbound({"ER", "7", "abc", ""}),
            "ER\x02"
            "7\x02"
            "abc\x02");
}

// Milliseconds are dropped, not rounded: 999 still gives ":09".
TEST(FormatTimestamp, PadsEveryPartAndDropsMilliseconds) {
  EXPECT_EQ(FormatTimestamp(LocalTime(2002, 7, 16, 8, 5, 9, 999)), "2002/07/16 08:05:09");
  EXPECT_EQ(FormatTimestamp(LocalTime(2003, 1, 1, 0, 0, 0, 0)), "2003/01/01 00:00:00");
  EXPECT_EQ(FormatTimestamp(LocalTime(2026, 12, 31, 23, 59, 59, 500)), "2026/12/31 23:59:59");
}

}  // namespace
