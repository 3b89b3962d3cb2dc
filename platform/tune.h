#pragma once
// Notification tunes in numbered notation: digits 1 to 7 are the notes of a scale, "."
// and "," raise or lower by an octave, "--", "-" and "=" lengthen or shorten.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tone_out.h"

inline constexpr int kToneUnitMs = 50;

// The notes as PlayTune cuts them: each digit with the marks that follow it; marks before
// the first digit belong to the first note, and a tune without digits is one note.
std::vector<std::string> SplitTune(const std::string& tune);

struct Tone {
  int pitch;  // hertz on the tone service, the speaker timer's divisor otherwise
  int units;  // of 50 ms
};

Tone NoteTone(const std::string& note, bool ntFamily);

// Sounds one note for its length, then 50 ms of silence.
void PlayNote(ToneOut& out, const std::string& note);

// Plays the tune note by note; returns when it is over.
void PlayTune(ToneOut& out, const std::string& tune);

// Plays tunes on a thread of its own, so that neither the window nor the network waits the
// second a tune lasts (nor the opening of a sound device: a device is taken on that thread
// too). A tune asked for while another plays is dropped, not queued: a burst of lines rings
// once, not once per line for as long as the burst lasts. After `idleAfter` without a tune,
// the thread lets the device go (ToneOut::Idle), so that it is no stream in the mixer.
class TunePlayer {
 public:
  static constexpr std::chrono::milliseconds kIdleAfter{10000};
  explicit TunePlayer(std::chrono::milliseconds idleAfter = kIdleAfter) : idleAfter_(idleAfter) {}
  ~TunePlayer();  // lets the tune that plays end first
  TunePlayer(const TunePlayer&) = delete;
  TunePlayer& operator=(const TunePlayer&) = delete;

  // Starts the tune on `out`, which must outlive it; false, with nothing done, while
  // another tune plays.
  bool Play(ToneOut& out, std::string tune);
  bool playing() const;
  // Returns once no tune plays.
  void WaitUntilQuiet() const;
  // Once no tune plays, lets the device that played last go now (on the calling thread); the
  // player then holds no ToneOut, and the caller may end it.
  void LetGo();

 private:
  void Run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const std::chrono::milliseconds idleAfter_;
  ToneOut* out_ = nullptr;   // set while a tune is asked for or plays
  ToneOut* held_ = nullptr;  // played last and not let go since
  bool idling_ = false;      // the thread lets `held_` go now
  std::string tune_;
  bool stopping_ = false;
  std::thread thread_;
};
