// The device's side of the magnetic waveform reads, READ data type 0x86: qualifier 0 (the KT-S1:
// the whole waveform as 4-byte samples), 0x80 (the three tracks' blocks one after the other) and
// 0x81 to 0x83 (the KT-40 and KT-70: one track each). Each qualifier reads on from where its
// last read of the same document ended, so a waveform longer than a read comes in pieces, and a
// read past the end gets what is left (an incorrect-length end).
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "document.h"
#include "micr_wave.h"

namespace kt_emu {

class MicrReadout {
 public:
  // The bytes the next READ of `qualifier` gets, at most `length`. `documentKey` tells the
  // documents apart (a new key starts the reads again). False for a qualifier the model does not
  // answer.
  bool Next(const DocumentSpec& doc, uint64_t documentKey, bool kts1, uint16_t qualifier, uint32_t length,
            std::vector<uint8_t>& out);

 private:
  uint64_t key_ = ~uint64_t(0);
  std::map<uint16_t, std::vector<uint8_t>> data_;
  std::map<uint16_t, size_t> position_;
};

}  // namespace kt_emu
