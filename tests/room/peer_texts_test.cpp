// The progress texts and the block rate they show.
#include "room/peer_texts.h"

#include <gtest/gtest.h>

using namespace peer;

namespace {

TEST(PeerTexts, ProgressTextsAndPercentagesUpToTheLargestSize) {
  EXPECT_EQ(SendProgressText(2048, 5000, 12.5).value(),
            "傳送資料:2048/5000bytes 40% 傳送速率:12.5K/Sec");
  EXPECT_EQ(ReceiveProgressText(2048, 5000).value(), "接收資料:2048/5000bytes 40%");
  // Sizes past 21,474,836 overflow a 32-bit "× 100".
  EXPECT_EQ(ReceiveProgressText(2147483647, 2147483647).value(),
            "接收資料:2147483647/2147483647bytes 100%");
  EXPECT_EQ(ReceiveProgressText(21474837, 2147483647).value(),
            "接收資料:21474837/2147483647bytes 1%");
  EXPECT_EQ(SendProgressText(1073741823, 2147483647, 1.0).value(),
            "傳送資料:1073741823/2147483647bytes 49% 傳送速率:1.0K/Sec");
  EXPECT_FALSE(ReceiveProgressText(100, 0).has_value());
  EXPECT_FALSE(SendProgressText(100, 0, 1.0).has_value());
  // A block acknowledged within the clock's resolution.
  EXPECT_DOUBLE_EQ(BlockRate(1024, 0), 100000.0);
  EXPECT_DOUBLE_EQ(BlockRate(512, 0.5), 1.0);
}

}  // namespace
