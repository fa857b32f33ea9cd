// The KT-40/KT-70 layer's MICR waveform read against a device whose answers come from the input:
// per READ its result (done, ended short, failed), the residue it reports and the bytes it
// sends. The joined waveform is three channels of the shortest one's length, never more than a
// channel holds.
#include <cstring>

#include "fuzz_input.h"
#include "qel_micr_channels.h"

using namespace vsl;
using namespace vsl::osp;

namespace vsl {
namespace osp {
void WriteMicrLogFile(const char*, const uint8_t*, size_t) {}
}  // namespace osp
}  // namespace vsl

namespace {
class FuzzDevice : public IQelMicrDevice {
 public:
  explicit FuzzDevice(FuzzInput& in) : m_in(in) {}
  int Read(CQelReadCDB& cdb, void* buffer, uint32_t length) override {
    FUZZ_CHECK(length <= kMicrChannelBuffer);
    FUZZ_CHECK(cdb.GetValue(ReadCdb::TransferLength) == length);
    ++reads;
    uint8_t what = m_in.Byte();
    m_residue = m_in.Take(what & 0x40 ? 4 : 2);
    size_t n = m_in.RestSize() < length ? m_in.RestSize() : length;
    std::memcpy(buffer, m_in.Rest(), n);
    std::memset(static_cast<uint8_t*>(buffer) + n, 0xEE, length - n);
    switch (what & 3) {
      case 0: return 0;
      case 1: return -4700;
      case 2: return m_in.RestSize() == 0 ? -4700 : 0;
      default: return -int(what);
    }
  }
  uint32_t Residue() override { return m_residue; }
  unsigned reads = 0;

 private:
  FuzzInput& m_in;
  uint32_t m_residue = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  int32_t length = int32_t(in.Long());
  bool log = (length & 1) != 0;
  uint32_t chunk = MicrChunkSize(length);
  FUZZ_CHECK(chunk >= 3584 && chunk <= kMicrChannelBuffer + 511 && chunk % 512 == 0);
  FuzzDevice device(in);
  rst::CQelRaster joined;
  int rc = ReadMicrWaveforms(device, joined, length, in.Word(), log);
  if (rc == 0) {
    FUZZ_CHECK(joined.GetSize() % 3 == 0 && joined.GetSize() <= 3 * kMicrChannelBuffer);
    FUZZ_CHECK(device.reads <= 3 * (kMicrChannelBuffer / 3584 + 1));
  }
  return 0;
}
