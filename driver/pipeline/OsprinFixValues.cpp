/*
 * Turns the driver's settings for one scan window into a run of numbered messages.
 * VdxOsprinFixForwardParm reads the values, wraps them in newly allocated messages and passes each
 * to put at once, in code order; it frees none of those handed over. VdxBinarizeLevel supplies the
 * level for manual brightness on bi-level scans. A failed allocation throws VDX_NOMEM as an int,
 * when earlier messages may already have gone out.
 */
#include "OsprinFixValues.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "DriverValues.h"
#include "VdxDriver.h"
#include "VdxLog.h"
#include "VdxMessage.h"
#include "VdxStatus.h"

namespace {

}  // namespace

// Maps brightness to a level that falls as h rises. Without imageProcessVersion, 0, 128 and 255
// give 215, 120 and 32; with it they give 207, 105 and 35.
int32_t VdxBinarizeLevel(int32_t h, bool imageProcessVersion) {
  if (h < 0) h = 0;
  if (h > 255) h = 255;
  if (!imageProcessVersion) return (128 - h) * (h < 128 ? 95 : 88) / 127 + 120;
  // The rounded formula would give 208 here, one above the 207 of h = 1.
  if (h == 0) return 207;
  // Rounded to the nearest: the divisions of twice the value, halved up.
  if (h < 128) return 105 + ((128 - h) * 102 * 2 + 127) / 254;
  return 105 - ((h - 128) * 70 * 2 + 127) / 254;
}

// backWindow decides only message 1011; the other side choices follow the sign of w, so callers
// must keep the two in step. Window 0 goes with the positive windows for 261 but with the negative
// ones for 1044.
void VdxOsprinFixForwardParm(VdxDriver* driver, int32_t w, bool backWindow, void (*put)(void*, CVdxMessage*),
                             void* context) {
  auto value = [&](const char* member) { return VdxWindowMember(driver, member, w); };
  auto member = [&](const char* name) { return int32_t(driver->GetMemberLong(name)); };
  auto putLong = [&](int32_t id, int32_t v) {
    CVdxMessage* m = new (std::nothrow) CVdxMessageValLong(id, v);
    if (!m) throw int(VDX_NOMEM);
    put(context, m);
  };
  VdxLogLine("VdxOsprin::FixForwardParm Start\n");
  VdxLogLine("\tlWindow = %d\n", int(w));
  const int32_t scannerBps = member("wScannerBps");
  const int32_t bps = value("wBps"), spp = value("wSpp");
  putLong(20, scannerBps);
  if (bps == 1) {
    const bool automatic = value("bBrightnessAuto") != 0;
    const int32_t method = value("lTextEnhanceMethod");
    putLong(1045, automatic && method == 3);
    putLong(1015, automatic && method == 1);
    putLong(1016, automatic && method == 2 && member("bEnableATEModeSymbiosis"));
    putLong(1051, automatic && method == 5);
    putLong(1045, value("lMode") == 14);
    // Manual brightness is sent only at a scanner depth of 8; at other depths neither 1004 nor
    // 1026 goes out.
    if (automatic) {
      putLong(1004, 1);
      putLong(259, value("nTextEnhanceBrightness"));
    } else if (scannerBps == 8) {
      putLong(1004, 1);
      putLong(1026, VdxBinarizeLevel(value("nBrightnessManual"), member("bImageProcesVer") != 0));
    }
  }
  if (bps == 4) putLong(1005, 1);
  const int32_t resolution = value("wXResolution");
  putLong(6, int32_t(uint16_t(resolution)));
  putLong(7, int32_t(uint16_t(resolution)));
  putLong(1011, backWindow ? -90 : 90);
  {
    const int32_t width = value("lWidth");
    const int32_t fields[10] = {w, value("lXPos"), value("lYPos"), width, value("lLength"),
                                driver->GetLineBytes(width, bps, spp), bps, spp, resolution, value("wYResolution")};
    // Owned here until the send, so the throw after a failed SetSize frees it.
    std::unique_ptr<CVdxMessageBuffer> window(new (std::nothrow) CVdxMessageBuffer(1025));
    if (!window || !window->SetSize(sizeof fields)) throw int(VDX_NOMEM);
    std::memcpy(window->GetData(), fields, sizeof fields);
    put(context, window.release());
  }
  // The second byte can depend on the side: 2 becomes 1 for w >= 0 and 0 below, 3 the reverse.
  // With w = -1, 0x0201 becomes 0x0001 and 0x0301 becomes 0x0101.
  int32_t origin = value("nOcrPosOrigin");
  const int32_t second = (origin >> 8) & 0xFF;
  if (second == 2) origin = (origin & ~0xFF00) | ((w >= 0 ? 1 : 0) << 8);
  else if (second == 3) origin = (origin & ~0xFF00) | ((w >= 0 ? 0 : 1) << 8);
  VdxLogLine("\tORIGIN = %d, %d\n", int(w), int(origin));
  putLong(261, origin);
  putLong(1042, 1);
  putLong(170, member("nMicrDataType"));
  putLong(195, member("nMicrE13BPosition"));
  putLong(266, member("nSymbolCharacter"));
  putLong(1032, 1);
  putLong(1033, driver->GetGeneralValue("DetectWidthOnly", 0) != 0);
  putLong(1036, int32_t(driver->GetGeneralValue("DetectDregSize", 2000)));
  int32_t slice = int32_t(spp == 3 ? driver->GetGeneralValue("DetectSliceColor", 65) : driver->GetGeneralValue("DetectSlice", 45));
  const int32_t brightness = value("nBrightness");
  // Brightness 0 is automatic and leaves the slice alone; otherwise 128 is neutral. From 45,
  // brightness 200 gives 117, and 20 gives -63, which is sent as 5.
  if (bps != 1 && brightness != 0) slice += brightness - 128;
  putLong(1043, slice < 5 ? 5 : slice > 250 ? 250 : slice);
  putLong(297, value("lCustomFilter"));
  putLong(1044, w > 0 ? 6 : 5);
  putLong(355, value("bIQABrightness"));
  putLong(358, value("bIQAFileSize"));
  putLong(363, value("nIQAFileType"));
  putLong(364, value("nIQACompression"));
  putLong(365, value("nIQACompQuality"));
  {
    std::string file;
    if (VdxTagBaseC* tag = driver->FindTagByMemberName("strIQASettingFile")) {
      // A missing tag or a failed read does not stop the run: 361 is still sent, with an empty
      // text.
      try {
        file = static_cast<const char*>(tag->WindowGetAscii(w));
      } catch (...) {
        file.clear();
      }
    }
    CVdxMessage* m = new (std::nothrow) CVdxMessageStr(361, file.c_str());
    if (!m) throw int(VDX_NOMEM);
    put(context, m);
  }
  putLong(269, member("fnScanCallBack"));
  if (w < 0) putLong(61, value("bAddon"));
  VdxLogLine("VdxOsprin::FixForwardParm End\n");
}
