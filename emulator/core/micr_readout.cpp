/*
 * Serves a document's waveform in pieces: the first accepted read with a new key builds the wave
 * and stores the bytes of each qualifier, and later reads copy on from that qualifier's own
 * position.
 */
#include "micr_readout.h"

#include <algorithm>

namespace kt_emu {

bool MicrReadout::Next(const DocumentSpec& doc, uint64_t documentKey, bool kts1, uint16_t q, uint32_t length,
                       std::vector<uint8_t>& out) {
  const bool known = q == 0x80 || (kts1 ? q == 0 : q >= 0x81 && q <= 0x83);
  if (!known) return false;
  if (documentKey != key_) {
    key_ = documentKey;
    data_.clear();
    position_.clear();
    const MicrWave wave = MakeMicrWave(CodeLineOf(doc), doc.widthInch, doc.micr, static_cast<uint32_t>(doc.number),
                                       doc.micrFont);
    data_[0x80] = wave.Blocks();
    if (kts1) {
      data_[0] = wave.Samples4();
    } else {
      for (int t = 0; t < kMicrTracks; ++t) data_[static_cast<uint16_t>(0x81 + t)] = wave.track[t];
    }
  }
  const std::vector<uint8_t>& all = data_[q];
  size_t& at = position_[q];
  // With 10000 bytes stored, reads of 4096 get 4096, 4096 and 1808 bytes, then empty results that
  // still return true.
  const size_t n = std::min<size_t>(length, all.size() - std::min(at, all.size()));
  out.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return true;
}

}  // namespace kt_emu
