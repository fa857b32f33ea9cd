// The KT-S1 layer's processing of one colour duplex document: a cheque 1,200 x 550 pixels at
// 200 dpi on the device's full width of 1,700 pixels, both heads in every line, arriving in
// pieces of 64 lines (as decoded from the device's JPEG pieces: colour planes in line order).
// The whole document goes through the edit stage's calls (separation, both-side pre-filter, the
// filter of each side: cut-off, shading layout, colour gap, width centring, sRGB, then the
// normal chain with the internal gamma); then each pass alone, on one side's whole image. Every
// time is given against memcpy of the same bytes in the same run (the ratio column: the pass's
// time over memcpy's; the aim is 2 to 4 for the per-pixel passes).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench_timer.h"
#include "qel_skerin_filter.h"

using namespace vsl;

namespace {

using Bytes = std::vector<uint8_t>;
const int32_t kDevice = 1700, kDocW = 1200, kDocH = 550, kPiece = 64, kRuns = 9;

void Be(Bytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

void SetWindow(CQelSetting& s, unsigned set, unsigned side, uint16_t dpi, uint32_t width, uint32_t length) {
  Bytes b(52, 0);
  Be(b, 10, dpi, 2);
  Be(b, 12, dpi, 2);
  Be(b, 22, width, 4);
  Be(b, 26, length, 4);
  b[30] = 128;
  b[33] = 5;
  b[34] = 24;
  s.Window(set, side).SetData(b.data(), b.size());
}

void Setup(CQelSetting& s, uint16_t driverDpi) {
  Bytes ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, 1200, 2);
  s.modeSelect.SetData(ms.data(), ms.size());
  for (unsigned side = 0; side < 2; ++side) {
    SetWindow(s, 1, side, 200, 1200 * kDevice / 200, 3300);
    SetWindow(s, 0, side, driverDpi, 7200, 3300);
    SetWindow(s, 2, side, driverDpi, 7200, 3300);
  }
  for (unsigned copy = 0; copy < 3; ++copy) {
    Bytes page(20, 0);
    page[4] = 0x32;
    page[6] = 2;
    s.scanMode32[copy].SetData(page.data(), page.size());
    Bytes filter(20, 0);
    filter[4] = 0x36;
    s.scanMode36[copy].SetData(filter.data(), filter.size());
  }
  Bytes head(128, 0);
  s.headDistanceData.SetData(head.data(), head.size());
}

// One piece of the raw document: planes of 2 x kDevice samples.
void MakePiece(CQelImageRaster& r, int32_t top, int32_t lines) {
  QELIMAGEINFO i;
  std::memset(&i, 0, sizeof i);
  i.cbSize = QELIMAGEINFO_SIZE;
  i.lWidth = 2 * kDevice;
  i.lHeight = lines;
  i.lSync = 2 * kDevice;
  i.lBps = 8;
  i.lSpp = 3;
  i.dwRGBOrder = LINE_ORDER;
  i.lXResolution = i.lYResolution = 200;
  r.Create(i);
  uint8_t* p = r.GetPtr();
  for (int32_t y = 0; y < lines; ++y)
    for (int c = 0; c < 3; ++c) {
      uint8_t* line = p + (int64_t(y) * 3 + c) * i.lSync;
      for (int32_t x = 0; x < i.lSync; ++x) line[x] = uint8_t((x * 7 + (top + y) * 3 + c * 50) & 0xFF);
    }
}

double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  return kt_bench::Best(kRuns, prepare, work);
}

double Memcpy(size_t bytes) {
  static Bytes a, b;
  a.assign(bytes, 1);
  b.assign(bytes, 0);
  return Best([] {}, [&] { std::memcpy(b.data(), a.data(), bytes); });
}

void Row(const char* name, double t, size_t bytes) {
  double m = Memcpy(bytes);
  std::printf("%-34s %9.2f ms %9zu bytes  memcpy %7.3f ms  ratio %5.2f\n", name, t * 1000, bytes, m * 1000, t / m);
}

