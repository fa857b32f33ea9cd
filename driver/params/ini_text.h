// Value texts of the driver INI file.
#pragma once

#include <cstdint>
#include <vector>

#include "rat.h"
#include "str.h"

// A text as written: every carriage return followed by a line feed becomes the one byte 0xFF, and
// so does a carriage return or line feed of its own (written unchanged it would end the key's line
// and let the rest of the text be read as a key).
CStr VdxIniEncodeText(const char* text);
// The reverse: every byte 0xFF becomes a carriage return and a line feed.
CStr VdxIniDecodeText(const char* text);

// "%d/%d" of the normalised value, or only the numerator when it is 0 or the denominator is 1.
CStr VdxIniFormatRat(const tagRATVAL& value);
// A number as read from the file: the number at the start of the text, 0 when it has no digits.
// False (and `value` left) only for a number beyond 32 bits.
bool VdxIniParseLong(const char* text, int32_t* value);
// Numerator and denominator separated by a slash, or a plain number (denominator 1), each read as
// with VdxIniParseLong; the text is cut to 31 characters; the result is normalised, and a
// denominator of 0 gives 0. False (and `value` left) only when a part is beyond 32 bits.
bool VdxIniParseRat(const char* text, CRat* value);

// The element count of an array key's ".Length": the number read as with VdxIniParseLong (0
// without digits); a count beyond 32 bits, negative or larger than the array gives the array size.
int32_t VdxIniParseLength(const char* text, int32_t arraySize);

// The elements in decimal, separated by single blanks.
CStr VdxIniFormatArray(const int32_t* values, int32_t count);
// The items of a text cut at every blank (two blanks in a row give an empty item, and an item
// without a 32-bit number reads as 0); an empty text has no items. At most `maxItems` items are
// taken.
std::vector<int32_t> VdxIniParseArray(const char* text, int32_t maxItems);

// The INI file beside a module: the module path with the extension of its file name replaced by
// ".INI", or ".INI" appended when the file name has none.
CStr VdxIniNameFromModulePath(const char* modulePath);

// A line of a ".SDKAPI" section, "name=value": the name is trimmed of white space, the value is
// taken as it is ("Default" when empty).
enum VdxSdkApiLine {
  VDX_SDKAPI_SKIP,        // no "=", an empty name or a comment (a name that begins with ";")
  VDX_SDKAPI_MESSAGEBOX,  // the reserved name "messagebox" (any case): no effect
  VDX_SDKAPI_SET,         // set the parameter of that id-name from the value text
};
VdxSdkApiLine VdxParseSdkApiLine(const char* line, CStr* name, CStr* value);
