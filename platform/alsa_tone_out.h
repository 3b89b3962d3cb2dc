#pragma once
// Tunes through the sound card: a square wave on ALSA's "default" device (so PulseAudio or
// PipeWire play it). Without a sound device, the PC speaker (evdev SND_TONE, or the
// console's KIOCSOUND with speaker-timer divisors) when it can be opened; else silence.
// Never reports an error: a tune that cannot be heard is simply not heard. The device is
// taken at the first use, on the thread that plays, and let go by Idle.

#include <memory>

#include "platform/tone_out.h"

class AlsaToneOut final : public ToneOut {
 public:
  AlsaToneOut();
  ~AlsaToneOut() override;
  AlsaToneOut(const AlsaToneOut&) = delete;
  AlsaToneOut& operator=(const AlsaToneOut&) = delete;

  bool ToneService() const override;
  void Sound(int pitch, int ms) override;
  void Rest(int ms) override;
  void Finish() override;
  void Idle() override;

  // Which path was found: "alsa", "evdev", "console" or "silent" (taking the device).
  const char* path() const;
  // Whether a device is taken now.
  bool open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
