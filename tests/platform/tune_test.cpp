/*
 * Checks how a tune string becomes notes and tones and how they reach a ToneOut: SplitTune cuts
 * the string, NoteTone turns each note into a pitch and a length in units, and PlayTune calls
 * Sound, Rest and Finish in order. TunePlayer plays a tune on its own thread, refuses another
 * while one plays, and uses and lets go (Idle) the device on that thread. The last tests render
 * through SampleToneOut and measure each note's pitch and length from the samples.
 */
#include "platform/tune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "platform/square_wave.h"
#include "support/held_tone_out.h"

namespace {

using namespace std::chrono_literals;

// Each digit starts a new note and the marks after it belong to that note. Marks before the first
// digit join the first note, and a string with no digit stays one note, as "x1y" and ".." show.
TEST(TuneTest, SplitsAtDigitsWithLeadingMarksInTheFirstNote) {
  struct Case {
    const char* tune;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"", {}},
      {"1155665", {"1", "1", "5", "5", "6", "6", "5"}},
      {"-1", {"-1"}},
      {"..", {".."}},
      {"1.,2--3", {"1.,", "2--", "3"}},
      {"x1y", {"x1y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTune(c.tune), c.notes) << c.tune;
}

// With nt true, '.' doubles the pitch and ',' halves it (596, 1192, 298); a later opposite mark
// cancels, so "1.," is 596 again, and a second '.' adds nothing. With nt false, the marks work the
// other way on the value: "4" 1480 gives "4." 740, and "1" 1976 gives "1," 3952. Length is 2 units
// by default: "-" gives 4, "--" gives 8, "=" gives 1, "5-=" stays 4, and a leading '-' also makes
// 4.
TEST(TuneTest, NotesGivePitchAndLengthFromTheTables) {
  struct Case {
    const char* note;
    bool nt;
    int pitch;
    int units;
  };
  const Case cases[] = {
      {"1", true, 596, 2},   {"1.", true, 1192, 2},   {"1,", true, 298, 2},
      {"1.,", true, 596, 2}, {"1..", true, 1192, 2},  {"5--", true, 893, 8},
      {"5-", true, 893, 4},  {"5=", true, 893, 1},    {"5-=", true, 893, 4},
      {"-1", true, 596, 4},  {"8", true, 1368, 2},    {"..", true, 2736, 2},
      {"7", true, 1126, 2},  {"3,", true, 375, 2},    {"4", false, 1480, 2},
      {"4.", false, 740, 2}, {"1", false, 1976, 2},   {"1,", false, 3952, 2},
      {"8", false, 2400, 2}, {"1.,", false, 1976, 2}, {"0", true, 1368, 2},
  };
  for (const auto& c : cases) {
    const Tone t = NoteTone(c.note, c.nt);
    // The label says which table the failing case used.
    EXPECT_EQ(t.pitch, c.pitch) << c.note << (c.nt ? " tone service" : " divisor");
    EXPECT_EQ(t.units, c.units) << c.note;
  }
}

// Records each call as text so that a test can compare the whole sequence. toneService defaults to
// true, and the pitches expected below come from that table.
struct RecordingToneOut final : ToneOut {
  bool toneService = true;
  std::vector<std::string> calls;
  bool ToneService() const override { return toneService; }
  void Sound(int pitch, int ms) override {
    calls.push_back("sound " + std::to_string(pitch) + " " + std::to_string(ms));
  }
  void Rest(int ms) override { calls.push_back("rest " + std::to_string(ms)); }
  void Finish() override { calls.push_back("finish"); }
};

// Two units sound for 100 ms, so one unit is 50 ms. "1" sounds 596 for 100 ms and "5-" sounds 893
// for four units, 200 ms. Each note is followed by a 50 ms rest and Finish comes at the end. An
// empty tune makes no call at all, not even Finish.
TEST(TuneTest, PlayTuneSoundsEachNoteThenRests) {
  RecordingToneOut out;
  PlayTune(out, "15-");
  EXPECT_EQ(out.calls, (std::vector<std::string>{"sound 596 100", "rest 50", "sound 893 200",
                                                 "rest 50", "finish"}));
  RecordingToneOut silent;
  PlayTune(silent, "");
  EXPECT_TRUE(silent.calls.empty());
}

// HeldToneOut keeps the first note from ending until Release, so the player is still busy when "7"
// is asked for. That request is refused, not queued.
TEST(TunePlayerTest, PlayReturnsAtOnceAndATuneAskedForWhileOnePlaysIsDropped) {
  HeldToneOut out;
  TunePlayer player;
  ASSERT_TRUE(player.Play(out, "1155665"));  // returns although the first note is held
  EXPECT_TRUE(player.playing());
  ASSERT_TRUE(out.AwaitFirstNote(5s));
  EXPECT_FALSE(player.Play(out, "7"));
  out.Release();
  player.WaitUntilQuiet();
  EXPECT_FALSE(player.playing());
  // Only the first tune's seven notes sounded; the refused "7" left nothing.
  EXPECT_EQ(out.pitches(), (std::vector<int>{596, 596, 893, 893, 1003, 1003, 893}));
  // Once quiet, the next tune plays.
  ASSERT_TRUE(player.Play(out, "7"));
  player.WaitUntilQuiet();
  // The "7" played after quiet adds the eighth pitch.
  EXPECT_EQ(out.pitches().size(), 8u);
}

// Ending the player waits for the tune under way, with no WaitUntilQuiet. All seven calls have
// happened by the time the scope closes.
TEST(TunePlayerTest, EndingThePlayerLetsTheTuneThatPlaysFinish) {
  RecordingToneOut out;
  {
    TunePlayer player;
    ASSERT_TRUE(player.Play(out, "123"));
  }
  EXPECT_EQ(out.calls.size(), 7u);  // three notes, three rests, the finish
}

// Records on which threads the device is used and let go.
struct ThreadToneOut final : ToneOut {
  bool ToneService() const override { return true; }
  void Sound(int, int) override {
    std::lock_guard lock(mutex);
    soundThreads.push_back(std::this_thread::get_id());
  }
  void Rest(int) override {}
  void Idle() override {
    std::lock_guard lock(mutex);
    idleThreads.push_back(std::this_thread::get_id());
  }
  std::size_t idles() {
    std::lock_guard lock(mutex);
    return idleThreads.size();
  }
  // Guards both vectors, because Sound and Idle run on the player's thread while the test reads
  // the counts from its own thread.
  std::mutex mutex;
  std::vector<std::thread::id> soundThreads, idleThreads;
};

// Polls every 10 ms for up to 10 s. The result is true only for exactly n, so an extra Idle also
// fails.
bool AwaitIdles(ThreadToneOut& out, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (out.idles() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return out.idles() == n;
}

// With a 1000 ms silence, three tunes 100 ms apart keep the device held. Idle comes once after the
// last tune, on the thread that sounded them.
TEST(TunePlayerTest, TheDeviceIsUsedOnThePlayersThreadAndLetGoAfterSilence) {
  ThreadToneOut out;
  TunePlayer player(1000ms);
  for (int tune = 0; tune < 3; ++tune) {  // tunes closer together than the silence keep it
    ASSERT_TRUE(player.Play(out, "1"));
    player.WaitUntilQuiet();
    EXPECT_EQ(out.idles(), 0u) << tune;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(AwaitIdles(out, 1));
  ASSERT_EQ(out.soundThreads.size(), 3u);
  EXPECT_NE(out.soundThreads[0], std::this_thread::get_id());
  EXPECT_EQ(out.soundThreads[2], out.soundThreads[0]);
  EXPECT_EQ(out.idleThreads[0], out.soundThreads[0]);
  // Another 1.5 s, longer than a whole silence, shows that a device already let go is not idled
  // again.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(out.idles(), 1u);  // let go once, not again and again

  // Another device: the first goes at once. LetGo lets the last one go now.
  ThreadToneOut other;
  ASSERT_TRUE(player.Play(out, "1"));
  player.WaitUntilQuiet();
  ASSERT_TRUE(player.Play(other, "1"));
  player.WaitUntilQuiet();
  // Moving the player to another device idled out at once, without waiting for its silence.
  EXPECT_EQ(out.idles(), 2u);
  EXPECT_EQ(other.idles(), 0u);
  player.LetGo();
  EXPECT_EQ(other.idles(), 1u);
  // LetGo idles the device on the caller's thread, not the player's.
  EXPECT_EQ(other.idleThreads[0], std::this_thread::get_id());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(other.idles(), 1u);
}

// Non-silent runs of the rendered tune, each with its measured pitch and length.
struct Segment {
  double hz;
  double ms;
};

// Splits the samples into runs of non-zero values. Inside a run, the indexes where the sign
// changes are crossings, and n crossings span n−1 half periods. For example, at 48000 Hz, 11
// crossings 400 samples apart give 10 / 2 × 48000 / 400 = 600 Hz. A run with fewer than two
// crossings gets 0 Hz. The length is the run's sample count in ms.
std::vector<Segment> Segments(const std::vector<std::int16_t>& s, int rate) {
  std::vector<Segment> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == 0) ++i;
    if (i == s.size()) break;
    const std::size_t begin = i;
    std::vector<std::size_t> crossings;
    while (i < s.size() && s[i] != 0) {
      // i > begin keeps the first sample of a run, which has nothing before it in the run, from
      // counting as a crossing.
      if (i > begin && (s[i] > 0) != (s[i - 1] > 0)) crossings.push_back(i);
      ++i;
    }
    double hz = 0;
    if (crossings.size() >= 2) {
      const double halfPeriods = static_cast<double>(crossings.size() - 1);
      hz = halfPeriods / 2.0 * rate / static_cast<double>(crossings.back() - crossings.front());
    }
    out.push_back({hz, 1000.0 * static_cast<double>(i - begin) / rate});
  }
  return out;
}

// At both rates each note's pitch must be within 1% and its sounding length within 5 ms. The total
// of 7 × (100 + 50) = 1050 ms shows that rests become silent samples, including the one after the
// last note.
TEST(TuneTest, AlertTuneRendersSevenNotesAtTheirPitchAndLength) {
  for (int rate : {44100, 48000}) {
    SampleToneOut out(rate, true);
    PlayTune(out, "1155665");
    const auto segments = Segments(out.samples(), rate);
    const double expected[] = {596, 596, 893, 893, 1003, 1003, 893};
    ASSERT_EQ(segments.size(), 7u) << rate;
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_NEAR(segments[i].hz, expected[i], expected[i] * 0.01)
          << "note " << i << " at " << rate;
      EXPECT_NEAR(segments[i].ms, 100.0, 5.0) << "note " << i << " at " << rate;
    }
    // Seven notes of 100 ms, each followed by 50 ms of silence.
    EXPECT_NEAR(1000.0 * static_cast<double>(out.samples().size()) / rate, 1050.0, 1.0);
  }
}

// With false, the table value is a divisor: "4." gives 740, so the tone sounds at 1193182 / 740,
// about 1612 Hz. "--" makes 8 units, 400 ms.
TEST(TuneTest, SpeakerDivisorsRenderAtTheTimerPitch) {
  SampleToneOut out(48000, false);
  PlayTune(out, "4.--");
  const auto segments = Segments(out.samples(), 48000);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0].hz, 1193182.0 / 740, 1193182.0 / 740 * 0.01);
  EXPECT_NEAR(segments[0].ms, 400.0, 5.0);
}

}  // namespace
