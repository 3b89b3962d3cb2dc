/*
 * Turns numbered-notation tunes into pitches and lengths and plays them on a ToneOut, and
 * TunePlayer plays them on one worker thread. Play hands the worker a device and a tune under the
 * mutex. The worker plays the tune and keeps the device in held_. It lets the device go through
 * Idle after idleAfter_ of silence or on a change of device, unless LetGo takes it first. out_
 * stays set until the tune ends, so Play, playing and WaitUntilQuiet all treat the tune as running
 * until then.
 */
#include "platform/tune.h"

#include <utility>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct PitchRow {
  int toneService;  // hertz: the base value × 57 div 100
  int divisor;
};

// Notes 1 to 7; the divisor column is its own table, not the hertz column reversed.
constexpr PitchRow kPitches[7] = {{1047, 1976}, {1175, 1760}, {1319, 1568}, {1397, 1480},
                                  {1568, 1319}, {1760, 1175}, {1976, 1047}};
constexpr PitchRow kFallback = {2400, 2400};

}  // namespace

std::vector<std::string> SplitTune(const std::string& tune) {
  std::vector<std::string> notes;
  std::string current;
  bool hasDigit = false;
  for (char c : tune) {
    // "1.2-3" splits into "1.", "2-" and "3": each digit after the first starts a new note.
    if (IsDigit(c) && hasDigit) {
      notes.push_back(current);
      current.clear();
    }
    if (IsDigit(c)) hasDigit = true;
    current += c;
  }
  if (!current.empty()) notes.push_back(current);
  return notes;
}

Tone NoteTone(const std::string& note, bool ntFamily) {
  // A note without a digit from 1 to 7 plays the fallback row.
  PitchRow row = kFallback;
  for (char c : note) {
    if (c >= '1' && c <= '7') {
      row = kPitches[c - '1'];
      break;
    }
  }
  const bool up = note.find('.') != std::string::npos;
  const bool down = note.find(',') != std::string::npos;
  int pitch;
  if (ntFamily) {
    // Note 1 gives 1047 × 57 / 100 = 596 Hz, 1192 with "." and 298 with ",".
    pitch = row.toneService * 57 / 100;
    if (up) pitch *= 2;
    if (down) pitch /= 2;
  } else {
    pitch = row.divisor;
    if (up) pitch /= 2;
    if (down) pitch *= 2;
  }
  int units = 2;
  // "--" is looked for before "-", since it contains it.
  if (note.find("--") != std::string::npos)
    units = 8;
  else if (note.find('-') != std::string::npos)
    units = 4;
  else if (note.find('=') != std::string::npos)
    units = 1;
  return {pitch, units};
}

void PlayNote(ToneOut& out, const std::string& note) {
  const Tone tone = NoteTone(note, out.ToneService());
  // "3-" sounds 4 units, 200 ms, then rests 50 ms.
  out.Sound(tone.pitch, tone.units * kToneUnitMs);
  out.Rest(kToneUnitMs);
}

void PlayTune(ToneOut& out, const std::string& tune) {
  bool played = false;
  for (const std::string& note : SplitTune(tune)) {
    PlayNote(out, note);
    played = true;
  }
  // An empty tune sounds nothing and does not call Finish.
  if (played) out.Finish();
}

TunePlayer::~TunePlayer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The worker returns only when no tune is pending, so one asked for before stopping still plays;
  // the held device is not let go here.
  if (thread_.joinable()) thread_.join();
}

bool TunePlayer::Play(ToneOut& out, std::string tune) {
  {
    std::lock_guard lock(mutex_);
    if (out_ || stopping_) return false;
    out_ = &out;
    tune_ = std::move(tune);
    // The thread starts with the first tune: most runs of the client never play one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
  return true;
}

bool TunePlayer::playing() const {
  std::lock_guard lock(mutex_);
  return out_ != nullptr;
}

void TunePlayer::WaitUntilQuiet() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return out_ == nullptr; });
}

void TunePlayer::LetGo() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return out_ == nullptr && !idling_; });
  ToneOut* held = std::exchange(held_, nullptr);
  lock.unlock();
  if (held) held->Idle();
}

void TunePlayer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto wanted = [this] { return out_ != nullptr || stopping_; };
    if (!held_) {
      changed_.wait(lock, wanted);
    } else if (!changed_.wait_for(lock, idleAfter_, wanted)) {
      if (!held_) continue;  // LetGo took it meanwhile
      // Silence long enough: the device goes, until the next tune.
      ToneOut* held = std::exchange(held_, nullptr);
      // idling_ makes LetGo wait until this Idle call has returned.
      idling_ = true;
      lock.unlock();
      held->Idle();
      lock.lock();
      idling_ = false;
      changed_.notify_all();
      continue;
    }
    // Woken with no tune pending means stopping.
    if (!out_) return;
    ToneOut& out = *out_;
    const std::string tune = tune_;
    // Another device now: the old one goes.
    ToneOut* previous = held_ != &out ? std::exchange(held_, nullptr) : nullptr;
    lock.unlock();
    if (previous) previous->Idle();
    PlayTune(out, tune);
    lock.lock();
    held_ = &out;
    out_ = nullptr;
    changed_.notify_all();
  }
}
