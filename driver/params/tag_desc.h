// The description of one parameter as a row of a data table: identity, value shape, flags that
// differ from the framework's defaults, and its legal values where these are fixed data. The
// container builds its tags from such a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "choice.h"
#include "Rat.h"

// Value types (GetType).
enum : int32_t {
  VDX_TYPE_TEXT = 2,
  VDX_TYPE_LONG = 4,
  VDX_TYPE_RAT = 5,
};

// Flags that differ from the framework's default answers.
enum : uint32_t {
  VDXF_NOT_PERSISTENT = 0x001,  // not written to / read from the driver INI file
  VDXF_NOT_STRICT = 0x002,      // a set keeps whatever validation leaves
  VDXF_BOOLEAN = 0x004,         // a set value becomes 0 or 1
  VDXF_SET_WHILE_BUSY = 0x008,  // may be set while the driver scans
  VDXF_ARRAY = 0x010,           // integer array of arraySize elements per cell
  VDXF_PER_WINDOW = 0x020,      // one value cell per window
  VDXF_CAPABILITY = 0x040,      // reads a capability value the driver core stores
  VDXF_READ_ONLY = 0x080,       // left alone by the reset of all parameters
  VDXF_IDENTITY_TEXT = 0x100,   // text that reads an identity text the driver core stores
};

// Legal values that are fixed data. Kind 0 is the value type's any-value choice.
struct VdxChoiceDesc {
  int32_t kind;
  VdxLongC lMin, lMax, lStep, lDefault;  // integer range; lDefault also of integer lists
  int32_t count;                         // entries of a list
  const VdxLongC* longs;                 // integer list entries
  tagRATVAL rMin, rMax, rStep, rDefault;  // rational range; rDefault also of rational lists
  const tagRATVAL* rats;                 // rational list entries
  const char* const* texts;              // text list entries
  const char* textDefault;               // default text of a text list
};

constexpr VdxChoiceDesc VdxAnyChoice() {
  return VdxChoiceDesc{0, 0, 0, 0, 0, 0, nullptr, {1, 0}, {1, 0}, {1, 0}, {1, 0},
                       nullptr, nullptr, nullptr};
}

constexpr VdxChoiceDesc VdxLongRange(VdxLongC min, VdxLongC max, VdxLongC step, VdxLongC def) {
  return VdxChoiceDesc{VDX_CHOICE_RANGE, min, max, step, def, 0, nullptr, {1, 0}, {1, 0}, {1, 0},
                       {1, 0}, nullptr, nullptr, nullptr};
}

template <size_t N>
constexpr VdxChoiceDesc VdxLongList(const VdxLongC (&values)[N], VdxLongC def) {
  return VdxChoiceDesc{VDX_CHOICE_LIST, 0, 0, 0, def, int32_t(N), values, {1, 0}, {1, 0}, {1, 0},
                       {1, 0}, nullptr, nullptr, nullptr};
}

// Rationals as {denominator, numerator}.
constexpr VdxChoiceDesc VdxRatRange(tagRATVAL min, tagRATVAL max, tagRATVAL step, tagRATVAL def) {
  return VdxChoiceDesc{VDX_CHOICE_RANGE, 0, 0, 0, 0, 0, nullptr, min, max, step, def,
                       nullptr, nullptr, nullptr};
}

template <size_t N>
constexpr VdxChoiceDesc VdxRatList(const tagRATVAL (&values)[N], tagRATVAL def) {
  return VdxChoiceDesc{VDX_CHOICE_LIST, 0, 0, 0, 0, int32_t(N), nullptr, {1, 0}, {1, 0}, {1, 0},
                       def, values, nullptr, nullptr};
}

template <size_t N>
constexpr VdxChoiceDesc VdxTextList(const char* const (&texts)[N], const char* def) {
  return VdxChoiceDesc{VDX_CHOICE_LIST, 0, 0, 0, 0, int32_t(N), nullptr, {1, 0}, {1, 0}, {1, 0},
                       {1, 0}, nullptr, texts, def};
}

struct VdxTagDesc {
  int32_t id;              // 0 for an internal parameter
  const char* idName;      // the VDXP_ name ("0" for an internal parameter)
  const char* memberName;  // unique; also the INI key
  int32_t type;            // VDX_TYPE_LONG, VDX_TYPE_RAT or VDX_TYPE_TEXT
  uint32_t flags;          // VDXF_...
  int32_t arraySize;       // elements of an array cell (VDXF_ARRAY), else 1
  VdxChoiceDesc choice;
};

class VdxTagBaseC;

// A new choice object from a description, bound to the tag for the any-value kind.
CChoicePtr VdxMakeChoice(const VdxChoiceDesc& desc, int32_t type, VdxTagBaseC* tag);
