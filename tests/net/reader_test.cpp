/*
 * Exercises the bounded inbound queue and the record reader that fills it from raw bytes. The
 * reader cuts the byte stream into records at \x04 and into fields at \x02, however the reads
 * split it, and pushes each finished record. An unterminated tail waits for the next read, up to a
 * size cap. The queue holds 99 records, and QueuePop adds one empty element to what was pushed.
 * When the queue is full the reader holds records itself and lets them in, in order, through the
 * refill callback, with anything pushed later placed behind them.
 */
#include "net/reader.h"

#include <gtest/gtest.h>

#include "net/inbound_queue.h"
#include "support/queue_drain.h"

namespace {

class QueueTest : public ::testing::Test {
 protected:
  InboundQueue queue;
};

TEST_F(QueueTest, HoldsNinetyNineAndRefusesTheHundredth) {
  // 99 pushes succeed; the hundredth is refused and its record dropped.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(queue.QueuePush({"ME", std::to_string(i)})) << i;
  EXPECT_FALSE(queue.QueuePush({"ME", "lost"}));
  ComType m;
  ASSERT_TRUE(queue.QueuePop(m));
  EXPECT_EQ(m, (ComType{"ME", "0", ""}));
  // One pop frees one slot, so "99" gets in: the 98 left plus this one make the 99 drained below,
  // and "lost" is not among them.
  EXPECT_TRUE(queue.QueuePush({"ME", "99"}));
  auto rest = DrainQueue(queue);
  ASSERT_EQ(rest.size(), 99u);
  EXPECT_EQ(rest.back(), (ComType{"ME", "99", ""}));
}

TEST_F(QueueTest, PopOfEmptyQueueLeavesFieldsAndPopGivesTrailingEmpty) {
  ComType m{"RE", "OK"};
  // An empty queue returns false and leaves m as it was rather than clearing it.
  EXPECT_FALSE(queue.QueuePop(m));
  EXPECT_EQ(m, (ComType{"RE", "OK"}));
  queue.QueuePush({"DI"});
  ASSERT_TRUE(queue.QueuePop(m));
  EXPECT_EQ(m, (ComType{"DI", ""}));
}

std::vector<ComType> FeedInPieces(InboundQueue& queue, const std::string& bytes,
                                  std::size_t piece) {
  // A new reader per call, so no partial tail carries from one piece size to the next; draining at
  // the end leaves the fixture queue empty for the next call.
  RecordReader reader(queue);
  for (std::size_t off = 0; off < bytes.size(); off += piece)
    EXPECT_TRUE(reader.Feed(std::string_view(bytes).substr(off, piece)));
  return DrainQueue(queue);
}

TEST_F(QueueTest, RecordsComeOutWholeWhateverTheReadSplits) {
  // \x03 and \r are ordinary bytes inside a field, since only \x02 and \x04 separate, and the
  // double \x04 yields no empty record.
  const std::string stream = std::string(
                                 "RL\x02room1\x03"
                                 "1\x03"
                                 "1\r"
                                 "room2\x03"
                                 "2\x03"
                                 "2\x04") +
                             "\x04"
                             "ML\x02"
                             "abc\x03"
                             "1\x04" +
                             "ME\x02" + std::string(3000, 'x') +
                             "\x02"
                             "end\x04";
  const std::vector<ComType> expected = {
      {"RL",
       "room1\x03"
       "1\x03"
       "1\r"
       "room2\x03"
       "2\x03"
       "2",
       ""},
      {"ML",
       "abc\x03"
       "1",
       ""},
      {"ME", std::string(3000, 'x'), "end", ""},
  };
  // Runs from one byte per read up to the whole stream at once; pieces of 1000 split the 3000-byte
  // field across several reads.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{1000}, stream.size()}) {
    EXPECT_EQ(FeedInPieces(queue, stream, piece), expected) << "pieces of " << piece;
  }
}

TEST_F(QueueTest, OnlyEndsQueueNothingAndTailWaitsForItsEnd) {
  RecordReader reader(queue);
  // Terminators with nothing before them queue no record.
  reader.Feed("\x04\x04");
  EXPECT_TRUE(DrainQueue(queue).empty());
  // A record without its \x04 stays in the reader until a later read ends it.
  reader.Feed("LI\x02O");
  EXPECT_TRUE(DrainQueue(queue).empty());
  reader.Feed("K\x04");
  EXPECT_EQ(DrainQueue(queue), (std::vector<ComType>{{"LI", "OK", ""}}));
}

TEST_F(QueueTest, FullQueueHoldsRecordsInOrderUntilPopsMakeRoom) {
  RecordReader reader(queue);
  queue.SetQueueRefill([&] { reader.Refill(); });
  std::string burst;
  for (int i = 0; i < 150; ++i) burst += "ME\x02" + std::to_string(i) + "\x04";
  reader.Feed(burst);
  // 150 records against a queue of 99 leave 51 held in the reader.
  EXPECT_EQ(queue.QueueCount(), 99);
  EXPECT_EQ(reader.held(), 51u);
  reader.Push({"DI"});  // a disconnect must not overtake held lines
  auto all = DrainQueue(queue);
  ASSERT_EQ(all.size(), 151u);
  // The held records come out after the first 99 and before the "DI", in the order they arrived.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(all[i][1], std::to_string(i));
  EXPECT_EQ(all.back(), (ComType{"DI", ""}));
}

TEST_F(QueueTest, OverlongUnterminatedRecordIsRefused) {
  // A reader whose unterminated tail may grow to 1024 bytes.
  RecordReader reader(queue, 1024);
  EXPECT_TRUE(reader.Feed(std::string(1000, 'a')));
  // 1000 + 100 = 1100 unterminated bytes exceed 1024, so Feed fails and the tail is thrown away.
  EXPECT_FALSE(reader.Feed(std::string(100, 'a')));
  EXPECT_EQ(reader.tailSize(), 0u);
  // A terminated record of any size up to the cap passes.
  EXPECT_TRUE(reader.Feed(std::string(1024, 'b') + "\x04"));
  EXPECT_EQ(DrainQueue(queue).size(), 1u);
}

}  // namespace
