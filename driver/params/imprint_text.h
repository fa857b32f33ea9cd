// The imprint text: the user's format text, its conversion into the text the scanner's imprinter
// prints, and the helpers the driver core uses on the device texts it reads back.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "catalog_tag.h"

// The outcome of one conversion of an imprint format text.
struct VdxImprintConversion {
  std::string device;        // the device text
  int32_t printed = 0;       // printed characters
  bool formatError = false;  // a byte or a field the imprinter cannot print
  bool tooLong = false;      // more printed characters than a line holds, or a device text over 96 bytes
  bool noMemory = false;
  bool counterOver = false;  // a counter wider than its field (never set by this conversion)
  bool Failed() const { return formatError || tooLong || noMemory || counterOver; }
};

// Converts a format text: tokens <TIME> <MDY> <DMY> <YMD> <U> <D> <R> <L>, one counter field <C>,
// <Cn> or <Cnn> (width 9, n or nn up to 32) filled with the start text, brackets escaped, a
// backslash as 0x7F (`yen`) or two backslashes. A line holds 48 characters with the small font,
// else 32.
VdxImprintConversion VdxConvertImprintText(const char* format, const char* start, bool smallFont, bool yen);

// Converts an add-on format text, to check it, through the imprint string maker with lines of 48
// characters, 4 lines and the 201-byte device text, the counter start formatted "%d" (the step is
// not used). The failures are those of VdxImprintConversion; a counter wider than its field is
// marked but counts as success. `error` receives 1 on a failure; with `showMessage` the failure is
// shown as for the imprint text.
VdxImprintConversion VdxConvertAddonText(const char* format, VdxLongC start, VdxLongC step, int32_t* error,
                                         bool showMessage);

// The counter field of a device text read back: 0 none, 1 one part ("[12]"), 2 two parts
// ("[7.2]"); the last field decides. The parts are copied into the buffers (each cut to its size
// and ended by a zero); a null buffer is skipped.
int VdxFindImprintCounterField(const char* text, char* first, size_t firstSize, char* second, size_t secondSize);

// Compares two decimal counters of any length by value: 1 when a > b, −1 when a < b, 0 when equal.
int VdxCompareDecimalStrings(const char* a, const char* b);

// Whether a text is a counter: 0 to 32 characters, each a decimal digit.
bool VdxIsCounterText(const char* text);

// Whether a file is a bitmap the imprinter and the add-on writer take: 1 bit, 12 pixels wide, at
// most 384 lines.
bool VdxIsImprintBitmapFile(const char* path);

// The warning box of the conversions (owned by the active window, no caption); tests replace it.
// Returns the previous box.
typedef void (*VdxWarningBox)(const char* text);
VdxWarningBox VdxSetWarningBox(VdxWarningBox box);

// The parameter strImprint: its text, with the device text and the marks of its last conversion.
class VdxImprintTextC : public VdxCatalogAsciiC {
 public:
  using VdxCatalogAsciiC::VdxCatalogAsciiC;

  // Converts the parameter's current text with a counter start text (the step is not used).
  // `error` receives 1 when a mark is set, else 0; with `showMessage` the first failure is shown
  // ("Wrong Format", "String too long", "Not enough memory."). Returns the device text.
  CStr MakeScannerAscii(const char* start, const char* step, int32_t* error, bool showMessage);
  CStr MakeScannerAsciiFromCounter(VdxLongC start, VdxLongC step, int32_t* error, bool showMessage);
  // The most printed characters of one imprint text: 48 with the small font, else 32.
  int32_t GetMaxLength();
  // The marks of the last conversion.
  VdxImprintConversion GetLastConversion();


 private:
  std::mutex m_lock;
  VdxImprintConversion m_last;
};
