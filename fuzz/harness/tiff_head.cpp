// A TIFF head built from fuzzed tags, then read: it is a one-page file whose directory gives
// back the sorted tags with their values.
#include <cstring>

#include "fuzz_input.h"
#include "memory_tiff_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  tiff::CTiffTagList list;
  unsigned n = in.Byte() % 40;
  // Input that runs out early leaves fewer than n tags, and the last one's missing value bytes
  // read as 0.
  for (unsigned i = 0; i < n && in.RestSize() > 0; ++i) {
    uint16_t tag = in.Word();
    // The remainder plus 1 keeps the type within 1 to 5: a byte of 7 gives 3.
    uint16_t type = uint16_t(in.Byte() % 5 + 1);
    uint32_t count = in.Byte() % 48;
    std::vector<uint8_t> values(size_t(count) * tiff::TypeSize(type));
    for (uint8_t& b : values) b = in.Byte();
    if (!list.Add(tag, type, count, values.data())) return 0;
  }
  // The checks below pair tags by index, so the list has to be in directory order before the head
  // is built.
  list.Sort();
  std::vector<uint8_t> head = list.BuildHead();
  if (list.Count() == 0) return 0;
  FUZZ_CHECK(list.DataOffset() % 256 == 0);

  CMemoryTiffIo file(head);
  tiff::CTiffReader reader(file);
  FUZZ_CHECK(reader.Open());
  FUZZ_CHECK(reader.PageCount() == 1 && !reader.BigEndian());
  std::vector<tiff::Tag> tags;
  FUZZ_CHECK(reader.ReadDirectory(reader.DirectoryOffset(0), tags));
  FUZZ_CHECK(tags.size() == list.Count());
  for (size_t i = 0; i < tags.size(); ++i) {
    const tiff::Tag& a = list.Tags()[i];
    const tiff::Tag& b = tags[i];
    FUZZ_CHECK(a.tag == b.tag && a.type == b.type && a.count == b.count);
    // Checked first so that the memcmp stays inside b's values, which may be longer than the tag
    // needs.
    FUZZ_CHECK(b.values.size() >= a.ValueBytes());
    FUZZ_CHECK(std::memcmp(a.values.data(), b.values.data(), a.ValueBytes()) == 0);
  }
  return 0;
}
