// Reading a TIFF file as the TIFF classes do: the header and directory chain, every page's
// directory, and appending the second half of the input as pages behind the first. A failed
// append leaves the target as it was; a directory never holds a value beyond the file.
#include "fuzz_input.h"
#include "memory_tiff_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  size_t split = in.Word();
  std::vector<uint8_t> all = in.RestCopy();

  CMemoryTiffIo file(all);
  tiff::CTiffReader reader(file);
  if (reader.Open()) {
    FUZZ_CHECK(reader.PageCount() > 0);
    for (uint32_t i = 0; i < reader.PageCount(); ++i) {
      std::vector<tiff::Tag> tags;
      FUZZ_CHECK(reader.DirectoryOffset(i) < all.size());
      if (!reader.ReadDirectory(reader.DirectoryOffset(i), tags)) continue;
      for (const tiff::Tag& t : tags) {
        FUZZ_CHECK(uint64_t(t.count) * tiff::TypeSize(t.type) <= all.size());
        (void)t.Value(reader.BigEndian());
      }
    }
  }
  std::vector<uint32_t> chain;
  uint32_t last = 0;
  tiff::WalkChain(file, chain, last);

  if (split > all.size()) split = all.size();
  CMemoryTiffIo target(std::vector<uint8_t>(all.begin(), all.begin() + split));
  CMemoryTiffIo page(std::vector<uint8_t>(all.begin() + split, all.end()));
  std::vector<uint8_t> before = target.bytes;
  if (!tiff::AppendTiff(target, page)) {
    FUZZ_CHECK(target.bytes == before);
  } else {
    CMemoryTiffIo joined(target.bytes);
    tiff::CTiffReader again(joined);
    FUZZ_CHECK(again.Open());
  }
  return 0;
}
