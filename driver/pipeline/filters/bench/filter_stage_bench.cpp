// The filter stage's time per document: the emulator's cheque front (300 dpi grey, 1,800 x 825,
// in strips of 64 lines) through the stage in block mode (binarize), in page mode (a quarter
// turn with binarization), and in page mode (binarize, dot erase) with recognition of its OCR line by each engine;
// each against memcpy of the page's bytes in the same run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filter_image_proc.h"
#include "document.h"
#include "bench_timer.h"

namespace {

const int kRuns = 5;

using kt_bench::Now;

typedef std::vector<std::pair<int32_t, int32_t>> Longs;

// One document through a fresh stage; the time from its first message to the end of its output.
double Document(const CImage& page, const Longs& longs, int32_t outW, int32_t outH) {
  CVdxMessageQueue in, out;
  in.Create(4096);
  out.Create(4096);
  const int32_t w = page.GetWidth(), h = page.GetHeight();
  in.Put(new CVdxMessagePageStart, 0);
  for (const auto& l : longs) in.Put(new CVdxMessageValLong(l.first, l.second), 0);
  const int32_t values[][2] = {{183, 0}, {6, 300}, {7, 300}, {20, 8}, {169, 1}, {180, w}, {181, h}, {VDXP_SYNC, w}};
  for (const auto& v : values) in.Put(new CVdxMessageValLong(v[0], v[1]), 0);
  const int32_t scan[10] = {0, 0, 0, w, h, w, 8, 1, 300, 300};
  const int32_t output[10] = {0, 0, 0, outW, outH, (outW + 31) / 32 * 4, 1, 1, 300, 300};
  for (auto rec : {std::make_pair(VDXP_SCAN_GEOMETRY, scan), std::make_pair(VDXP_OUTPUT_GEOMETRY, output)}) {
    CVdxMessageBuffer* b = new CVdxMessageBuffer(rec.first);
    b->Assign(rec.second, 40);
    in.Put(b, 0);
  }
  in.Put(new CVdxMessageWindowStart, 0);
  for (int32_t y = 0; y < h; y += 64) {
    CVdxMessageImage* strip = new CVdxMessageImage;
    const int32_t lines = std::min(64, h - y);
    strip->CreateEx(w, page.GetSync(), lines, 8, 1, LINE_ORDER);
    std::memcpy(strip->GetImage(), page.GetLinePointer(y), size_t(page.GetSync()) * size_t(lines));
    strip->SetResolution(300);
    in.Put(strip, 0);
  }
  in.Put(new CVdxMessageWindowEnd, 0);
  in.Put(new CVdxMessagePageEnd, 0);
  in.Put(new CVdxMessageEnd, 0);
  CFilterImageProc stage(nullptr, &in, &out);
  const double t0 = Now();
  stage.ProcLoop();
  const double t = Now() - t0;
  out.DeleteAll();
  return t;
}

}  // namespace

int main() {
  {  // the second recognition engine lies in the folder "ocr" beside the program
    wchar_t path[MAX_PATH];
    std::wstring folder(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    AddDllDirectory((folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"ocr").c_str());
  }
  kt_emu::DocumentSpec doc;
  doc.ocrLine = "0123456789";
  kt_emu::Raster side = kt_emu::ToGray(kt_emu::RenderSide(doc, kt_emu::Side::Front, 300, 300));
  CImage page;
  page.CreateEx(side.width, (side.width + 3) & ~3, side.height, 8, 1, LINE_ORDER);
  page.SetResolution(300);
  for (int32_t y = 0; y < side.height; ++y) std::memcpy(page.GetLinePointer(y), side.Row(y), size_t(side.width));
  const size_t bytes = page.GetImageSize();
  double copy = 1e30;
  {
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (int i = 0; i < kRuns; ++i) {
      const double t0 = Now();
      std::memcpy(b.data(), a.data(), bytes);
      copy = std::min(copy, Now() - t0);
    }
  }
  std::printf("document %d x %d grey (%zu bytes), best of %d runs; memcpy %.3f ms\n", page.GetWidth(),
              page.GetHeight(), bytes, kRuns, copy * 1e3);
  std::printf("%-40s %9s %9s\n", "filter stage, per document", "ms", "x memcpy");
  const Longs ocr = {{188, 1}, {189, 1}, {261, 0x0100}, {190, 3}, {191, 39}, {192, 64}, {193, 6}};
  const int32_t w = page.GetWidth(), h = page.GetHeight();
  struct Case {
    const char* name;
    Longs longs;
    int32_t outW, outH;
  } cases[] = {
      {"block mode, binarize", {{1004, 1}}, w, h},
      {"page mode, quarter turn and binarize", {{1004, 1}, {1011, 90}}, h, w},
      {"page mode with recognition (engine 0)", {}, w, h},
      {"page mode with recognition (engine 1)", {}, w, h},
  };
  // Page mode through the black-dot erase of the binarized page.
  cases[2].longs = {{1004, 1}, {54, 1}, {1042, 0}};
  cases[3].longs = {{1004, 1}, {54, 1}, {1042, 1}};
  for (int i = 2; i < 4; ++i) cases[i].longs.insert(cases[i].longs.end(), ocr.begin(), ocr.end());
  for (const Case& c : cases) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, Document(page, c.longs, c.outW, c.outH));
    std::printf("%-40s %9.2f %9.1f\n", c.name, best * 1e3, best / copy);
  }
  return 0;
}
