/*
 * Plays tunes on whichever output Impl::Open finds first. It tries ALSA's "default" PCM as 48 kHz
 * mono 16-bit, then an evdev device with a tone bit, then the console's KIOCSOUND, and falls back
 * to silence. Sound and Rest either queue samples to ALSA or switch the speaker on, sleep and
 * switch it off, so they block the calling thread. Finish waits for ALSA's queue to play out. Idle
 * releases the device, and the next call searches again.
 */
#include "platform/alsa_tone_out.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/square_wave.h"

namespace {

constexpr int kRate = 48000;
constexpr std::int16_t kAmplitude = 6000;  // a chime, not a blast

enum class Path { Alsa, Evdev, Console, Silent };

// The bit arrays round up so they hold bits 0 through EV_MAX. With 64-bit longs, bit 70 is word 1,
// bit 6. A failed ioctl counts as having no tone.
bool HasSoundTone(int fd) {
  unsigned long bits[(EV_MAX + 8 * sizeof(long)) / (8 * sizeof(long))] = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof bits), bits) < 0) return false;
  auto test = [](const unsigned long* b, int n) {
    return (b[n / (8 * sizeof(long))] >> (n % (8 * sizeof(long)))) & 1UL;
  };
  if (!test(bits, EV_SND)) return false;
  unsigned long snd[(SND_MAX + 8 * sizeof(long)) / (8 * sizeof(long))] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof snd), snd) < 0) return false;
  return test(snd, SND_TONE);
}

// Keeps the first event device that both opens for writing and reports SND_TONE. Every other
// descriptor it opens is closed, and the kept one belongs to Impl until Close.
int OpenEvdevSpeaker() {
  DIR* dir = opendir("/dev/input");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "event", 5) != 0) continue;
    std::string path = std::string("/dev/input/") + e->d_name;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (HasSoundTone(fd)) {
      found = fd;
      break;
    }
    close(fd);
  }
  closedir(dir);
  return found;
}

int OpenConsole() {
  for (const char* path : {"/dev/console", "/dev/tty0"}) {
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // A zero divisor silences the speaker, so this probe also proves the ioctl works without
    // making a sound.
    if (ioctl(fd, KIOCSOUND, 0) == 0) return fd;
    close(fd);
  }
  return -1;
}

// ALSA reports a missing card on stderr; the fallback below is the answer to that.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

struct AlsaToneOut::Impl {
  std::atomic<bool> open{false};
  Path path = Path::Silent;
  snd_pcm_t* pcm = nullptr;
  int fd = -1;
  std::vector<std::int16_t> samples;

  // Takes a device on the thread that first plays on it, not where the object is made.
  void Open() {
    // The flag is set before the search, so a search that ends in Silent is not repeated until
    // Close resets it.
    if (open) return;
    open = true;
    path = Path::Silent;
    snd_lib_error_set_handler(QuietAlsaError);
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) == 0) {
      // 200 ms of latency: the tune queues ahead, so the thread is free between notes.
      if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                             200000) == 0) {
        path = Path::Alsa;
        return;
      }
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
    if ((fd = OpenEvdevSpeaker()) >= 0) {
      path = Path::Evdev;
    } else if ((fd = OpenConsole()) >= 0) {
      path = Path::Console;
    }
  }

  void Close() {
    if (pcm) {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
    if (fd >= 0) {
      SpeakerOff();
      close(fd);
      fd = -1;
    }
    samples.clear();
    open = false;
  }

  ~Impl() { Close(); }

  void Write() {
    const std::int16_t* data = samples.data();
    // The stream is mono, so the sample count equals the frame count.
    snd_pcm_uframes_t left = samples.size();
    while (left > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, left);
      // The silent flag of snd_pcm_recover handles an underrun or suspend without printing.
      // Samples are cleared even on failure, so they never build up.
      if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0) break;  // the device went away: the rest is not heard
      data += n;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    samples.clear();
  }

  void SpeakerOn(int divisor) {
    if (path == Path::Evdev) {
      input_event ev{};
      ev.type = EV_SND;
      ev.code = SND_TONE;
      // Evdev takes a frequency and the console takes a divisor, so the divisor becomes
      // kSpeakerClockHz divided by it. A divisor of 0 yields 0, which stops the tone.
      ev.value = divisor > 0 ? kSpeakerClockHz / divisor : 0;
      [[maybe_unused]] auto r = write(fd, &ev, sizeof ev);
    } else if (path == Path::Console) {
      ioctl(fd, KIOCSOUND, divisor);
    }
  }
  void SpeakerOff() { SpeakerOn(0); }
};

AlsaToneOut::AlsaToneOut() : impl_(std::make_unique<Impl>()) {}
AlsaToneOut::~AlsaToneOut() = default;

bool AlsaToneOut::ToneService() const {
  impl_->Open();
  return impl_->path == Path::Alsa;
}

void AlsaToneOut::Sound(int pitch, int ms) {
  impl_->Open();
  switch (impl_->path) {
    case Path::Alsa:
      AppendSquareWave(impl_->samples, PitchHz(pitch, true), ms, kRate, kAmplitude);
      impl_->Write();
      break;
    case Path::Evdev:
    case Path::Console:
      // On the speaker paths the pitch goes straight through as a timer divisor.
      impl_->SpeakerOn(pitch);
      SleepMs(ms);
      impl_->SpeakerOff();
      break;
    case Path::Silent:
      break;
  }
}

void AlsaToneOut::Rest(int ms) {
  impl_->Open();
  switch (impl_->path) {
    case Path::Alsa:
      AppendSilence(impl_->samples, ms, kRate);
      impl_->Write();
      break;
    case Path::Evdev:
    case Path::Console:
      SleepMs(ms);
      break;
    case Path::Silent:
      break;
  }
}

void AlsaToneOut::Idle() { impl_->Close(); }

bool AlsaToneOut::open() const { return impl_->open; }

void AlsaToneOut::Finish() {
  // If no device is open or the path is not ALSA, there is nothing queued to wait for.
  if (impl_->open && impl_->path == Path::Alsa) {
    snd_pcm_drain(impl_->pcm);
    snd_pcm_prepare(impl_->pcm);  // ready for the next tune
  }
}

const char* AlsaToneOut::path() const {
  // Asking for the path opens the device, as the header says.
  impl_->Open();
  switch (impl_->path) {
    case Path::Alsa:
      return "alsa";
    case Path::Evdev:
      return "evdev";
    case Path::Console:
      return "console";
    case Path::Silent:
      return "silent";
  }
  // Reached only if the path holds a value outside the four cases above.
  return "silent";
}
