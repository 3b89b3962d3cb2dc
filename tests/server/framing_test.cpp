/*
 * Checks how CutClientMessages splits one read's bytes into whole client messages and what it
 * reports about the rest: bytes kept as an incomplete message for the next read, a tail left uncut
 * once a share of messages is reached, a count of dropped pieces, and the lengths of the open and
 * the longest run of bytes that formed no message. The first table cuts with the default rules.
 * The rules table sets, through CutRules, whether anything but a login is taken, how many messages
 * one cut may yield, and the junk run carried in from the previous cut. The shares test feeds each
 * cut's uncut tail and junk run into the next call. FieldCountsOf fixes the field counts each
 * client code may arrive with.
 */
#include "server/wire/framing.h"

#include <gtest/gtest.h>

namespace {

// Builds one message's bytes with the server's own outbound joiner, so expected cuts follow
// however fields are actually separated and ended.
std::string Join(const ComType& f) { return JoinOutbound(f); }

// One read and its expected cut under the default rules: the messages taken, the bytes kept as an
// incomplete message for the next read, and how many pieces were dropped as forming no message.
struct CutCase {
  const char* name;
  std::string read;
  std::vector<ComType> messages;
  std::string incomplete;
  int dropped;
};

// One field separator as a string, for reads built by hand, such as "RM" + S + "1", which is 4
// bytes.
const std::string S(1, kFieldSep);

class CutTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTable, CutsAsExpected) {
  const CutCase& c = GetParam();
  ClientMessages got = CutClientMessages(c.read);
  EXPECT_EQ(got.messages, c.messages);
  EXPECT_EQ(got.incomplete, c.incomplete);
  EXPECT_EQ(got.dropped, c.dropped);
}

