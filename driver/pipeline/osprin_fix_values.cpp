/*
 * Translates the driver's settings for one window into the messages that tell later stages how to
 * make the picture. Values come from two places: value() reads the setting of window w, member()
 * one that names no window. Each message is handed to the caller's put function together with its
 * context, in a set order, since some ids follow an earlier message with the same id. Failed
 * allocations are thrown as VDX_NOMEM, so the caller may already have received part of the values.
 */
#include "osprin_fix_values.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver_values.h"
#include "vdx_driver.h"
#include "vdx_log.h"
#include "vdx_message.h"
#include "vdx_status_codes.h"

namespace {

}  // namespace

// A higher brightness gives a lower level, and input outside 0..255 is clamped first. Without the
// image processing version, 0 gives 128 * 95 / 127 + 120 = 215, 128 gives 120 and 255 gives 32;
// the divisions drop the fraction. With it, 1 gives 207, 128 gives 105 and 255 gives 35.
int32_t VdxBinarizeLevel(int32_t h, bool imageProcessVersion) {
  if (h < 0) h = 0;
  if (h > 255) h = 255;
  if (!imageProcessVersion) return (128 - h) * (h < 128 ? 95 : 88) / 127 + 120;
  // The formula below would give 208 for 0, so 0 is set to the level that 1 also has.
  if (h == 0) return 207;
  // Rounded to the nearest: the divisions of twice the value, halved up.
  if (h < 128) return 105 + ((128 - h) * 102 * 2 + 127) / 254;
  return 105 - ((h - 128) * 70 * 2 + 127) / 254;
}

