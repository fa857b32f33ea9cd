#include "adjust_data_check.h"

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const uint32_t kFormatMark = 0x0F0C0001;

}  // namespace

bool IsAdjustDataFile(const uint8_t* bytes, size_t size) {
  if (!bytes || size < 12 || Le32(bytes + 4) != kFormatMark) return false;
  uint64_t at = 8;
  for (;;) {
    if (at + 4 > size) return false;
    if (Le32(bytes + at) == 0) return true;  // the end mark
    // Mode word, next offset, 32-byte block, then four lines each after its length.
    uint64_t end = at + 40;
    for (int line = 0; line < 4; ++line) {
      if (end + 4 > size) return false;
      end += 4 + uint64_t(Le32(bytes + end));
    }
    if (end > size || at + 8 > size || Le32(bytes + at + 4) != end) return false;
    at = end;  // past at + 56, so always forward
  }
}
