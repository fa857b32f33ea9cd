// The binarizers and the rotations on the emulator's default cheque at 300 dpi (grey, 1,800 x
// 825), each timed against memcpy of the page's bytes in the same run. "work" runs the filter's
// own step into a target touched before (IpFuncEx, or the engine call); "call" is the filter as
// the page sequence calls it, with its new target block. Then the heavy neighbourhood filters'
// own pixel work, the plain form (as it was before its fast form) against the fast form.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "binarizers.h"
#include "geometry_steps.h"
#include "deskew.h"
#include "local_binarize.h"
#include "document.h"
#include "bench_timer.h"

namespace {

// Runs per measurement; the best one is reported, as it is the least disturbed by other work on
// the machine.
const int kRuns = 7;

using kt_bench::Now;

double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  return kt_bench::Best(kRuns, prepare, work);
}

// The time in seconds of one memcpy of the cheque's bytes. Both table functions divide by it, so
// it must be measured before the first row is printed.
double g_memcpy = 0;

// Takes seconds and prints milliseconds. The last column is plain over fast, so 12 ms against 3 ms
// shows as 4.0.
void Ratios(const char* name, double plain, double fast) {
  std::printf("%-34s %9.2f %9.1f %9.2f %9.1f %9.1f\n", name, plain * 1e3, plain / g_memcpy, fast * 1e3,
              fast / g_memcpy, plain / fast);
}

// Both times are in seconds. A filter with only one measurement passes it twice, which fills both
// pairs of columns with the same figures.
void Row(const char* name, double work, double call) {
  std::printf("%-34s %9.2f %9.1f %9.2f %9.1f\n", name, work * 1e3, work / g_memcpy, call * 1e3, call / g_memcpy);
}

// A page skewed by 2 degrees on the dark backdrop, the cheque's centre at the page's.
void Skewed(const CImage& cheque, CImage& page) {
  // The extra 120 pixels leave room for the turned cheque: 1,800 x 825 at 2 degrees spans about
  // 1,828 x 887, and the page is 1,920 x 945.
  const int32_t w = cheque.GetWidth() + 120, h = cheque.GetHeight() + 120;
  page.CreateEx(w, w, h, 8, 1, LINE_ORDER);
  page.SetResolution(300);
  // The whole page starts at 16; pixels whose source falls outside the cheque keep this value.
  std::memset(page.GetImage(), 16, page.GetImageSize());
  const double a = 2 * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The mapping runs backwards, from page to cheque, so each page pixel gets one nearest
      // source pixel and no holes appear. A point 100 pixels right of the page's centre reads the
      // cheque about 99.9 right of and 3.5 above its centre.
      double dx = x - w / 2.0, dy = y - h / 2.0;
      int32_t u = int32_t(std::lround(dx * c + dy * s + cheque.GetWidth() / 2.0));
      int32_t v = int32_t(std::lround(-dx * s + dy * c + cheque.GetHeight() / 2.0));
      if (u >= 0 && v >= 0 && u < cheque.GetWidth() && v < cheque.GetHeight())
        page.GetLinePointer(y)[x] = cheque.GetLinePointer(v)[u];
    }
}

}  // namespace