// Codes that take no fields are cut apart with nothing between them, so "ROAL" gives RO then AL. A
// record end is a boundary, and a trailing one yields nothing. An unknown code, raw junk, too many
// fields, or a field after a code that takes none each count as one drop. A message whose fields
// are still arriving is kept whole in incomplete.
INSTANTIATE_TEST_SUITE_P(
    Reads, CutTable,
    ::testing::Values(
        CutCase{
            "OneLogin", Join({"LI", "alice", "pw", "1.8"}), {{"LI", "alice", "pw", "1.8"}}, "", 0},
        CutCase{"CodeAlone", "AL", {{"AL"}}, "", 0},
        CutCase{"FullThenShortModify",
                Join({"ER", "7", "bob", "Room", "202001010000", "202001020000", "pw"}) +
                    Join({"ER", "7", "bob", ""}),
                {{"ER", "7", "bob", "Room", "202001010000", "202001020000", "pw"},
                 {"ER", "7", "bob", ""}},
                "",
                0},
        CutCase{"FullModifyWithEmptyPasswordThenShort",
                Join({"ER", "7", "bob", "Room", "202001010000", "202001020000", ""}) +
                    Join({"ER", "7", "bob", ""}),
                {{"ER", "7", "bob", "Room", "202001010000", "202001020000", ""},
                 {"ER", "7", "bob", ""}},
                "",
                0},
        CutCase{"TwoLines",
                Join({"ME", "a", "1", "0", "3", "one", "x"}) +
                    Join({"ME", "a", "1", "0", "3", "two", ""}),
                {{"ME", "a", "1", "0", "3", "one", "x"}, {"ME", "a", "1", "0", "3", "two", ""}},
                "",
                0},
        CutCase{"ThreeLinesWithoutCode",
                Join({"ME", "a", "1", "0", "0", "one", ""}) +
                    Join({"ME", "a", "1", "0", "0", "two", ""}) +
                    Join({"ME", "a", "1", "0", "0", "three", ""}),
                {{"ME", "a", "1", "0", "0", "one", ""},
                 {"ME", "a", "1", "0", "0", "two", ""},
                 {"ME", "a", "1", "0", "0", "three", ""}},
                "",
                0},
        CutCase{
            "CodeAloneThenEnter", "AL" + Join({"RE", "a", "3"}), {{"AL"}, {"RE", "a", "3"}}, "", 0},
        CutCase{"LeaveThenList", "ROAL", {{"RO"}, {"AL"}}, "", 0},
        CutCase{"LoginThenEnter",
                Join({"LI", "a", "pw", "1.8"}) + Join({"RE", "a", "3"}),
                {{"LI", "a", "pw", "1.8"}, {"RE", "a", "3"}},
                "",
                0},
        CutCase{"RecordEndIsABoundary",
                Join({"RM", "3"}) + "\x04" + "RO",
                {{"RM", "3"}, {"RO"}},
                "",
                0},
        CutCase{"TrailingRecordEnd", "AL\x04", {{"AL"}}, "", 0},
        CutCase{"UnknownCode", Join({"ZZ", "x"}), {}, "", 1},
        CutCase{"Junk", std::string("\xff\x01garbage\x00\x7f", 12), {}, "", 1},
        CutCase{
            "TooManyFieldsNoCodeAtTheCut", Join({"RE", "a", "3", "answer", "extra"}), {}, "", 1},
        CutCase{"CodeAloneWithAField", Join({"AL", "x"}), {}, "", 1},
        CutCase{
            "LineStillArriving", Join({"ME", "a", "1", "0"}), {}, Join({"ME", "a", "1", "0"}), 0},
        CutCase{
            "GoodThenArriving", "AL" + Join({"ME", "a", "1"}), {{"AL"}}, Join({"ME", "a", "1"}), 0},
        CutCase{"ShortModifyFollowedByLine",
                Join({"ER", "7", "bob", ""}) + Join({"ME", "bob", "1", "0", "0", "hi", ""}),
                {{"ER", "7", "bob", ""}, {"ME", "bob", "1", "0", "0", "hi", ""}},
                "",
                0},
        CutCase{"Empty", "", {}, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The expected result of a glued read: one message repeated.
std::vector<ComType> Times(const ComType& m, std::size_t times) {
  return std::vector<ComType>(times, m);
}

// What the cut makes of one read under given rules: its share of messages, what it leaves
// for later, and the bytes that formed no message.
struct RulesCase {
  const char* name;
  std::string read;
  // As these cases use them: the first field false takes a login and drops all after it; the
  // second caps the messages one cut yields; the third is the junk run carried in from the
  // previous cut.
  CutRules rules;
  std::vector<ComType> messages;
  // The read's trailing bytes left for a later cut; the result gives only their count from the
  // end.
  std::string uncut;
  std::string incomplete;
  int dropped;
  // Bytes in the run of non-message bytes still open at the read's end, counting any run carried
  // in; record ends count into it without counting as drops.
  std::size_t junkRun;
  // Longest such run in the read. In AMessageEndsARun the carried 10 plus "zz" and a record end
  // make 13, then "AL" ends that run, and the record end plus "yyy" leave an open run of 4.
  std::size_t longestJunkRun;
};

// Prints only the case's name, so gtest never dumps reads of hundreds of kilobytes when naming or
// reporting a case.
void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.name; }

class CutRulesTable : public ::testing::TestWithParam<RulesCase> {};

TEST_P(CutRulesTable, CutsAsExpected) {
  const RulesCase& c = GetParam();
  ClientMessages got = CutClientMessages(c.read, c.rules);
  EXPECT_EQ(got.messages.size(), c.messages.size());
  // EXPECT_TRUE keeps a failure from printing up to 200,000 messages twice; the size check above
  // shows how the counts differ.
  EXPECT_TRUE(got.messages == c.messages);
  EXPECT_EQ(c.read.substr(c.read.size() - got.uncut), c.uncut);
  EXPECT_EQ(got.incomplete, c.incomplete);
  EXPECT_EQ(got.dropped, c.dropped);
  EXPECT_EQ(got.junkRun, c.junkRun);
  EXPECT_EQ(got.longestJunkRun, c.longestJunkRun);
}

// Enough room for the largest read here, 200,000 messages, in one cut, after login and with no run
// carried in.
const CutRules kUncapped{true, 1'000'000, 0};
const CutRules kBeforeLogin{false, 256, 0};

// In LoginIsTakenAndWhatFollowsItDroppedBeforeLogin, three 4-byte requests follow the login, so 12
// bytes form one dropped piece and a run of 12. GluedRequestsBeforeLogin drops 100,000 of them as
// one piece of 400,000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rules, CutRulesTable,
    ::testing::Values(
        RulesCase{"ManyGluedRequests", Repeat("RM" + S + "1", 200'000), kUncapped,
                  Times({"RM", "1"}, 200'000), "", "", 0, 0, 0},
        RulesCase{"ManyGluedCodesAlone", Repeat("AL", 200'000), kUncapped, Times({"AL"}, 200'000),
                  "", "", 0, 0, 0},
        RulesCase{"ManyGluedLines", Repeat(Join({"ME", "a", "1", "0", "0", "hi", ""}), 50'000),
                  kUncapped, Times({"ME", "a", "1", "0", "0", "hi", ""}, 50'000), "", "", 0, 0, 0},
        RulesCase{"AShareOfMessagesThenTheRestUncut", Repeat("RM" + S + "1", 1000),
                  CutRules{true, 256, 0}, Times({"RM", "1"}, 256), Repeat("RM" + S + "1", 744), "",
                  0, 0, 0},
        RulesCase{"TheShareEndsAtARecordEnd",
                  "AL\x04" + Join({"RE", "a", "3"}),
                  CutRules{true, 1, 0},
                  {{"AL"}},
                  Join({"RE", "a", "3"}),
                  "",
                  0,
                  1,
                  1},
        RulesCase{"LoginAloneBeforeLogin",
                  Join({"LI", "a", "pw", "1.8"}),
                  kBeforeLogin,
                  {{"LI", "a", "pw", "1.8"}},
                  "",
                  "",
                  0,
                  0,
                  0},
        RulesCase{"LoginIsTakenAndWhatFollowsItDroppedBeforeLogin",
                  Join({"LI", "a", "pw", "1.8"}) + Repeat("RM" + S + "1", 3),
                  kBeforeLogin,
                  {{"LI", "a", "pw", "1.8"}},
                  "",
                  "",
                  1,
                  12,
                  12},
        RulesCase{"GluedRequestsBeforeLogin",
                  Repeat("RM" + S + "1", 100'000),
                  kBeforeLogin,
                  {},
                  "",
                  "",
                  1,
                  400'000,
                  400'000},
        RulesCase{"ALoginStillArrivingBeforeLogin",
                  Join({"LI", "a"}),
                  kBeforeLogin,
                  {},
                  "",
                  Join({"LI", "a"}),
                  0,
                  0,
                  0},
        RulesCase{"NoSeparatorAtAll", std::string(5000, 'x'), kUncapped, {}, "", "", 1, 5000, 5000},
        RulesCase{"ARunGoesOnAcrossReads", "zz", CutRules{true, 256, 100}, {}, "", "", 1, 102, 102},
        RulesCase{"AMessageEndsARun",
                  std::string("zz\x04") + "AL\x04" + "yyy",
                  CutRules{true, 256, 10},
                  {{"AL"}},
                  "",
                  "",
                  2,
                  4,
                  13},
        RulesCase{"RecordEndsAloneFormNoMessage",
                  std::string(3000, kRecordEnd),
                  kUncapped,
                  {},
                  "",
                  "",
                  0,
                  3000,
                  3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Shares of 7 must give the same 602 messages (AL, RO, 300 entries and 300 lines) as one uncapped
// cut. Each round cuts only the previous round's uncut tail and passes on its junk run. The loop
// ends when nothing is left uncut, and the last round keeps the trailing partial line as
// incomplete.
TEST(CutClientMessages, CutInSharesGivesWhatOneCutGives) {
  const std::string read = "ALRO" + Repeat(Join({"RE", "a", "3"}), 300) +
                           Repeat(Join({"ME", "a", "1", "0", "0", "hi", ""}), 300) +
                           Join({"ME", "a", "1"});
  const ClientMessages whole = CutClientMessages(read, kUncapped);
  std::vector<ComType> inShares;
  ClientMessages part;
  std::string next = read;
  do {
    part = CutClientMessages(next, CutRules{true, 7, part.junkRun});
    ASSERT_LE(part.messages.size(), 7u);
    inShares.insert(inShares.end(), part.messages.begin(), part.messages.end());
    next = next.substr(next.size() - part.uncut);
  } while (!next.empty());
  EXPECT_EQ(whole.messages.size(), 602u);
  EXPECT_TRUE(inShares == whole.messages);
  EXPECT_EQ(part.incomplete, whole.incomplete);
  EXPECT_EQ(part.incomplete, Join({"ME", "a", "1"}));
}

// Counts include the code. ER comes as a full modify of 7 fields or a short one of 4, and codes
// only the server sends have no count at all.
TEST(FieldCounts, EveryClientCodeHasItsCount) {
  EXPECT_EQ(FieldCountsOf("LI"), (std::vector<std::size_t>{4}));
  EXPECT_EQ(FieldCountsOf("ER"), (std::vector<std::size_t>{7, 4}));
  EXPECT_EQ(FieldCountsOf("ME"), (std::vector<std::size_t>{7}));
  EXPECT_TRUE(FieldCountsOf("RL").empty());  // server to client only
  EXPECT_TRUE(FieldCountsOf("DI").empty());
}

// Split after 8 bytes, the line yields nothing at first. The kept bytes joined with the rest form
// exactly one line and leave nothing incomplete.
TEST(CutClientMessages, AnIncompleteLineJoinedWithItsRestIsOneLine) {
  const std::string line = Join({"ME", "a", "1", "0", "0", "text", "code"});
  ClientMessages first = CutClientMessages(line.substr(0, 8));
  ASSERT_TRUE(first.messages.empty());
  ClientMessages second = CutClientMessages(first.incomplete + line.substr(8));
  EXPECT_EQ(second.messages, (std::vector<ComType>{{"ME", "a", "1", "0", "0", "text", "code"}}));
  EXPECT_EQ(second.incomplete, "");
}

// lastMayContinue is set only when a complete message is the read's very last bytes. A record end,
// the start of another message, or junk after it clears it. A read holding no complete message
// leaves it false.
TEST(CutClientMessages, OnlyALastMessageThatEndsWithTheBytesMayStillContinue) {
  const std::string line = Join({"ME", "a", "1", "0", "0", "text", "code"});
  struct Case {
    const char* name;
    std::string read;
    bool mayContinue;
  };
  const Case cases[] = {
      {"a line that ends the read", line, true},
      {"a line ended by #4", line + std::string(1, kRecordEnd), false},
      {"a line followed by the start of the next", line + Join({"ME", "a", "1"}), false},
      {"a line followed by junk", line + std::string(1, kRecordEnd) + "zz", false},
      {"nothing but an incomplete line", Join({"ME", "a", "1"}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CutClientMessages(c.read).lastMayContinue, c.mayContinue) << c.name;
}

}  // namespace
