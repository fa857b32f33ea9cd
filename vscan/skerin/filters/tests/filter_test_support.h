// Scanner states, registry switches and small images for the filter tests.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel_image_raster.h"
#include "qel_setting.h"
#include "raster_support.h"
#include "registry_guard.h"
#include "window_page.h"

namespace filter_test {

using Bytes = std::vector<uint8_t>;

// The layer title the tests' filters use for their registry key.
inline const char* Title() { return "QelVSSkerinFilterTest"; }

inline void Be(Bytes& b, size_t at, uint32_t v, int n) { kt_test::PutBigEndian(b, at, v, n); }

struct Win {
  uint16_t xres = 200, yres = 200;
  int32_t ulx = 0, uly = 0;
  uint32_t width = 1200, length = 1200;  // in units
  uint8_t brightness = 128, contrast = 0, composition = 2, bits = 8;
  bool customGamma = false;
  uint8_t compression = 0, compressionArgument = 0;
};

// The 52 bytes of a SET WINDOW for one window: an 8-byte header, then the descriptor.
inline Bytes WindowBytes(uint8_t id, const Win& w) {
  kt_test::WindowFields f;
  f.id = id;
  f.xResolution = w.xres;
  f.yResolution = w.yres;
  f.x = w.ulx;
  f.y = w.uly;
  f.width = w.width;
  f.length = w.length;
  f.brightness = w.brightness;
  f.threshold = 128;
  f.contrast = w.contrast;
  f.composition = w.composition;
  f.bitsPerPixel = w.bits;
  f.compression = w.compression;
  f.compressionArgument = w.compressionArgument;
  f.customGamma = w.customGamma;
  return kt_test::WindowPage(f);
}

inline void SetWindow(vsl::CQelSetting& s, unsigned set, unsigned side, const Win& w) {
  Bytes b = WindowBytes(uint8_t(set == 1 ? 0x10 + side : side), w);
  s.Window(set, side).SetData(b.data(), b.size());
}

struct Modes {
  uint8_t scanSide = 0;            // 2 or 3: both sides
  bool autoSize = false;           // copy 0 length detection
  bool deviceLengthDetection = false;
  bool maxLength = false;
  uint8_t edge = 0;                // filter page: edge emphasis level
  uint8_t dropOut[2] = {0, 0};     // front, back
  uint8_t emphasis[2] = {0, 0};
};

// A state with unit 1200, the given windows in all three sets of both sides, and the pages.
inline void SetModes(vsl::CQelSetting& s, const Modes& m) {
  for (unsigned copy = 0; copy < 3; ++copy) {
    Bytes page(20, 0);
    page[4] = 0x32;
    page[6] = m.scanSide;
    bool detect = copy == 0 ? m.autoSize : m.deviceLengthDetection;
    page[10] = uint8_t((detect ? 0x20 : 0) | (m.maxLength ? 0x10 : 0));
    s.scanMode32[copy].SetData(page.data(), page.size());
    Bytes filter(20, 0);
    filter[4] = 0x36;
    filter[7] = m.edge;
    filter[11] = m.dropOut[0];
    filter[12] = m.dropOut[1];
    filter[13] = m.emphasis[0];
    filter[14] = m.emphasis[1];
    s.scanMode36[copy].SetData(filter.data(), filter.size());
  }
}

inline void SetUnit(vsl::CQelSetting& s, uint16_t unit) {
  Bytes ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, unit, 2);
  s.modeSelect.SetData(ms.data(), ms.size());
}

inline void SetHeadDistance(vsl::CQelSetting& s, int32_t micrometres) {
  Bytes head(128, 0);
  Be(head, 0, uint32_t(micrometres), 4);
  s.headDistanceData.SetData(head.data(), head.size());
}

// The device's extended inquiry data: basic resolution 200, maximum length in pixels.
inline void SetMaxLength(vsl::CQelSetting& s, uint32_t pixelsAt200) {
  Bytes vpd(30, 0);
  Be(vpd, 5, 200, 2);
  Be(vpd, 7, 200, 2);
  Be(vpd, 20, 1700, 4);
  Be(vpd, 24, pixelsAt200, 4);
  s.inquiryEx[1].SetData(vpd.data(), vpd.size());
}

// Every window of both sides and all sets the same.
inline void SetAllWindows(vsl::CQelSetting& s, const Win& w) {
  for (unsigned set = 0; set < 3; ++set)
    for (unsigned side = 0; side < 3; ++side) SetWindow(s, set, side, w);
}

// An image of exactly the given bytes (lines of `bytesPerLine`, planes one after another in line
// order).
inline bool MakeImage(vsl::CQelImageRaster& r, int32_t width, int32_t height, int32_t bps, int32_t spp,
                      uint32_t order, int32_t bytesPerLine, const Bytes& data, int32_t dpi = 200) {
  return vsl_test::MakeRaster(r, width, height, bytesPerLine, bps, spp, order, data, dpi);
}

inline Bytes Data(vsl::CQelImageRaster& r) { return vsl_test::RasterBytes(r); }

// Values under the tests' filter key, removed again when the scope ends.
class RegistryScope {
 public:
  void Set(const char* name, DWORD value) {
    HKEY k;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, Key().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      RegCloseKey(k);
    }
  }
  DWORD Get(const char* name) {
    DWORD v = 0, size = sizeof v;
    RegGetValueA(HKEY_CURRENT_USER, Key().c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size);
    return v;
  }
  static std::string Key() {
    return std::string("Software\\Brenvik Electronics Inc.\\QelVScan\\") + Title() + "\\Filter";
  }

 private:
  kt_test::FreshRegistryKey m_key{HKEY_CURRENT_USER, Key()};
};

}  // namespace filter_test
