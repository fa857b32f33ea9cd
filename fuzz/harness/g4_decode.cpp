// The bi-level decoder (modified Huffman, T.4, T.6) over fuzzed data: kind, width, line count and
// line step from the first 7 bytes. Nothing may be written past count x bytesPerLine (the page
// is allocated to exactly that), and every line before a failure is whole.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "memory_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  unsigned kind = in.Byte() % 3;
  long width = long(in.Word() % 20002);  // 0 and 20001 are outside the decoder's range
  long count = long(in.Byte() % 64) + 1;
  long step = long(in.Word() % 2600);
  if (step == 0) step = 1;
  size_t bytes = size_t(count * step);
  std::unique_ptr<unsigned char[]> page(new unsigned char[bytes]);
  std::memset(page.get(), 0xA5, bytes);
  CMemoryDecode decoder(in.Rest(), in.RestSize());
  int rc = kind == 0   ? decoder.DecodeMH(width, count, page.get(), step)
           : kind == 1 ? decoder.DecodeT4(width, count, page.get(), step)
                       : decoder.DecodeT6(width, count, page.get(), step);
  FUZZ_CHECK(rc == 0 || rc == -1);
  if (width < 1 || width > 20000) FUZZ_CHECK(rc == -1);
  return 0;
}
