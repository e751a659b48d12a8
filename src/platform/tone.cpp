#include "platform/tone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

#include <dlfcn.h>

namespace quorvane::platform {

std::vector<std::int16_t> sine_tone(double freq_hz, int duration_ms, unsigned sample_rate) {
  if (duration_ms <= 0 || sample_rate == 0 || !(freq_hz > 0.0)) return {};
  const std::size_t n = static_cast<std::size_t>(sample_rate) * static_cast<std::size_t>(duration_ms) / 1000;
  const std::size_t fade = std::min<std::size_t>(sample_rate * 5 / 1000, n / 2);
  const double amplitude = 0.4 * 32767.0;
  const double step = 2.0 * std::numbers::pi * freq_hz / sample_rate;
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double env = 1.0;
    if (fade > 0) {
      if (i < fade)
        env = static_cast<double>(i) / fade;
      else if (n - 1 - i < fade)
        env = static_cast<double>(n - 1 - i) / fade;
    }
    out[i] =
        static_cast<std::int16_t>(std::lround(std::sin(step * static_cast<double>(i)) * amplitude * env));
  }
  return out;
}

namespace {

// The few ALSA entry points we use, declared here so that no ALSA headers are
// needed. The enums are passed as their int values.
using pcm_t = void;
using open_fn = int (*)(pcm_t** pcm, const char* name, int stream, int mode);
using nonblock_fn = int (*)(pcm_t* pcm, int nonblock);
using set_params_fn = int (*)(pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                              int soft_resample, unsigned latency_us);
using writei_fn = long (*)(pcm_t* pcm, const void* buffer, unsigned long frames);
using recover_fn = int (*)(pcm_t* pcm, int err, int silent);
using drain_fn = int (*)(pcm_t* pcm);
using close_fn = int (*)(pcm_t* pcm);
using error_handler_t = void (*)(const char* file, int line, const char* function, int err, const char* fmt,
                                 ...);
using set_error_handler_fn = int (*)(error_handler_t handler);

constexpr int SND_PCM_STREAM_PLAYBACK = 0;
constexpr int SND_PCM_NONBLOCK = 1;
constexpr int SND_PCM_FORMAT_S16_LE = 2;
constexpr int SND_PCM_FORMAT_S16_BE = 3;
constexpr int SND_PCM_ACCESS_RW_INTERLEAVED = 3;

void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

template <typename F>
F sym(void* lib, const char* name) {
  return reinterpret_cast<F>(::dlsym(lib, name));
}

std::once_flag g_silence_once;

}  // namespace

bool play_tones(std::span<const Tone> tones, const char* library) {
  if (tones.empty()) return false;
  // Kept loaded for the life of the process: another beep thread may still be
  // inside the library when this one ends.
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto pcm_open = sym<open_fn>(lib, "snd_pcm_open");
  auto pcm_nonblock = sym<nonblock_fn>(lib, "snd_pcm_nonblock");
  auto pcm_set_params = sym<set_params_fn>(lib, "snd_pcm_set_params");
  auto pcm_writei = sym<writei_fn>(lib, "snd_pcm_writei");
  auto pcm_recover = sym<recover_fn>(lib, "snd_pcm_recover");
  auto pcm_drain = sym<drain_fn>(lib, "snd_pcm_drain");
  auto pcm_close = sym<close_fn>(lib, "snd_pcm_close");
  auto set_handler = sym<set_error_handler_fn>(lib, "snd_lib_error_set_handler");
  if (!pcm_open || !pcm_nonblock || !pcm_set_params || !pcm_writei || !pcm_recover || !pcm_drain ||
      !pcm_close)
    return false;
  // ALSA reports a missing card on stderr; a missing device is no news here.
  if (set_handler) std::call_once(g_silence_once, [&] { set_handler(&silent_alsa_error); });

  // Opened without blocking so that a busy device fails at once instead of
  // holding the thread; writes then block as usual.
  pcm_t* pcm = nullptr;
  if (pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 || !pcm) return false;
  const int format =
      std::endian::native == std::endian::little ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S16_BE;
  bool ok = pcm_nonblock(pcm, 0) >= 0 &&
            pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, 1, TONE_SAMPLE_RATE, 1, 100000) >= 0;
  for (const Tone& tone : tones) {
    if (!ok) break;
    const std::vector<std::int16_t> samples = sine_tone(tone.freq_hz, tone.duration_ms);
    std::size_t done = 0;
    int recoveries = 0;
    while (done < samples.size()) {
      long n = pcm_writei(pcm, samples.data() + done, samples.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // An underrun is recovered from a few times; a device that keeps
      // failing (or accepts nothing) ends the beep rather than spinning.
      if (n == 0 || ++recoveries > 8 || pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
        ok = false;
        break;
      }
    }
  }
  if (ok) pcm_drain(pcm);
  pcm_close(pcm);
  return ok;
}

}  // namespace quorvane::platform
