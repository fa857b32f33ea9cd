/*
 * The text is compared with four fixed names, and the first match gives the driver's value and log
 * name; an empty text matches none and gets 20.
 */
#include "ocr_font.h"

#include "text_ops.h"

namespace kt_ocr {

OcrFont OcrFontFor(const std::string& text) {
  static const struct {
    const char* text;
    OcrFont font;
  } kFonts[] = {{"OCRA", {1, "VDX_DETECT_OCRA"}},
                {"OCRB", {2, "VDX_DETECT_OCRB"}},
                {"E13B", {13, "VDX_DETECT_E13B"}},
                {"CheckWriter", {21, "VDX_DETECT_CHKWRT"}}};
  for (const auto& f : kFonts)
    if (Zor::Util::EqualsIgnoreCase(text, f.text)) return f.font;
  return {20, "VDX_DETECT_OCR"};
}

}  // namespace kt_ocr
