#pragma once
// Notification tunes in numbered notation: digits 1 to 7 are the notes of a scale, "."
// and "," raise or lower by an octave, "--", "-" and "=" lengthen or shorten.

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
// second a tune lasts. A tune asked for while another plays is dropped, not queued: a burst
// of lines rings once, not once per line for as long as the burst lasts.
class TunePlayer {
 public:
  TunePlayer() = default;
  ~TunePlayer();  // lets the tune that plays end first
  TunePlayer(const TunePlayer&) = delete;
  TunePlayer& operator=(const TunePlayer&) = delete;

  // Starts the tune on `out`, which must outlive it; false, with nothing done, while
  // another tune plays.
  bool Play(ToneOut& out, std::string tune);
  bool playing() const;
  // Returns once no tune plays.
  void WaitUntilQuiet() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ToneOut* out_ = nullptr;  // set while a tune is asked for or plays
  std::string tune_;
  bool stopping_ = false;
  std::thread thread_;
};
