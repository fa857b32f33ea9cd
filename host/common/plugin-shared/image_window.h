// One image window's settings as both scanner plug-ins send them to the driver once the image map
// is made: the image mode its ImageMode option asks for, and the window's parameters in the order
// the driver takes them. What each plug-in reads from its options and logs stays its own.
#pragma once
#include <cstdint>
#include <string>

#include "VdxParamIds.h"

namespace kt_window {

enum class WindowDepth { BiLevel, Grey, Colour };

// The text-enhanced bi-level mode, the one sent with a brightness.
const int32_t kTextEnhancedMode = 11;
// Its brightness when the options give none: the middle of the driver's range 1 to 255 (it refuses 0).
const int32_t kDefaultTextEnhancedBrightness = 128;

// The driver's image mode (VDXP_MODE) for a window's ImageMode option, matched without regard to
// case: a bi-level window Dither 2, Normal 1, anything else the text-enhanced mode; a grey one 4Bit
// 3, anything else 4; a colour one 8.
int32_t ImageModeFor(WindowDepth depth, const std::string& modeText);

struct ImageWindowSettings {
  int32_t window = 0;      // the driver's window selector
  int32_t mode = 8;
  int32_t brightness = 0;  // sent with the text-enhanced mode only
  int32_t resolution = 0;  // both directions
  int32_t uvImage = -1;    // VDXP_UVIMAGE, -1 not sent (the older plug-in has no UV windows)
  bool negative = false;
};

// Selects the window, then sets its mode, brightness, resolution, UV image and negative.
template <class Driver>
void SendImageWindow(Driver& driver, const ImageWindowSettings& s) {
  driver.VdxParSet(VDXP_WINDOW, s.window);
  driver.VdxParSet(VDXP_MODE, s.mode);
  if (s.mode == kTextEnhancedMode) driver.VdxParSet(VDX_TEXTENHANCE_BRIGHTNESS, s.brightness);
  driver.VdxParSet(VDXP_XRESOLUTION, s.resolution);
  driver.VdxParSet(VDXP_YRESOLUTION, s.resolution);
  if (s.uvImage >= 0) driver.VdxParSet(VDXP_UVIMAGE, s.uvImage);
  driver.VdxParSet(VDXP_NEGATIVE2, s.negative ? 1 : 0);
}

}  // namespace kt_window
