// Page size and scan-area geometry: the named page sizes, the device window of the selected
// window in the scanner's units, the operations over the windows of one side, and the line and
// scan-area arithmetic of the driver object.
#pragma once

#include <cstdint>

#include "rat.h"
#include "str.h"

class CVdxSetting;

// One named page size; the scanner-maximum row's length comes from the first scanner that
// reports one (for the life of the process).
struct VdxPageSizeEntry {
  const char* name;
  CRat width, length;  // inches, as in the table (not reduced)
  bool scannerMaximum;
  bool isDefault;
};

enum : int32_t { VDX_PAGE_SIZE_COUNT = 8 };

// The table with its scanner-maximum row completed.
void VdxGetPageSizeTable(VdxPageSizeEntry (&rows)[VDX_PAGE_SIZE_COUNT]);
extern const char* const kVdxPageSizeCustom;         // "Custom"
extern const char* const kVdxPageSizeAutoDetection;  // "Auto-detection"

// Keeps the setting's ratMaxWidth / ratMaxLength as the scanner maximum of the page-size table.
void VdxUpdateScannerMaximum(CVdxSetting& setting);
// Resets the OCR area of every window from −lWindowCountBack to lWindowCountFront to the whole
// page (or the scanner maximum while the page size is detected).
void VdxResetOcrArea(CVdxSetting& setting);

// Over the windows of a side (−1 back, +1 front, 0 both with window 0), in device units: the
// least start and the extent from it to the farthest end (the true union, whatever the order).
int32_t VdxGetMinOverWindowsX(CVdxSetting& setting, int32_t side);
int32_t VdxGetMinOverWindowsY(CVdxSetting& setting, int32_t side);
int32_t VdxGetUnionWidth(CVdxSetting& setting, int32_t side);
int32_t VdxGetUnionLength(CVdxSetting& setting, int32_t side);

// The driver object's scan-area operations.
struct VdxRect {
  int32_t x, y, width, length;
};
// The device window of the selected window in device units; returns the length.
int32_t VdxGetScanArea(CVdxSetting& setting, VdxRect* rect);
// The same in pixels at the selected window's resolution; returns the length.
int32_t VdxGetScanAreaPixels(CVdxSetting& setting, VdxRect* rect);
// Bytes of an image line: each sample plane's line padded to 32 bits.
int32_t VdxGetLineBytes(int32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel);
int32_t VdxGetLineBytesPair(int32_t width1, int32_t width2, uint16_t bitsPerSample, uint16_t samplesPerPixel);
int32_t VdxGetDuplexLineBytes(int32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel);
int32_t VdxScaleByResolution(uint16_t a, uint16_t b, int32_t value);
