// Group 4 coding of a fuzzed bitmap, then decoding: the page comes back bit for bit (the bits
// past the width cleared).
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "g4_encoder.h"
#include "memory_decode.h"

namespace {
// Appends each write in order and never refuses one, so the coder's sink failure path is not
// exercised here.
class VectorSink : public CG4Sink {
 public:
  bool Write(const void* data, unsigned long count) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
  }
  std::vector<uint8_t> bytes;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  long width = long(in.Word() % 2048) + 1;
  long lineBytes = (width + 7) / 8;
  // Only whole lines count; leftover bytes are dropped.
  long count = long(in.RestSize() / size_t(lineBytes));
  if (count == 0) return 0;
  if (count > 512) count = 512;
  std::vector<uint8_t> page(in.Rest(), in.Rest() + count * lineBytes);
  // For width 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two used bits. Whole-byte
  // widths must skip this, as a shift of 0 would give mask 0 and wipe the last byte.
  if (width & 7)
    for (long y = 0; y < count; ++y) page[size_t(y * lineBytes + lineBytes - 1)] &= uint8_t(0xFF00 >> (width & 7));

  CG4Encoder coder;
  VectorSink sink;
  unsigned long n = 0;
  FUZZ_CHECK(coder.CodeLines(width, page.data(), count, 0, sink, &n) == 0);
  FUZZ_CHECK(coder.Finish(sink, &n) == 0);
  FUZZ_CHECK(n == sink.bytes.size() && n % 2 == 0);

  // The filler makes a byte the decoder never wrote show up, where zeros could pass for blank
  // lines.
  std::vector<uint8_t> back(page.size(), 0xA5);
  CMemoryDecode decoder(sink.bytes.data(), sink.bytes.size());
  FUZZ_CHECK(decoder.DecodeT6(width, count, back.data(), lineBytes) == 0);
  FUZZ_CHECK(back == page);
  return 0;
}
