// A 5x7 dot font for the printed text of the synthetic documents.
#pragma once
#include <string>

#include "raster.h"

namespace kt_emu {

// Draws `text` (upper case letters, digits, blank and $.,:-/#*) with its top-left corner at
// (xInch, yInch) and capital height `heightInch`, in the colour given. Returns the right edge
// in inches.
double DrawText(Raster& r, int dpiX, int dpiY, const std::string& text, double xInch, double yInch,
                double heightInch, uint8_t red, uint8_t green, uint8_t blue);
double TextWidth(const std::string& text, double heightInch);

}  // namespace kt_emu
