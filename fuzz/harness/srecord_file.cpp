// The driver's firmware files: a whole S-record text poured into two flash regions placed by the
// input (refused texts leave them as they were; a poured record lands only inside them), and each
// line checked alone, the data parse agreeing with the check.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "srecord.h"

namespace {

CFlashRegion Region(uint32_t start, uint32_t length) {
  CFlashRegion r;
  r.start = start;
  r.length = length;
  r.end = start + length;
  r.data.assign(length, 0xFF);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint32_t start1 = in.Long(), start2 = in.Long();
  const uint32_t length1 = in.Word() % 4096 + 1, length2 = in.Word() % 4096 + 1;
  const std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());

  std::vector<CFlashRegion> regions = {Region(start1, length1), Region(start2, length2)};
  const std::vector<CFlashRegion> before = regions;
  SRecordFileFault fault;
  const bool poured = PourSRecordFile(text, regions, &fault);
  for (size_t i = 0; i < regions.size(); ++i) {
    FUZZ_CHECK(regions[i].data.size() == before[i].data.size());
    if (!poured) FUZZ_CHECK(regions[i].data == before[i].data && regions[i].untouched);
  }
  if (!poured) FUZZ_CHECK(fault.line >= 1 && !fault.what.empty());

  // Line by line: a data record's parse gives the bytes its check gave.
  size_t pos = 0;
  for (int lines = 0; pos < text.size() && lines < 64; ++lines) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    SRecord record;
    const SRecordFault f = CheckSRecord(line, &record);
    CFlashRegion parsed;
    const int n = ParseSRecord(line, &parsed);
    FUZZ_CHECK(n >= 0);
    if (n > 0) {
      FUZZ_CHECK(f == kSRecordGood && size_t(n) == record.data.size() && parsed.data == record.data);
      FUZZ_CHECK(parsed.start == record.address && parsed.length == uint32_t(n));
      PourRecord(parsed, regions);
    }
  }
  (void)CompareFirmwareVersions(text.substr(0, 16), text.size() > 16 ? text.substr(16, 16) : std::string());
  return 0;
}
