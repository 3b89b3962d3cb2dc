#pragma once
// Where notification tunes sound. A pitch is in hertz on the tone service and a divisor of
// the speaker timer's 1 193 182 Hz clock otherwise; the implementation says which it takes.

class ToneOut {
 public:
  virtual ~ToneOut() = default;
  // True when Sound takes hertz, false when it takes speaker-timer divisors.
  virtual bool ToneService() const = 0;
  // Sounds the pitch for ms milliseconds; returns when the tone is over (or queued to be
  // heard in order, for a buffered device).
  virtual void Sound(int pitch, int ms) = 0;
  // Stays silent for ms milliseconds.
  virtual void Rest(int ms) = 0;
  // The tune is over: let what is queued play out.
  virtual void Finish() {}
  // Nothing has sounded for a while: a device may be let go (the next tune takes it again).
  virtual void Idle() {}
};
