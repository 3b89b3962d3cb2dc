#pragma once
// Notification tunes in numbered notation: digits 1 to 7 are the notes of a scale, "."
// and "," raise or lower by an octave, "--", "-" and "=" lengthen or shorten.

#include <string>
#include <vector>

#include "platform/pump.h"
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

// Plays the tune note by note, letting window messages run between notes.
void PlayTune(ToneOut& out, Pump& pump, const std::string& tune);
