/*
 * Maps a window's depth and its mode text to the driver's mode number.
 */
#include "image_window.h"

#include "text_ops.h"

namespace kt_window {

int32_t ImageModeFor(WindowDepth depth, const std::string& modeText) {
  using Zor::Util::EqualsIgnoreCase;
  // The text is not looked at for colour, which leaves the switch for the final return.
  switch (depth) {
    case WindowDepth::BiLevel:
      if (EqualsIgnoreCase(modeText, "Dither")) return 2;
      if (EqualsIgnoreCase(modeText, "Normal")) return 1;
      return kTextEnhancedMode;
    case WindowDepth::Grey:
      return EqualsIgnoreCase(modeText, "4Bit") ? 3 : 4;
    case WindowDepth::Colour:
      break;
  }
  return 8;
}

}  // namespace kt_window
