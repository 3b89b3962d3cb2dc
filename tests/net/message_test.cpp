// Messages as the server sent them: taken off the real queue, read by name.
#include "net/message.h"

#include <gtest/gtest.h>

#include "net/inbound_queue.h"
#include "net/login_exchange.h"
#include "net/reader.h"
#include "support/queue_drain.h"

namespace {

class MessageQueueTest : public ::testing::Test {
 protected:
  InboundQueue queue;
};

// Each field list is pushed twice. The first copy comes out through PopMessage exactly as pushed
// and the second through QueuePop with an empty element added, so both ways of popping are
// compared on the same input, and the queue ends each round empty.
TEST_F(MessageQueueTest, APopGivesTheFieldsAsPushedWhereQueuePopAddsAnEmptyOne) {
  const ComType pushed[] = {
      {"DI"},           {"ML", ""},  // a record that ended in #2 had an empty last field
      {"RE", "", "OK"}, {"ME", "1", "2", "3", "4", "5", "6", "7"},
      {"", ""},
  };
  for (const ComType& fields : pushed) {
    ASSERT_TRUE(queue.QueuePush(fields));
    ASSERT_TRUE(queue.QueuePush(fields));
    // PopMessage goes first, so the older copy is the one compared with the fields as pushed.
    const std::optional<Message> m = queue.PopMessage();
    ASSERT_TRUE(m) << ::testing::PrintToString(fields);
    EXPECT_EQ(m->fields(), fields);
    EXPECT_EQ(m->size(), fields.size());
    ComType popped;
    ASSERT_TRUE(queue.QueuePop(popped));
    // QueuePop's form: {"DI"} becomes {"DI",""}, and {"", ""} becomes {"", "", ""}.
    ComType expected = fields;
    expected.emplace_back();
    EXPECT_EQ(popped, expected);
  }
  // A message without even a code comes out as one, where QueuePop would leave its
  // output as it was.
  ASSERT_TRUE(queue.QueuePush({}));
  const std::optional<Message> none = queue.PopMessage();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(none->code(), "");
  // Is does not match an empty code even though code() returns "", so an empty message never
  // passes a code check.
  EXPECT_FALSE(none->Is(""));
  EXPECT_FALSE(queue.PopMessage());  // the queue is empty
  // A slot's text that lost its last #2 still keeps every byte.
  EXPECT_EQ(Message::FromSlot("ME\x02"
                              "a")
                .fields(),
            (ComType{"ME", "a"}));
}

TEST_F(MessageQueueTest, RecordsFromTheWireComeOutAsTheServerSentThem) {
  // "ML\x02\x04" keeps its empty second field, while the bare \x04 after it yields no record.
  RecordReader reader(queue);
  ASSERT_TRUE(
      reader.Feed("ME\x02"
                  "a\x02"
                  "b\x04ML\x02\x04\x04"
                  "DI\x04"));
  std::vector<ComType> got;
  while (std::optional<Message> m = queue.PopMessage()) got.push_back(m->fields());
  EXPECT_EQ(got, (std::vector<ComType>{{"ME", "a", "b"}, {"ML", ""}, {"DI"}}));
}

TEST_F(MessageQueueTest, EachPopLetsHeldRecordsIntoTheQueueInOrder) {
  RecordReader reader(queue);
  // With the refill callback set, each pop that frees a slot lets the reader move a held record
  // into the queue.
  queue.SetQueueRefill([&] { reader.Refill(); });
  std::string burst;
  for (int i = 0; i < 150; ++i) burst += "ME\x02" + std::to_string(i) + "\x04";
  ASSERT_TRUE(reader.Feed(burst));
  // The queue takes 99 of the 150 records, so 150 − 99 = 51 wait in the reader.
  ASSERT_EQ(reader.held(), 51u);
  int next = 0;
  // Records keep their order across the point where the held ones begin to enter, from 0 through
  // 149.
  while (std::optional<Message> m = queue.PopMessage()) {
    EXPECT_EQ(m->fields(), (ComType{"ME", std::to_string(next)}));
    ++next;
  }
  EXPECT_EQ(next, 150);
  EXPECT_EQ(reader.held(), 0u);
}

TEST(MessageFields, AChatLineNamesItsFieldsAndOnesNotSentReadAsEmpty) {
  // Fields by position: 1 line id, 2 sender, 3 room id, 4 colour, 5 emoticon, 6 text and 7
  // attached code. The bytes inside a field, \r\n included, come back unchanged.
  const Message full(ComType{"ME", "2002071613452142", "abc", "7", "255", "3", "hi", "a\r\nb"});
  EXPECT_TRUE(full.IsChatLine());
  EXPECT_EQ(full.lineId(), "2002071613452142");
  EXPECT_EQ(full.sender(), "abc");
  EXPECT_EQ(full.roomId(), "7");
  EXPECT_EQ(full.colour(), "255");
  EXPECT_EQ(full.emoticon(), "3");
  EXPECT_EQ(full.text(), "hi");
  EXPECT_EQ(full.attachedCode(), "a\r\nb");

  const Message upToEmoticon(ComType{"ME", "1", "abc", "7", "255", "3"});
  EXPECT_TRUE(upToEmoticon.IsChatLine());
  EXPECT_EQ(upToEmoticon.text(), "");
  EXPECT_EQ(upToEmoticon.attachedCode(), "");
  // Five elements, ending at colour, are too few for a chat line, while six, up to the emoticon,
  // are enough; the code must also be "ME".
  EXPECT_FALSE(Message(ComType{"ME", "1", "abc", "7", "255"}).IsChatLine());
  EXPECT_FALSE(Message(ComType{"RM", "1", "abc", "7", "255", "3"}).IsChatLine());

  // payload is element 1, or "" when absent; a \x03 inside it is not split.
  EXPECT_EQ(Message(ComType{"RM"}).payload(), "");
  EXPECT_EQ(Message(ComType{"RL", "r\x03x"}).payload(), "r\x03x");
  // Any index past the end reads as empty rather than failing.
  EXPECT_EQ(Message().field(100), "");
}

TEST(MessageFields, RoomEntryRepliesGiveResultAndReason) {
  // For "RE", result is element 1 and reason is element 2; each is empty when not sent.
  const Message ok(ComType{"RE", "OK"});
  EXPECT_TRUE(ok.Is("RE"));
  EXPECT_EQ(ok.result(), "OK");
  EXPECT_EQ(ok.reason(), "");
  const Message wrong(ComType{"RE", "NO", "\xb1\x4b"});
  EXPECT_EQ(wrong.result(), "NO");
  EXPECT_EQ(wrong.reason(), "\xb1\x4b");
  EXPECT_EQ(Message(ComType{"RE"}).result(), "");
}

// The login reply read by name, without counting elements, decides as the exchange does
// today on the popped form: what the exchange will do once it takes messages as sent.
TEST(MessageFields, LoginRepliesReadByNameDecideAsThePoppedFormDoes) {
  // Mirrors DecideLoginReply's checks by field name, on the message as sent without the trailing
  // empty element. The branch order matters because the reason is tested before "VE".
  const auto byName = [](const Message& m) {
    LoginReply r;
    if (m.Is("LI") && m.result() == "OK") {
      r.kind = LoginReply::Accepted;
      r.score = m.score();
      r.rank = m.rank();
    } else if (m.Is("DI")) {
      r.kind = LoginReply::ServerOffLine;
    } else if (m.reason().empty()) {
      r.kind = LoginReply::LoginError;
    } else if (m.result() != "VE") {
      r.kind = LoginReply::Refused;
      r.text = m.reason();
    } else {
      r.kind = LoginReply::TooOld;
      r.newestVersion = m.newestVersion();
    }
    return r;
  };
  const ComType sent[] = {
      {},
      {"LI"},
      {"LI", "OK"},
      {"LI", "OK", "30"},
      {"LI", "OK", "30", "2"},
      {"LI", "OK", "30", "2", "more"},
      {"LI", "OK", "3x", "-7"},
      {"LI", "OK", "+5", "++1"},
      {"LI", "OK", "", "99999999999"},
      {"LI", "OK", " 4", "4 "},
      {"DI"},
      {"DI", "x", "y"},
      {"LI", "NO"},
      {"LI", "NO", ""},
      {"LI", "NO", "\xb1\x4b"},
      {"LI", "", "\xb1\x4b"},
      {"LI", "VE"},
      {"LI", "VE", "old"},
      {"LI", "VE", "old", "1.9"},
      {"LI", "VE", "", "1.9"},
      {"RL", "x", "y"},
      {"RE", "OK"},
  };
  for (const ComType& fields : sent) {
    // An empty input stays empty here, and DecideLoginReply gives it a login error, which byName
    // must match.
    ComType popped = fields;
    if (!fields.empty()) popped.emplace_back();  // what QueuePop gives
    const LoginReply want = DecideLoginReply(popped);
    const LoginReply got = byName(Message(fields));
    const std::string name = ::testing::PrintToString(fields);
    EXPECT_EQ(got.kind, want.kind) << name;
    EXPECT_EQ(got.score, want.score) << name;
    EXPECT_EQ(got.rank, want.rank) << name;
    EXPECT_EQ(got.text, want.text) << name;
    EXPECT_EQ(got.newestVersion, want.newestVersion) << name;
  }
}

TEST(MessageFields, ScoreAndRankAreSignedDecimalsOrZero) {
  const struct {
    const char* text;
    int value;
  } rows[] = {{"30", 30}, {"-7", -7}, {"+5", 5}, {"++1", 0}, {"+", 0},          {"3x", 0},
              {"", 0},    {" 4", 0},  {"4 ", 0}, {"0x1", 0}, {"99999999999", 0}};
  for (const auto& row : rows) {
    // Score and rank get the same text, so both parsers are checked on every row.
    const Message m(ComType{"LI", "OK", row.text, row.text});
    EXPECT_EQ(m.score(), row.value) << row.text;
    EXPECT_EQ(m.rank(), row.value) << row.text;
  }
}

}  // namespace
