// Number texts of the parameter model.
#pragma once

#include <cstdint>

#include "Str.h"

// The decimal number at the start of a text: leading white space, an optional sign, digits; no
// digits (or a null text) give 0, values beyond 32 bits saturate.
int32_t VdxParseLong(const char* text);

CStr VdxFormatLong(int32_t value);     // "%d"
CStr VdxFormatDouble(double value);    // "%f"
