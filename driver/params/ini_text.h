// Value texts of the driver INI file.
#pragma once

#include <cstdint>
#include <vector>

#include "Rat.h"
#include "Str.h"

// A text as written: every carriage return followed by a line feed becomes the one byte 0xFF.
CStr VdxIniEncodeText(const char* text);
// The reverse: every byte 0xFF becomes a carriage return and a line feed.
CStr VdxIniDecodeText(const char* text);

// "%d/%d" of the normalised value, or only the numerator when it is 0 or the denominator is 1.
CStr VdxIniFormatRat(const tagRATVAL& value);
// Numerator and denominator separated by a slash, or a plain number (denominator 1); the text is
// cut to 31 characters; the result is normalised.
CRat VdxIniParseRat(const char* text);

// The elements in decimal, separated by single blanks.
CStr VdxIniFormatArray(const int32_t* values, int32_t count);
// The items of a text cut at every blank (two blanks in a row give an empty item, read as 0); an
// empty text has no items.
std::vector<int32_t> VdxIniParseArray(const char* text);

// The INI file beside a module: the module path with the extension of its file name replaced by
// ".INI", or ".INI" appended when the file name has none.
CStr VdxIniNameFromModulePath(const char* modulePath);
