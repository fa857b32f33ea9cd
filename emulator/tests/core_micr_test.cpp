// The magnetic waveform of a code line: its length and layouts, silence where there is no ink,
// and the two ways a batch spoils it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "micr_wave.h"

using namespace kt_emu;

namespace {

// The strongest signal over samples [from, to) of all tracks.
int Peak(const MicrWave& w, size_t from, size_t to) {
  int peak = 0;
  for (const auto& t : w.track)
    for (size_t k = from; k < to && k < t.size(); ++k) peak = std::max(peak, std::abs(int(t[k]) - kMicrZeroLevel));
  return peak;
}

TEST(EmulatorMicr, WaveformOfACodeLine) {
  const MicrWave w = MakeMicrWave("T12T", 6.0, {}, 1);
  ASSERT_EQ(3048u, w.Samples());  // 6 inches at 50 micrometres
  const std::vector<uint8_t> blocks = w.Blocks(), samples = w.Samples4();
  ASSERT_EQ(3u * 3048, blocks.size());
  ASSERT_EQ(4u * 3048, samples.size());
  EXPECT_EQ(w.track[1][100], blocks[3048 + 100]);
  EXPECT_EQ(w.track[2][100], samples[4 * 100 + 2]);
  EXPECT_EQ(0, samples[4 * 100 + 3]);
  // The last character's right edge passes the head 5/16 inch (158.75 samples) after the
  // document's edge; before it and after the first character only the head's noise.
  EXPECT_LE(Peak(w, 0, 158), 2);
  EXPECT_GE(Peak(w, 158, 200), 3 * kMicrGain);
  const size_t end = 159 + 4 * 64;
  EXPECT_LE(Peak(w, end, 3048), 2);
  EXPECT_GE(Peak(w, end - 64, end), kMicrGain);
}

TEST(EmulatorMicr, SpoiltCharacters) {
  const MicrWave clean = MakeMicrWave("T1234T", 6.0, {}, 1);
  // Position 3 ('2') lies 3 pitches (190.5 samples) before the last character's right edge.
  const size_t at = 159 + 190;
  const MicrWave missing = MakeMicrWave("T1234T", 6.0, {0, 3}, 1);
  EXPECT_GE(Peak(clean, at, at + 50), 2 * kMicrGain);
  EXPECT_LE(Peak(missing, at, at + 50), 2);
  EXPECT_EQ(Peak(clean, 0, at - 10), Peak(missing, 0, at - 10));
  const MicrWave noisy = MakeMicrWave("T1234T", 6.0, {3, 0}, 1);
  int differ = 0;
  for (size_t k = at; k < at + 50; ++k) differ += std::abs(int(noisy.track[0][k]) - int(clean.track[0][k])) > kMicrGain;
  EXPECT_GT(differ, 10);
  EXPECT_EQ(clean.track[0][at - 20], noisy.track[0][at - 20]);
}

// A CMC-7 character passes the head as seven bars across all three tracks: seven positive
// pulses whose distances are the character's intervals, seen right bar first.
TEST(EmulatorMicr, WaveformOfACmc7Character) {
  const struct {
    char c;
    const char* intervals;  // from the right: S short (6.1 samples), L long (10.2)
  } cases[] = {{'7', "SSSSLL"}, {'A', "LSSSSL"}, {'0', "SSLLSS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    const MicrWave w = MakeMicrWave(std::string(1, c.c), 6.0, {}, 1, MicrFont::CMC7);
    for (const auto& track : w.track) {
      // The centre of each pulse above the noise.
      std::vector<double> centres;
      double weighted = 0, sum = 0;
      for (size_t k = 0; k < track.size(); ++k) {
        const int v = int(track[k]) - kMicrZeroLevel;
        if (v > kMicrGain) {
          weighted += double(v) * double(k);
          sum += v;
        } else if (sum > 0) {
          centres.push_back(weighted / sum);
          weighted = sum = 0;
        }
      }
      ASSERT_EQ(7u, centres.size());
      EXPECT_GE(centres[0], 158.0);  // the right edge 5/16 inch in
      std::string intervals, distances;
      for (size_t i = 1; i < centres.size(); ++i) {
        const double d = centres[i] - centres[i - 1];
        intervals += d >= 5 && d <= 7.2 ? 'S' : d >= 9.1 && d <= 11.3 ? 'L' : '?';
        distances += std::to_string(d) + " ";
      }
      EXPECT_EQ(c.intervals, intervals) << distances;
    }
  }
}

}  // namespace
