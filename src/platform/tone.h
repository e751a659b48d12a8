#pragma once
// Short tones through the sound card, for the entry alert's beep. The sound
// library (ALSA) is loaded at run time, so the program needs no sound
// development files to build and plays nothing, silently, where there is no
// library or no device.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::platform {

inline constexpr unsigned TONE_SAMPLE_RATE = 44100;

struct Tone {
  double freq_hz;
  int duration_ms;
};

// A mono sine wave of `duration_ms` at `sample_rate`, signed 16-bit, with a
// few milliseconds of fade at both ends so the tone starts and stops without
// a click.
std::vector<std::int16_t> sine_tone(double freq_hz, int duration_ms, unsigned sample_rate = TONE_SAMPLE_RATE);

// Plays the tones one after the other and returns when they have been played.
// Blocks the calling thread: call it from a thread of its own. Returns false,
// without a message, when the sound library or the default device is
// missing. `library` is the shared object to load (a test seam).
bool play_tones(std::span<const Tone> tones, const char* library = "libasound.so.2");

}  // namespace quorvane::platform
