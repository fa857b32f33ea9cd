// Number texts of the parameter model.
#pragma once

#include <cstdint>

#include "str.h"

// The decimal number at the start of a text: leading white space, an optional sign, digits; no
// digits (or a null text) give 0, values beyond 32 bits saturate.
int32_t VdxParseLong(const char* text);
// The same for a text read from a file: false (and `value` left) when the text does not start
// with a number or the number does not fit in 32 bits.
bool VdxParseLeadingLong(const char* text, int32_t* value);

CStr VdxFormatLong(int32_t value);     // "%d"
CStr VdxFormatDouble(double value);    // "%f"

// A text made from a format whose only conversions are "%d" (filled with the values in turn; 0
// once they run out) and "%%" (a percent sign); every other character, other '%' sequences
// included, is copied as it stands. The format may come from a message file, so it is never
// handed to printf.
CStr VdxFormatNumbers(const char* format, const int32_t* values, int count);
