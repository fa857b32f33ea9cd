// The layers' command blocks and pages filled with what the driver sent (fuzzed): windows,
// scan-mode pages of both editions, sense, rescan, object position, imprinter text layer and the
// adjustment page. Every field read either answers or throws std::out_of_range, never reads
// outside the bytes; a field set then read gives the value back.
#include <stdexcept>

#include "fuzz_input.h"
#include "qel_cdb_data.h"

using namespace vsl;

namespace {
// The index runs up to and including FieldCount() + 1, so a count of 5 asks for 0 to 6 and tries
// indexes beyond the count too. The try sits inside the loop: a field that throws ends only its
// own turn, and the later ones are still read.
void ReadAll(CQelTableData& page) {
  for (unsigned i = 0; i <= page.FieldCount() + 1; ++i) {
    try {
      uint32_t v = page.GetValue(i);
      // SetValue may decline by returning false; only an accepted write has to read back as the
      // same value.
      if (page.SetValue(i, v)) FUZZ_CHECK(page.GetValue(i) == v);
    } catch (const std::out_of_range&) {
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  unsigned which = in.Byte();
  // The top bit picks the edition and the low three bits the page, independently: 0x81 and 0x01
  // both reach case 1, with different editions. Only cases 0 and 1 use the edition.
  const QelEdition& edition = (which & 0x80) ? kEditionSkerin : kEditionOsprin;
  const uint8_t* bytes = in.Rest();
  size_t n = in.RestSize();
  // Takes a std::out_of_range from calls outside the inner handlers, such as SetData, a
  // constructor or Dump. The rest of that case is then skipped.
  try {
    switch (which % 8) {
      case 0: {
        CQelWindowData w(edition);
        w.SetData(bytes, n);
        ReadAll(w);
        // One handler serves this whole group, so the first query that throws skips those after
        // it.
        try {
          (void)w.IsColor(), (void)w.IsHalftone(), (void)w.SamplesPerPixel(), (void)w.GetBitsPerPixel();
          (void)w.IsFrontWindow(), (void)w.IsExtraWindow(), (void)w.IsWindow4();
        } catch (const std::out_of_range&) {
        }
        break;
      }
      case 1: {
        CQelDefineScanModeData p(edition);
        p.SetData(bytes, n);
        ReadAll(p);
        // Each field has its own try, so a page too short for one field still has the others asked
        // for.
        for (unsigned f = 0; f < kScanModeFieldCount; ++f) {
          try {
            (void)p.Get(ScanModeField(f));
          } catch (const std::out_of_range&) {
          }
        }
        // Runs after the field loop because ClearColorFilters may change the page that the loop
        // reads.
        try {
          (void)p.AnyColorFilter();
          (void)p.ClearColorFilters();
        } catch (const std::out_of_range&) {
        }
        break;
      }
      case 2: {
        CQelRequestSenseData s;
        s.SetData(bytes, n);
        ReadAll(s);
        uint32_t key = 0, code = 0;
        try {
          s.GetSense(&key, &code);
          (void)s.IsNoPaper();
        } catch (const std::out_of_range&) {
        }
        break;
      }
      case 3: {
        CQelRescanData r(bytes, n);
        ReadAll(r);
        break;
      }
      case 4: {
        CQelObjectPositionCDB c(bytes, n);
        ReadAll(c);
        break;
      }
      case 5: {
        CQelImpTextLayerData l;
        l.SetData(bytes, n);
        ReadAll(l);
        for (unsigned i = 0; i < 20; ++i) {
          try {
            uint32_t v = l.GetLayerValue(i);
            if (l.SetLayerValue(i, v)) FUZZ_CHECK(l.GetLayerValue(i) == v);
          } catch (const std::out_of_range&) {
          }
        }
        break;
      }
      case 6: {
        CQelAdjustData a;
        a.SetData(bytes, n);
        ReadAll(a);
        a.Dump();
        // Original and copy both live to the end of the case, so a buffer owned by both would be
        // freed twice there.
        CQelAdjustData copy(a);
        copy.Dump();
        break;
      }
      default: {
        CQelReadCDB r;
        r.SetData(bytes, n);
        ReadAll(r);
        CQelInquiryCDB q;
        q.SetData(bytes, n);
        ReadAll(q);
        (void)q.IsVitalProductData();
        break;
      }
    }
  } catch (const std::out_of_range&) {
  }
  return 0;
}