void VdxOsprinFixForwardParm(VdxDriver* driver, int32_t w, bool backWindow, void (*put)(void*, CVdxMessage*),
                             void* context) {
  auto value = [&](const char* member) { return VdxWindowMember(driver, member, w); };
  auto member = [&](const char* name) { return int32_t(driver->GetMemberLong(name)); };
  auto putLong = [&](int32_t id, int32_t v) {
    // The message belongs to the receiver once put has been called; nothing here deletes it.
    CVdxMessage* m = new (std::nothrow) CVdxMessageValLong(id, v);
    if (!m) throw int(VDX_NOMEM);
    put(context, m);
  };
  VdxLogLine("VdxOsprin::FixForwardParm Start\n");
  VdxLogLine("\tlWindow = %d\n", int(w));
  const int32_t scannerBps = member("wScannerBps");
  const int32_t bps = value("wBps"), spp = value("wSpp");
  putLong(VDXP_BITPERPIXEL, scannerBps);
  if (bps == 1) {
    const bool automatic = value("bBrightnessAuto") != 0;
    const int32_t method = value("lTextEnhanceMethod");
    putLong(VDXP_BINALIZE_NIT, automatic && method == 3);
    putLong(VDXP_TEXTENHANCED, automatic && method == 1);
    putLong(VDXP_ADVANCEDTEXTENHANCED, automatic && method == 2 && member("bEnableATEModeSymbiosis"));
    putLong(VDXP_BINALIZE_SOBELEDGE, automatic && method == 5);
    putLong(VDXP_BINALIZE_NIT, value("lMode") == 14);
    // An automatic brightness sends no level of its own. A manual one needs a level only when the
    // device delivers 8 bits that have to become 1; the level then follows the general threshold
    // of 128 that page assembly has already put.
    if (automatic) {
      putLong(VDXP_BINALIZE, 1);
      putLong(VDXP_TEXTENHANCE_BRIGHTNESS, value("nTextEnhanceBrightness"));
    } else if (scannerBps == 8) {
      putLong(VDXP_BINALIZE, 1);
      putLong(VDXP_THRESHOLD_VALUE, VdxBinarizeLevel(value("nBrightnessManual"), member("bImageProcesVer") != 0));
    }
  }
  if (bps == 4) putLong(VDXP_TO4BITGRAY, 1);
  const int32_t resolution = value("wXResolution");
  putLong(VDXP_XRESOLUTION, int32_t(uint16_t(resolution)));
  putLong(VDXP_YRESOLUTION, int32_t(uint16_t(resolution)));
  putLong(VDXP_ROTATE_DEGREE, backWindow ? -90 : 90);
  {
    const int32_t width = value("lWidth");
    // The receiver gets these ten numbers as one block of 40 bytes, so their order and width are
    // its layout. Bits and line length are those of the finished picture (wBps), while
    // VDXP_BITPERPIXEL above carries the device's.
    const int32_t fields[10] = {w, value("lXPos"), value("lYPos"), width, value("lLength"),
                                driver->GetLineBytes(width, bps, spp), bps, spp, resolution, value("wYResolution")};
    std::unique_ptr<CVdxMessageBuffer> window(new (std::nothrow) CVdxMessageBuffer(VDXP_OUTPUT_GEOMETRY));
    if (!window || !window->SetSize(sizeof fields)) throw int(VDX_NOMEM);
    std::memcpy(window->GetData(), fields, sizeof fields);
    put(context, window.release());
  }
  int32_t origin = value("nOcrPosOrigin");
  // The second byte may name an edge relative to the side: 2 becomes 1 on the front and 0 on the
  // back, 3 the reverse. So 0x0201 turns into 0x0101 for window 1 and into 0x0001 for window -1;
  // the other bytes stay as they are.
  const int32_t second = (origin >> 8) & 0xFF;
  if (second == 2) origin = (origin & ~0xFF00) | ((w >= 0 ? 1 : 0) << 8);
  else if (second == 3) origin = (origin & ~0xFF00) | ((w >= 0 ? 0 : 1) << 8);
  VdxLogLine("\tORIGIN = %d, %d\n", int(w), int(origin));
  putLong(VDXP_OCR_POS_ORIGIN, origin);
  putLong(VDXP_OCRDLL_SELECT, 1);
  putLong(VDXP_MICR_FONT, member("nMicrDataType"));
  putLong(VDXP_MICR_E13B_POSITION, member("nMicrE13BPosition"));
  putLong(VDXP_MICR_SYMBOLCHAR, member("nSymbolCharacter"));
  putLong(VDXP_PHOTOMETRIC, 1);
  putLong(VDXP_DETECTSIZE_METHOD, driver->GetGeneralValue("DetectWidthOnly", 0) != 0);
  putLong(VDXP_DETECTSIZE_DREG, int32_t(driver->GetGeneralValue("DetectDregSize", 2000)));
  int32_t slice = int32_t(spp == 3 ? driver->GetGeneralValue("DetectSliceColor", 65) : driver->GetGeneralValue("DetectSlice", 45));
  const int32_t brightness = value("nBrightness");
  // Brightness shifts the slice by its distance from 128, but not for one-bit pictures, and 0
  // counts as no brightness given. A slice of 45 with brightness 100 becomes 17; with brightness
  // 60 it would be -23, which the limits 5..250 turn into 5.
  if (bps != 1 && brightness != 0) slice += brightness - 128;
  putLong(VDXP_DETECT_IMAGE_SLICE, slice < 5 ? 5 : slice > 250 ? 250 : slice);
  putLong(VDXP_CUSTOM_FILTER, value("lCustomFilter"));
  putLong(VDXP_DESKEW_ROTATE_POINT, w > 0 ? 6 : 5);
  putLong(VDXP_IQA_BRIGHTNESS, value("bIQABrightness"));
  putLong(VDXP_IQA_FILESIZE, value("bIQAFileSize"));
  putLong(VDXP_IQA_FILETYPE, value("nIQAFileType"));
  putLong(VDXP_IQA_COMPRESSION, value("nIQACompression"));
  putLong(VDXP_IQA_JPEGQUALITY, value("nIQACompQuality"));
  {
    std::string file;
    if (VdxTagBaseC* tag = driver->FindTagByMemberName("strIQASettingFile")) {
      // A settings file name that cannot be read is sent as an empty string, so the message
      // arrives in either case.
      try {
        file = static_cast<const char*>(tag->WindowGetAscii(w));
      } catch (...) {
        file.clear();
      }
    }
    CVdxMessage* m = new (std::nothrow) CVdxMessageStr(VDXP_IQA_SETTINGFILE, file.c_str());
    if (!m) throw int(VDX_NOMEM);
    put(context, m);
  }
  putLong(VDXP_CALLBACK_FUNC, member("fnScanCallBack"));
  if (w < 0) putLong(VDXP_ADDON, value("bAddon"));
  VdxLogLine("VdxOsprin::FixForwardParm End\n");
}
