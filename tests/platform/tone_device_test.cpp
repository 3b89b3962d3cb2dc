#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/alsa_tone_out.h"
#include "platform/tune.h"

namespace {

// Whatever this machine offers (a sound card, the PC speaker or nothing), a tune plays
// to its end without an error and without hanging.
TEST(ToneDeviceTest, TunePlaysThroughWhateverDeviceThereIs) {
  AlsaToneOut out;
  const std::string path = out.path();
  EXPECT_TRUE(path == "alsa" || path == "evdev" || path == "console" || path == "silent") << path;
  EXPECT_EQ(out.ToneService(), path == "alsa");
  const auto start = std::chrono::steady_clock::now();
  PlayTune(out, "1155665");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5)) << path;
  std::printf("tone path here: %s\n", path.c_str());
}

TEST(ToneDeviceTest, TheDeviceIsTakenByThePlayersThreadAndLetGoWhenIdle) {
  AlsaToneOut out;
  EXPECT_FALSE(out.open());  // made on this thread, which never waits for a device
  {
    TunePlayer player;
    ASSERT_TRUE(player.Play(out, "1"));
    player.WaitUntilQuiet();
    EXPECT_TRUE(out.open());
    player.LetGo();
    EXPECT_FALSE(out.open());
  }
  TunePlayer quick(std::chrono::milliseconds(100));
  ASSERT_TRUE(quick.Play(out, "1"));
  quick.WaitUntilQuiet();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.open() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(out.open());  // after the silence, with no call from here
}

}  // namespace
