// The OCR font both scanner plug-ins ask the driver for (VDXP_OCR_FONT), from the OcrReader1 Font
// option.
#pragma once
#include <cstdint>
#include <string>

namespace kt_ocr {

struct OcrFont {
  int32_t value;     // VDXP_OCR_FONT
  const char* name;  // the driver's name for it, as the log lines give it
};

// OCRA, OCRB, E13B or CheckWriter, matched without regard to case; anything else the driver's
// detection (VDX_DETECT_OCR, 20).
OcrFont OcrFontFor(const std::string& text);

}  // namespace kt_ocr
