// When a parameter means something under the present settings (available), and when it may be
// edited (enabled): one table of rules, evaluated afresh on every question.
#pragma once

#include <cstdint>

#include "choice.h"

class VdxTagBaseC;

// A condition on another parameter's validated value at index 0 (or its availability).
enum VdxAvailOp : uint8_t {
  VDX_AV_END = 0,     // no further condition
  VDX_AV_NONZERO,     // ≠ 0
  VDX_AV_ZERO,        // = 0
  VDX_AV_EQUALS,      // = value
  VDX_AV_ABOVE,       // > value
  VDX_AV_TEXT_MODE,   // the scan mode is 16, 11, 14 or 15
  VDX_AV_METHOD_MODE, // the scan mode is 16, 14 or 11
  VDX_AV_AVAILABLE,   // that parameter is available
  VDX_AV_NO_COLOUR,   // no window of either side scans in colour (mode 8)
  VDX_AV_TEXT_OVER_BITMAP,  // the imprint bitmap is off, or the overlay's low 8 bits are not 0
  VDX_AV_BRIGHTNESS_DISP,   // as the text-enhancing brightness in the text modes, else as the manual
};

struct VdxAvailCondition {
  VdxAvailOp op;
  const char* member;
  int32_t value;
};

struct VdxAvailRule {
  const char* member;
  VdxAvailCondition conditions[3];  // all must hold, tested in order
  int32_t unavailableLong;          // the value read while unavailable (texts read "")
  bool keepsChoice;                 // the choice stays the full one while unavailable
};

// The rule of a member name, or null (always available).
const VdxAvailRule* VdxFindAvailRule(const char* member);
bool VdxEvaluateAvailability(VdxTagBaseC& tag, const VdxAvailRule& rule);
// Parameters that are enabled whatever the window selection and their availability.
bool VdxIsAlwaysEnabled(const char* member);
