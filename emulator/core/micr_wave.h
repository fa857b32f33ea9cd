// The magnetic waveform of a document's code line, in E-13B or CMC-7: what the device's three-track read head
// sees as the document passes it, right (leading) edge first. Each track covers a third of the
// characters' height (rows 0-2, 3-5 and 6-8 of the 0.013-inch grid; a CMC-7 bar crosses all
// three); its signal is the change of
// the magnetic ink under the head's gap, sampled every 50 micrometres of travel and written as
// one byte per sample around the zero level 128.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_emu {

constexpr int kMicrTracks = 3;
constexpr int kMicrMicrometresPerSample = 50;
constexpr int kMicrZeroLevel = 128;
// The gap of the read head, in samples: the signal is the ink under the head now less the ink
// one gap earlier.
constexpr int kMicrGapSamples = 4;
// Signal units per grid row of ink under the head.
constexpr int kMicrGain = 14;
// The last character's right edge, from the document's right edge (the code-line standard).
constexpr double kMicrRightInch = 0.3125;

// The code line's font, by the numbers the driver and the MICR engine give it.
enum class MicrFont { E13B = 13, CMC7 = 7 };

// Spoilt code lines (batch faults): 1-based character positions of the code-line text, 0 none.
struct MicrFaults {
  int noiseAt = 0;    // strong noise over that character's cell
  int missingAt = 0;  // that character printed without magnetic ink
};

struct MicrWave {
  std::vector<uint8_t> track[kMicrTracks];  // equal lengths
  size_t Samples() const { return track[0].size(); }
  // The device's two forms: three blocks one after the other, or 4-byte samples (a byte per
  // track, then 0).
  std::vector<uint8_t> Blocks() const;
  std::vector<uint8_t> Samples4() const;
};

// The waveform over the whole document length (`widthInch`), the code line printed as the
// synthetic documents print it; `seed` varies the small noise every head has.
MicrWave MakeMicrWave(const std::string& codeLine, double widthInch, const MicrFaults& faults, uint32_t seed,
                      MicrFont font = MicrFont::E13B);

// The clean signal (without the zero level) of one character whose right edge passes the head at
// sample position `rightEdge` (fractional), over samples [0, length) of each track. The reader's
// templates come from here.
void MicrCharacterSignal(char c, double rightEdge, int length, std::vector<int> (&out)[kMicrTracks],
                         MicrFont font = MicrFont::E13B);

// The batch-file faults "micrnoise N" and "micrmissing N"; false for another kind or a bad N.
bool ParseMicrFault(const std::string& kind, const std::string& arg, MicrFaults& faults);

}  // namespace kt_emu