int main() {
  kt_emu::Raster side = kt_emu::ToGray(kt_emu::RenderSide(kt_emu::DocumentSpec(), kt_emu::Side::Front, 300, 300));
  CImage cheque, work, target;
  // The line length is rounded up to a multiple of 4 bytes: 1,800 stays 1,800, while 1,801 would
  // become 1,804. Because of this padding the raster is copied line by line and not as one block.
  cheque.CreateEx(side.width, (side.width + 3) & ~3, side.height, 8, 1, LINE_ORDER);
  cheque.SetResolution(300);
  for (int32_t y = 0; y < side.height; ++y) std::memcpy(cheque.GetLinePointer(y), side.Row(y), size_t(side.width));
  const size_t bytes = cheque.GetImageSize();
  {
    // Filling both buffers first touches their memory, so the baseline measures the copy and not
    // the first access to new pages.
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    g_memcpy = Best([] {}, [&] { std::memcpy(b.data(), a.data(), bytes); });
  }
  std::printf("cheque %d x %d grey (%zu bytes), best of %d runs; memcpy %.3f ms\n", cheque.GetWidth(),
              cheque.GetHeight(), bytes, kRuns, g_memcpy * 1e3);
  std::printf("%-34s %9s %9s %9s %9s\n", "filter", "work ms", "x memcpy", "call ms", "x memcpy");

  // A filter called through IpFunc has only this one image to work on and leaves its result there,
  // so each run needs a new copy of the cheque.
  auto fresh = [&] { work.CopyFrom(cheque); };
  auto oneBit = [&] {
    // A 1-bit line is rounded up to whole 32-bit words: for 1,800 pixels, 1831 / 32 is 57 words or
    // 228 bytes, 3 more than the pixels need.
    target.CreateEx(cheque.GetWidth(), (cheque.GetWidth() + 31) / 32 * 4, cheque.GetHeight(), 1, 1, LINE_ORDER);
    std::memset(target.GetImage(), 0, target.GetImageSize());
  };
  struct Binarizer {
    const char* name;
    CBinalizeFilter* filter;
  };
  CBinalizeSimple simple;
  CBinalizeED ed;
  CBinalizeNIT nit;
  CBinalizeTkBkg tk;
  CBinalizeSobelEdge sobel;
  CBinalizeATE ate;
  CBinalizeCC cc;
  const Binarizer binarizers[] = {{"threshold", &simple}, {"error diffusion", &ed}, {"NIT", &nit},
                                  {"background-following", &tk}, {"Sobel edge", &sobel}, {"table (ATE)", &ate},
                                  {"text-enhanced (CC)", &cc}};
  for (const Binarizer& b : binarizers) {
    b.filter->SetBrightness(128);
    // The target is made and cleared once per filter, outside the measurement, so that the inner
    // time holds no allocation.
    oneBit();
    double inner = Best(fresh, [&] { b.filter->IpFuncEx(target, work); });
    double call = Best(fresh, [&] { b.filter->IpFunc(work); });
    Row(b.name, inner, call);
  }
  if (DWORD id = CBinalizeCC::CompanionProcessId()) {  // started by this run: end it
    // SYNCHRONIZE is needed for the wait below. TerminateProcess only begins the ending, so the
    // wait gives the process up to 5 seconds to be gone.
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }

  CImage skewed;
  Skewed(cheque, skewed);
  // The skew is given and not detected: the angle used by Skewed, in radians, then half of the
  // added 120 pixels in each direction and the cheque's size.
  const SKEW_INFO skew = {2 * 3.14159265358979 / 180, 60, 60, cheque.GetWidth(), cheque.GetHeight()};
  {
    CFreeRotate rotate;
    rotate.SetSkewInfo(skew);
    // The target takes the skewed page's size and format, so the inner step can write to it over
    // and over while the source stays apart.
    target.CreateLike(skewed);
    target.FillWhite();
    double inner = Best([] {}, [&] { rotate.IpFuncEx(target, skewed); });
    double call = Best([&] { work.CopyFrom(skewed); },
                       [&] { RotateByDetectedSkew(work, &skew, sizeof skew, ANCHOR_LEFT | ANCHOR_TOP, false); });
    Row("rotate by skew (page +120)", inner, call);
  }
  {
    uint8_t result[FOURPOINT_RESULT_SIZE] = {};
    // These points are fixed numbers for the 300 dpi page and do not follow another cheque size.
    // The upper pair drops 63 pixels over 1,798, which is about 2 degrees.
    FOURPOINT_RECORD points = {};
    points.leftTop = {90, 29};
    points.rightTop = {1888, 92};
    points.leftBottom = {61, 853};
    points.rightBottom = {1859, 916};
    std::memcpy(result, &points, sizeof points);
    for (int32_t selector : {0, 1}) {
      // The selector lies directly behind the point record in the result block; only these 4 bytes
      // change between the two passes, and the rest of the block stays 0.
      std::memcpy(result + sizeof points, &selector, 4);
      double call = Best([&] { work.CopyFrom(skewed); },
                         [&] { RotateByFourPoints(work, result, sizeof result, 1); });
      Row(selector ? "four points, projective" : "four points, bilinear", call, call);
    }
  }
  {
    // The page filter keeps the engine and a block from page to page; a lone call loads the
    // engine for itself.
    double lone = Best([&] { work.CopyFrom(skewed); }, [&] { DeskewByImage(work, DeskewOptions()); });
    // The workspace must outlive the single runs: declared inside the timed step, it would be
    // empty each time and measure the lone call again.
    DeskewWorkspace kept;
    double pages = Best([&] { work.CopyFrom(skewed); }, [&] { DeskewByImage(work, DeskewOptions(), nullptr, &kept); });
    Row("deskew by image, page to page", pages, pages);
    Row("deskew by image, a lone call", lone, lone);
  }

  // The engines' pixel work in both forms, on the same bytes.
  std::printf("\nthe heavy filters' pixel work, plain form (before) against fast form (after, vectors %s):\n",
              kt_standin::VectorName(kt_standin::VectorLevel()));
  std::printf("%-34s %9s %9s %9s %9s %9s\n", "filter", "plain ms", "x memcpy", "fast ms", "x memcpy", "speed-up");
  {
    // The rotation left the target as an 8-bit image of the page's size, so it is made anew as a
    // 1-bit image of the cheque's size.
    oneBit();
    // The views are built on the images' memory, so neither image may be created anew while they
    // are in use.
    const kt_standin::View s = kt_standin::RawView(cheque.GetImage(), cheque.GetWidth(), cheque.GetHeight(),
                                                   cheque.GetSync(), 8);
    const kt_standin::View t = kt_standin::RawView(target.GetImage(), target.GetWidth(), target.GetHeight(),
                                                   target.GetSync(), 1);
    kt_standin::SauvolaParameters sauvola;
    sauvola.k = 0.1f;
    struct Pair {
      const char* name;
      std::function<void()> plain, fast;
    } pairs[] = {
        {"background-following", [&] { kt_standin::BackgroundBitsPlain(s, t, 128); },
         [&] { kt_standin::BackgroundBits(s, t, 128); }},
        {"Sobel edge", [&] { kt_standin::EdgeBitsPlain(s, t, 128, 128); }, [&] { kt_standin::EdgeBits(s, t, 128, 128); }},
        {"table (ATE)", [&] { kt_standin::TableBitsPlain(s, t, 0); }, [&] { kt_standin::TableBits(s, t, 0); }},
        {"text-enhanced (CC)", [&] { kt_standin::SauvolaBitsPlain(s, t, sauvola); },
         [&] { kt_standin::SauvolaBits(s, t, sauvola); }},
    };
    for (const Pair& p : pairs) {
      // Both forms read the same source view and write to the same target view, a separate block,
      // so no copy has to be made between runs.
      double plain = Best([] {}, p.plain), fast = Best([] {}, p.fast);
      Ratios(p.name, plain, fast);
    }
    // Deskew by image on the turned page, into a target of its size.
    work.CopyFrom(skewed);
    // The result goes to its own image, so the skewed page in work can serve the plain and the
    // fast form alike.
    CImage upright;
    upright.CreateLike(skewed);
    const kt_standin::View ds = kt_standin::RawView(work.GetImage(), work.GetWidth(), work.GetHeight(), work.GetSync(), 8);
    const kt_standin::View dt =
        kt_standin::RawView(upright.GetImage(), upright.GetWidth(), upright.GetHeight(), upright.GetSync(), 8);
    double plain = Best([] {}, [&] { kt_standin::DeskewPlain(ds, dt, 4); });
    double fast = Best([] {}, [&] { kt_standin::Deskew(ds, dt, 4); });
    Ratios("deskew by image (engine)", plain, fast);
  }
  std::printf("x memcpy: the time as a multiple of memcpy of the cheque's bytes (lower is faster); the machine\n"
              "is shared: compare the ratios of one run, not times across runs\n");
  return 0;
}
