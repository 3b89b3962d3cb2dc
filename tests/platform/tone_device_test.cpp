#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

}  // namespace
