// Shared pieces of the KT-40/KT-70 layer's tests: a scanner state built from window pages, a
// scratch registry key for the layer's switches, and small image helpers.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel_image_raster.h"
#include "qel_reg_util.h"
#include "qel_setting.h"
#include "raster_support.h"
#include "registry_guard.h"
#include "window_page.h"

namespace osprin_test {

using Bytes = std::vector<uint8_t>;

// The module title the tests' switches live under, apart from a real layer's.
inline const char* TestTitle() { return "QelVSOsprinTest"; }

const char kSwitchKey[] = "Software\\Brenvik Electronics Inc.\\QelVScan\\QelVSOsprinTest";

// Removes every switch of the test key.
inline void ClearSwitches() { RegDeleteTreeA(HKEY_CURRENT_USER, kSwitchKey); }

// The switches of one test: none when it starts, and what it wrote gone again on every way out
// of it, a failed assertion included.
class SwitchScope : public kt_test::FreshRegistryKey {
 public:
  SwitchScope() : FreshRegistryKey(HKEY_CURRENT_USER, kSwitchKey) {}
};
inline void SetSwitch(const char* name, DWORD value) {
  vsl::CQelRegUtil(TestTitle()).Write(vsl::kFilterKey, name, value);
}
inline void SetGeneral(const char* name, DWORD value) {
  vsl::CQelRegUtil(TestTitle()).Write(vsl::kGeneralKey, name, value);
}

inline void Be(Bytes& b, size_t at, uint32_t v, int n) { kt_test::PutBigEndian(b, at, v, n); }

// A SET WINDOW page (header plus descriptor).
using kt_test::WindowPage;

inline void Keep(vsl::CQelCdbData& d, const Bytes& b) { d.SetData(b.data(), b.size()); }

// A duplex scan in measurement units of 1200: every window of every set at `dpi`, `width` units
// wide for the driver (set 0) and `deviceWidth` for the device (set 1), 8-bit grey or colour;
// the head distance in lines at the device's resolution (negative: the front leads).
inline void Duplex(vsl::CQelSetting& s, uint16_t dpi, uint32_t width, uint32_t deviceWidth, uint32_t length,
                   int headLines, bool colour) {
  Bytes ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, 1200, 2);
  Keep(s.modeSelect, ms);
  uint8_t comp = colour ? 5 : 2, bits = colour ? 24 : 8;
  for (unsigned side = 0; side < 2; ++side) {
    Keep(s.Window(0, side), WindowPage(uint8_t(side), dpi, dpi, 0, 0, width, length, comp, bits));
    Keep(s.Window(1, side), WindowPage(uint8_t(side), dpi, dpi, 0, 0, deviceWidth, length, comp, bits));
    Keep(s.Window(2, side), WindowPage(uint8_t(side), dpi, dpi, 0, 0, width, length, comp, bits));
  }
  for (auto& page : s.scanMode32) {
    Bytes p(16, 0);
    p[4] = 0x32;
    p[6] = 2;  // both sides
    Keep(page, p);
  }
  for (auto& page : s.scanMode36) {
    Bytes p(20, 0);
    p[4] = 0x36;
    Keep(page, p);
  }
  for (auto& page : s.scanMode30) {
    Bytes p(12, 0);
    p[4] = 0x30;
    Keep(page, p);
  }
  for (auto& page : s.scanMode3A) {
    Bytes p(24, 0);
    p[4] = 0x3A;
    Keep(page, p);
  }
  Bytes head(4, 0);
  Be(head, 0, static_cast<uint32_t>(headLines * 25400 / dpi), 4);
  Keep(s.headDistanceData, head);
}

// An image of `bps` bits per sample from its bytes (line length `sync`).
inline bool MakeImage(vsl::CQelImageRaster& r, int32_t width, int32_t height, int32_t sync, int32_t bps, int32_t spp,
                      uint32_t order, const Bytes& bytes) {
  return vsl_test::MakeRaster(r, width, height, sync, bps, spp, order, bytes);
}

inline Bytes Content(vsl::CQelImageRaster& r) { return vsl_test::RasterBytes(r); }

// 16-bit little-endian words as bytes.
inline Bytes Words(std::initializer_list<uint16_t> w) {
  Bytes b;
  for (uint16_t v : w) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

}  // namespace osprin_test
