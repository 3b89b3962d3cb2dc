/*
 * Renders tones as 16-bit square-wave samples appended to a vector; SampleToneOut turns each Sound
 * and Rest into samples at its rate.
 */
#include "platform/square_wave.h"

#include <cmath>

namespace {
std::size_t SampleCount(int ms, int sampleRate) {
  if (ms <= 0 || sampleRate <= 0) return 0;
  // 250 ms at 44,100 Hz gives 11,025 samples; the product is taken in long long so it cannot
  // overflow int.
  return static_cast<std::size_t>(static_cast<long long>(ms) * sampleRate / 1000);
}
}  // namespace

void AppendSquareWave(std::vector<std::int16_t>& out, double hz, int ms, int sampleRate,
                      std::int16_t amplitude) {
  const std::size_t n = SampleCount(ms, sampleRate);
  if (hz <= 0 || hz * 2 > sampleRate) {  // nothing audible can be made of it
    out.insert(out.end(), n, 0);
    return;
  }
  // At 1,000 Hz and 8,000 samples per second the phase steps by 0.125: four samples high, then
  // four low.
  const double step = hz / sampleRate;
  double phase = 0;
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(phase < 0.5 ? amplitude : static_cast<std::int16_t>(-amplitude));
    phase += step;
    if (phase >= 1) phase -= 1;
  }
}

void AppendSilence(std::vector<std::int16_t>& out, int ms, int sampleRate) {
  out.insert(out.end(), SampleCount(ms, sampleRate), 0);
}

double PitchHz(int pitch, bool toneService) {
  if (pitch <= 0) return 0;
  // A divisor of 1976 gives about 604 Hz.
  return toneService ? pitch : static_cast<double>(kSpeakerClockHz) / pitch;
}

void SampleToneOut::Sound(int pitch, int ms) {
  AppendSquareWave(samples_, PitchHz(pitch, toneService_), ms, rate_, 8000);
}

void SampleToneOut::Rest(int ms) { AppendSilence(samples_, ms, rate_); }