double Document(uint16_t driverDpi, size_t& bytes) {
  CQelSetting setting(kEditionSkerin);
  Setup(setting, driverDpi);
  std::vector<std::unique_ptr<CQelImageRaster>> pieces;
  std::unique_ptr<CQelSkerinFilter> filter;
  bytes = size_t(kDocH) * 2 * kDevice * 3;
  return Best(
      [&] {
        pieces.clear();
        for (int32_t top = 0; top < kDocH; top += kPiece) {
          pieces.emplace_back(new CQelImageRaster);
          MakePiece(*pieces.back(), top, std::min(kPiece, kDocH - top));
        }
        filter.reset(new CQelSkerinFilter(setting, "QelVSSkerinBench"));
      },
      [&] {
        filter->ResetPage();
        for (size_t k = 0; k < pieces.size(); ++k) {
          int status = k == 0 ? FIRST_IMAGE : k + 1 == pieces.size() ? LAST_IMAGE : MIDLE_IMAGE;
          CQelImageRaster back;
          CQelImageRaster& front = *pieces[k];
          if (!filter->Separate(front, back) || !filter->PreFilterBothSide(front, back, status) ||
              !filter->Filter(front, status, 0) || !filter->Filter(back, status, 1)) {
            std::printf("the chain failed\n");
            return;
          }
        }
      });
}

// One pass on one side's whole image (separated, in pixel order at the document's width).
void Passes() {
  CQelSetting setting(kEditionSkerin);
  Setup(setting, 200);
  CQelSkerinFilter filter(setting, "QelVSSkerinBench");
  CQelImageRaster raw, side, back;
  auto fresh = [&](CQelImageRaster& out, bool separate, bool pixel) {
    MakePiece(raw, 0, kDocH);
    out.CopyFrom(raw);
    if (separate) filter.Separate(out, back);
    if (pixel) {
      filter.Shading(out, FIRST_IMAGE, 1, 0, 0);
      filter.CenterWidth(out, FIRST_IMAGE, 1, 0, 0);
    }
  };
  const size_t rawBytes = size_t(kDocH) * 2 * kDevice * 3;
  const size_t sideBytes = size_t(kDocH) * kDevice * 3;
  const size_t docBytes = size_t(kDocH) * kDocW * 3;
  Row("separate heads", Best([&] { fresh(side, false, false); }, [&] { filter.Separate(side, back); }), rawBytes);
  Row("mirror back planes", Best([&] { fresh(side, true, false); }, [&] { back.Mirror(); }), sideBytes);
  Row("planes to pixels (no shading)",
      Best([&] { fresh(side, true, false); }, [&] { filter.Shading(side, FIRST_IMAGE, 1, 0, 0); }), sideBytes);
  Row("centre width", Best([&] {
        fresh(side, true, false);
        filter.Shading(side, FIRST_IMAGE, 1, 0, 0);
      }, [&] { filter.CenterWidth(side, FIRST_IMAGE, 1, 0, 0); }), sideBytes);
  Row("colour gap", Best([&] { fresh(side, true, true); }, [&] { filter.ColorGap(side, FIRST_IMAGE, 1, 0, 0); }),
      docBytes);
  Row("sRGB", Best([&] { fresh(side, true, true); }, [&] { filter.SRGBConversion(side, FIRST_IMAGE, 1, 0, 0); }),
      docBytes);
  Row("internal gamma", Best([&] { fresh(side, true, true); }, [&] { filter.InternalGamma(side, FIRST_IMAGE, 1, 0, 0); }),
      docBytes);
  Row("outline collection", Best([&] { fresh(side, true, true); }, [&] {
        CQelImageRaster empty;
        filter.PreFilterBothSide(side, empty, COMPLETE_IMAGE);
      }), docBytes);
  CQelSetting half(kEditionSkerin);
  Setup(half, 100);
  CQelSkerinFilter down(half, "QelVSSkerinBench");
  Row("resolution 200 to 100 dpi", Best([&] { fresh(side, true, true); }, [&] {
        down.ResetPage();
        down.ResolutionConvert(side, COMPLETE_IMAGE, 1, 0, 0);
      }), docBytes);
  Row("colour to grey", Best([&] { fresh(side, true, true); }, [&] {
        SetWindow(half, 0, 0, 200, 7200, 3300);
        std::vector<uint8_t> b(52);
        std::memcpy(b.data(), half.Window(0, 0).GetPtr(), 52);
        b[33] = 2;
        b[34] = 8;
        half.Window(0, 0).SetData(b.data(), b.size());
        down.ColorToGray(side, FIRST_IMAGE, 1, 0, 0);
      }), docBytes);
}

}  // namespace

int main() {
  std::printf("KT-S1 filters: one colour duplex document, %d x %d at 200 dpi on %d device pixels\n", kDocW, kDocH,
              kDevice);
  size_t bytes = 0;
  double t = Document(200, bytes);
  Row("whole document, driver at 200 dpi", t, bytes);
  t = Document(100, bytes);
  Row("whole document, driver at 100 dpi", t, bytes);
  std::printf("passes on one side:\n");
  Passes();
  return 0;
}
