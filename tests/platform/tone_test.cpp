#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/tone.h"
#include "support/temp_home.h"

using namespace quorvane::platform;

TEST(Tone, SineHasTheLengthPitchAndQuietEndsAsked) {
  struct Case {
    double freq;
    int ms;
  };
  for (const Case c : {Case{880.0, 150}, Case{1100.0, 220}}) {
    const auto s = sine_tone(c.freq, c.ms);
    ASSERT_EQ(s.size(), static_cast<size_t>(TONE_SAMPLE_RATE) * c.ms / 1000) << c.freq;
    // Sign changes count half periods: 2 * f * t of them.
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
      if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    const double expected = 2.0 * c.freq * c.ms / 1000.0;
    EXPECT_NEAR(crossings, expected, 3) << c.freq;
    // Loud enough to hear, far from clipping, and faded in and out.
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    EXPECT_GT(*hi, 12000) << c.freq;
    EXPECT_LT(*hi, 20000) << c.freq;
    EXPECT_LT(*lo, -12000) << c.freq;
    EXPECT_EQ(s.front(), 0) << c.freq;
    EXPECT_EQ(s.back(), 0) << c.freq;
    EXPECT_LT(std::abs(s[10]), 2000) << c.freq;
  }
  EXPECT_TRUE(sine_tone(880.0, 0).empty());
  EXPECT_TRUE(sine_tone(0.0, 100).empty());
}

TEST(Tone, MissingLibraryPlaysNothing) {
  const std::array<Tone, 2> tones{{{880.0, 150}, {1100.0, 220}}};
  EXPECT_FALSE(play_tones(tones, "libquorvane-no-such-sound-library.so.0"));
}

// With a sound configuration that names no device, opening fails at once and
// the sound library's own complaints do not reach the terminal.
TEST(Tone, MissingDevicePlaysNothingSilently) {
  TempHome home;
  const auto conf = home.path() / "asound.conf";
  write_file(conf, "# no devices\n");
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  const std::array<Tone, 1> tones{{{880.0, 150}}};
  ::testing::internal::CaptureStderr();
  const bool played = play_tones(tones);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(played);
  EXPECT_EQ(err, "");
}
