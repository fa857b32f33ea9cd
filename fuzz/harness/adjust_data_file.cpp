// The service tool's adjust data file ("TarnData.dat"), checked before it goes to the flash: a
// file taken has its format mark, and its sections, walked again here, lie inside it one after
// the other up to the end mark.
#include <cstring>

#include "adjust_data_check.h"
#include "fuzz_input.h"

namespace {
uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy: a read past the file's end is the sanitizer's finding.
  uint8_t* bytes = new uint8_t[size ? size : 1];
  if (size) std::memcpy(bytes, data, size);
  if (IsAdjustDataFile(bytes, size)) {
    FUZZ_CHECK(size >= 12 && Le32(bytes + 4) == 0x0F0C0001);
    size_t at = 8;
    while (true) {
      FUZZ_CHECK(at + 4 <= size);
      if (Le32(bytes + at) == 0) break;
      FUZZ_CHECK(at + 8 <= size);
      const uint32_t next = Le32(bytes + at + 4);
      FUZZ_CHECK(next >= at + 56 && next <= size);
      at = next;
    }
  }
  FUZZ_CHECK(!IsAdjustDataFile(nullptr, size));
  delete[] bytes;
  return 0;
}
