// The description of one parameter as the container builds its tag: a catalogue row (identity,
// value shape, flags) with its legal values where these are fixed data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "choice.h"
#include "param_catalog.h"
#include "rat.h"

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

// A catalogue row with its fixed legal values.
struct VdxTagDesc : VdxParamInfo {
  constexpr VdxTagDesc(int32_t id, const char* idName, const char* memberName, int32_t type,
                       uint32_t flags, int32_t arraySize, const VdxChoiceDesc& choice)
      : VdxParamInfo{id, idName, memberName, type, flags, arraySize}, choice(choice) {}

  VdxChoiceDesc choice;
};

// The driver's catalogue as the container builds it; `count` receives the number of rows.
const VdxTagDesc* VdxParameterCatalog(size_t* count);

class VdxTagBaseC;

// A new choice object from a description, bound to the tag for the any-value kind.
CChoicePtr VdxMakeChoice(const VdxChoiceDesc& desc, int32_t type, VdxTagBaseC* tag);
