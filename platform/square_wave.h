#pragma once
// The square wave that stands in for the tone service and the PC speaker: 16-bit mono
// samples, pure standard library so tests can measure exactly what would be played.

#include <cstdint>
#include <vector>

#include "platform/tone_out.h"

inline constexpr int kSpeakerClockHz = 1193182;

// Appends ms milliseconds of a square wave at hz (a phase accumulator, so the pitch is
// exact on average whatever the sample rate). A pitch of 0 or less appends silence.
void AppendSquareWave(std::vector<std::int16_t>& out, double hz, int ms, int sampleRate,
                      std::int16_t amplitude);
void AppendSilence(std::vector<std::int16_t>& out, int ms, int sampleRate);

// The hertz that a pitch stands for on a device of the given kind.
double PitchHz(int pitch, bool toneService);

// A ToneOut that renders into a sample buffer instead of a device.
class SampleToneOut : public ToneOut {
 public:
  SampleToneOut(int sampleRate, bool toneService) : rate_(sampleRate), toneService_(toneService) {}
  bool ToneService() const override { return toneService_; }
  void Sound(int pitch, int ms) override;
  void Rest(int ms) override;

  std::vector<std::int16_t>& samples() { return samples_; }
  int sampleRate() const { return rate_; }

 private:
  int rate_;
  bool toneService_;
  std::vector<std::int16_t> samples_;
};
