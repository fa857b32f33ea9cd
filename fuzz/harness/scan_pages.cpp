// The result pages a scan reads back (MICR result, imprinted string, thickness, slant size,
// outline), filled with fuzzed bytes of which a fuzzed number arrived. A read answers 0 or 27,
// and never reports more than arrived.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "scan_pages.h"
#include "vdx_status_codes.h"

namespace {
template <class Page>
unsigned Fill(Page& page, FuzzInput& in) {
  unsigned received = in.Word() % (Page::kSize + 8);
  size_t n = in.RestSize() < Page::kSize ? in.RestSize() : size_t(Page::kSize);
  std::memcpy(page.GetData(), in.Rest(), n);
  page.Dump();
  return received;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  switch (in.Byte() % 5) {
    case 0: {
      MicrDataStructEx p;
      unsigned received = Fill(p, in);
      MicrResult r;
      int rc = p.Read(received, &r);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      if (rc == VDX_OK) FUZZ_CHECK(r.text.size() < MicrDataStructEx::kTextArea && r.bytes.size() <= received);
      break;
    }
    case 1: {
      ReadImprintedStringData p;
      unsigned received = Fill(p, in);
      std::string text;
      int rc = p.Read(received, &text);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      if (rc == VDX_OK) FUZZ_CHECK(text.size() + 2 <= received && text.size() <= 96);
      break;
    }
    case 2: {
      ReadDocumentThicknessData p;
      unsigned received = Fill(p, in);
      Thickness t;
      int rc = p.Read(received, &t);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      break;
    }
    case 3: {
      ReadSlantSizeData p;
      unsigned received = Fill(p, in);
      SlantSize s;
      int rc = p.Read(received, &s);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      if (rc == VDX_OK) (void)MakeSkewRecord(s);
      break;
    }
    default: {
      // The outline: its count, then the points' data phase as long as it arrived.
      std::vector<uint8_t> bytes(in.Rest(), in.Rest() + in.RestSize());
      uint32_t count = 0;
      int rc = ReadOutlineCount(bytes.data(), unsigned(bytes.size()), &count);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      if (rc != VDX_OK) break;
      FUZZ_CHECK(count <= kMaxOutlinePoints);
      std::vector<uint8_t> points;
      rc = ReadOutlinePoints(bytes.data(), unsigned(bytes.size()), count, &points);
      FUZZ_CHECK(rc == VDX_OK || rc == VDX_UNKNOWN);
      if (rc == VDX_OK) FUZZ_CHECK(points.size() + 4 <= bytes.size());
      break;
    }
  }
  return 0;
}
