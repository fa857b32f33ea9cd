// The adjustment data file (the host copy of the scanner's shading area) read through the
// reader's file interface over fuzzed bytes: open, then lookups of the keys the layer asks for
// and of keys taken from the input. A record's blocks stay within the 64 KiB area.
#include <cstring>

#include "fuzz_input.h"
#include "qel_adjust_data_file_reader.h"

using namespace vsl;

namespace {
class MemoryIo : public IQelFileIO {
 public:
  MemoryIo(const uint8_t* data, size_t size) : m_data(data), m_size(int64_t(size)) {}
  int Open(const char*) override { m_open = true; m_pos = 0; return 1; }
  void Rewind() override { m_pos = 0; }
  int64_t Seek(int64_t offset, int origin) override {
    int64_t base = origin == 0 ? 0 : m_pos;
    if (base + offset < 0) return -1;
    m_pos = base + offset;
    return m_pos;
  }
  size_t Read(void* buffer, size_t n) override {
    if (m_pos >= m_size) return 0;
    size_t k = size_t(m_size - m_pos) < n ? size_t(m_size - m_pos) : n;
    std::memcpy(buffer, m_data + m_pos, k);
    m_pos += int64_t(k);
    return k;
  }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }

 private:
  const uint8_t* m_data;
  int64_t m_size;
  int64_t m_pos = 0;
  bool m_open = false;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  uint16_t k1 = in.Word(), k2 = in.Word();
  MemoryIo* io = new MemoryIo(in.Rest(), in.RestSize());
  CQelAdjustDataFileReader reader;
  if (reader.Open("adjust.dat", io, true) != 0) return 0;
  const uint16_t keys[][2] = {{k1, k2}, {0, 0}, {1, 0}, {0, 1}, {k2, k1}};
  for (const auto& k : keys) {
    for (bool first : {true, false}) {
      QelAdjustRecord r;
      int rc = reader.ReadRecord(k[0], k[1], r, first);
      FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
      if (rc == 0) {
        // Two values of 16 bits per three packed bytes of at most the area's size.
        FUZZ_CHECK(r.firstBytes % 2 == 0 && r.firstBytes / 2 <= (CQelAdjustDataFileReader::kAreaSize + 2) / 3 * 2);
        FUZZ_CHECK(r.secondBytes % 2 == 0 && r.secondBytes / 2 <= (CQelAdjustDataFileReader::kAreaSize + 2) / 3 * 2);
        volatile uint16_t last = 0;
        if (r.firstBytes) last = r.first[r.firstBytes / 2 - 1];
        if (r.secondBytes) last = r.second[r.secondBytes / 2 - 1];
        (void)last;
      } else {
        FUZZ_CHECK(r.first == nullptr && r.second == nullptr);
      }
      FreeAdjustRecord(r);
    }
  }
  reader.Close();
  return 0;
}
