// The KT-40/KT-70 filter on one duplex page as the device delivers it (both sides interleaved
// sample by sample, in pieces of 32 lines), timed against memcpy of the same raw bytes in the
// same run. The ratio column is the filter's time over memcpy's (the aim is 3 or less). Each
// depth runs the whole chain: separation, expansion, shading with references, head distance,
// width, sRGB (colour) and the tone curve.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_timer.h"
#include "qel_osprin_filter.h"

using namespace vsl;
using namespace vsl::osp;

namespace {

const int32_t kSideWidth = 1728, kDriverWidth = 1700, kHeight = 768, kPieceLines = 32;
const int kRuns = 25;

void Be(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * (n - 1 - i)));
}

void Keep(CQelCdbData& d, const std::vector<uint8_t>& b) { d.SetData(b.data(), b.size()); }

void Setting(CQelSetting& s, bool colour) {
  std::vector<uint8_t> ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, 1200, 2);
  Keep(s.modeSelect, ms);
  for (unsigned set = 0; set < 3; ++set)
    for (unsigned side = 0; side < 2; ++side) {
      std::vector<uint8_t> w(52, 0);
      w[8] = uint8_t(side);
      Be(w, 10, 200, 2);
      Be(w, 12, 200, 2);
      Be(w, 22, (set == 1 ? kSideWidth : kDriverWidth) * 6, 4);
      Be(w, 26, kHeight * 6, 4);
      w[33] = colour ? 5 : 2;
      w[34] = colour ? 24 : 8;
      Keep(s.Window(set, side), w);
    }
  for (auto& p : s.scanMode32) Keep(p, {0, 0, 0, 0, 0x32, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (auto& p : s.scanMode36) Keep(p, std::vector<uint8_t>(20, 0));
  std::vector<uint8_t> head(4, 0);
  Be(head, 0, uint32_t(-16 * 127), 4);  // the front leads by 16 lines
  Keep(s.headDistanceData, head);
}

QELIMAGEINFO Record(int32_t width, int32_t height, int32_t sync, int32_t bps, int32_t spp, uint32_t order) {
  QELIMAGEINFO i;
  std::memset(&i, 0, sizeof i);
  i.cbSize = QELIMAGEINFO_SIZE;
  i.lWidth = width;
  i.lHeight = height;
  i.lSync = sync;
  i.lBps = bps;
  i.lSpp = spp;
  i.dwRGBOrder = order;
  i.lXResolution = i.lYResolution = 200;
  return i;
}

struct Scenario {
  const char* name;
  int32_t bps, spp;
};

void Run(const Scenario& sc) {
  CQelSetting setting(kEditionOsprin);
  Setting(setting, sc.spp == 3);
  CQelOsprinFilter filter(setting);
  // References: 16-bit, one line, colour as three planes.
  for (int side = 0; side < 2; ++side) {
    CQelImageRaster black, white;
    int32_t sync = kSideWidth * 2;
    black.Create(Record(kSideWidth, 1, sync, 16, sc.spp, 1));
    white.Create(Record(kSideWidth, 1, sync, 16, sc.spp, 1));
    uint16_t* b = reinterpret_cast<uint16_t*>(black.GetPtr());
    uint16_t* w = reinterpret_cast<uint16_t*>(white.GetPtr());
    for (size_t i = 0; i < black.GetSize() / 2; ++i) {
      b[i] = uint16_t(200 + i % 50);
      w[i] = uint16_t(3600 + i % 300);
    }
    filter.PrepareShading(black, white, side);
  }
  int32_t w = 2 * kSideWidth;
  int32_t sync = sc.bps == 12 ? w * 3 / 2 : w;
  int32_t rowsPerLine = sc.spp;
  std::vector<uint8_t> raw(size_t(sync) * rowsPerLine * kHeight);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + i / 4096);
  std::vector<uint8_t> target(raw.size());

  int pieces = kHeight / kPieceLines;
  size_t pieceBytes = size_t(sync) * rowsPerLine * kPieceLines;
  std::vector<CQelImageRaster*> list;
  auto prepare = [&] {
    for (auto* p : list) delete p;
    list.clear();
    for (int i = 0; i < pieces; ++i) {
      auto* p = new CQelImageRaster;
      p->Create(Record(w, kPieceLines, sync, sc.bps, sc.spp, 1));
      std::memcpy(p->GetPtr(), raw.data() + i * pieceBytes, pieceBytes);
      list.push_back(p);
    }
    filter.ResetPage();
  };
  size_t out = 0;
  auto page = [&] {
    out = 0;
    for (int i = 0; i < pieces; ++i) {
      CQelImageRaster back;
      int status = i == 0 ? FIRST_IMAGE : MIDLE_IMAGE;
      filter.Separate(*list[i], back);
      filter.Filter(*list[i], status, 0);
      filter.Filter(back, status, 1);
      out += list[i]->GetSize() + back.GetSize();
    }
  };
  // memcpy and the filter take turns, so that both meet the machine in the same state.
  double mem = 1e30, t = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    mem = std::min(mem, kt_bench::Best(1, [] {}, [&] { std::memcpy(target.data(), raw.data(), raw.size()); }));
    t = std::min(t, kt_bench::Best(1, prepare, page));
  }
  for (auto* p : list) delete p;
  std::printf("%-28s %10zu %9.2f ms %9.2f ms %8.2f %10zu\n", sc.name, raw.size(), t * 1e3, mem * 1e3, t / mem, out);
}

}  // namespace

int main() {
  std::printf("KT-40/KT-70 filter, one duplex page of %d lines in pieces of %d, %d pixels per side\n\n", kHeight,
              kPieceLines, kSideWidth);
  std::printf("%-28s %10s %12s %12s %8s %10s\n", "depth", "raw bytes", "filter", "memcpy", "ratio", "out bytes");
  const Scenario scenarios[] = {{"grey 8-bit", 8, 1}, {"grey 12-bit", 12, 1}, {"colour 8-bit (planes)", 8, 3}};
  for (const auto& s : scenarios) Run(s);
  return 0;
}
