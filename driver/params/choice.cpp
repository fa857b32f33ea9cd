/*
 * Answers which values a parameter may take, entry by entry. Each concrete class overrides the
 * getters of its own element type, and the base answers the rest with zero or an empty text.
 * Ranges compute their entries, lists read an array that must live as long as the choice, and any
 * choices ask the tag for its current value at each call.
 */
#include "choice.h"

#include <climits>
#include <cstring>

#include "rat_math.h"
#include "tag_base.h"

VdxChoiceBaseC::~VdxChoiceBaseC() = default;
CStr VdxChoiceBaseC::GetAscii(int32_t) const { return CStr(); }
int32_t VdxChoiceBaseC::GetAsciiLength(int32_t) const { return 0; }
VdxLongC VdxChoiceBaseC::GetLong(int32_t) const { return 0; }
CRat VdxChoiceBaseC::GetRat(int32_t) const { return CRat(0); }
CStr VdxChoiceBaseC::GetDefaultAscii() const { return CStr(); }
VdxLongC VdxChoiceBaseC::GetDefaultLong() const { return 0; }
CRat VdxChoiceBaseC::GetDefaultRat() const { return CRat(0); }
int32_t VdxChoiceBaseC::ClampIndex(int32_t i) const { return i; }

// ---- integers

VdxChoiceRangeLongC::VdxChoiceRangeLongC(VdxLongC min, VdxLongC max, VdxLongC step, VdxLongC def)
    : m_min(min), m_max(max), m_step(step), m_default(def) {}

int32_t VdxChoiceRangeLongC::GetCount() const {
  if (m_step <= 0) return 1;
  // Widened to 64 bits because max − min can exceed 32. With min 0, max 100 and step 30 the count
  // is 100 / 30 + 1 = 4, for 0, 30, 60 and 90; the maximum 100 is then reached only through
  // VDX_CHOICE_LAST.
  int64_t count = (int64_t(m_max) - m_min) / m_step + 1;
  if (count > INT32_MAX) return INT32_MAX;
  if (count < INT32_MIN) return INT32_MIN;
  return int32_t(count);
}

VdxLongC VdxChoiceRangeLongC::GetLong(int32_t i) const {
  switch (i) {
    case VDX_CHOICE_FIRST: return m_min;
    case VDX_CHOICE_LAST: return m_max;
    case VDX_CHOICE_STEP: return m_step;
    // With min 10 and step 5, index 3 gives 25 and index −4 gives −10. The sum fits in 64 bits and
    // is then cut to its low 32, so a large index wraps around.
    default: return VdxLongC(uint32_t(int64_t(m_min) + int64_t(i) * m_step));  // not limited
  }
}

// A null array forces the count to 0, and GetLong tests the count before it touches the pointer.
VdxChoiceListLongC::VdxChoiceListLongC(int32_t count, const VdxLongC* values, VdxLongC def)
    : VdxChoiceListC<VdxLongC>(values ? count : 0), m_values(values), m_default(def) {}

// m_values points into this same object, which works because choices cannot be copied.
VdxChoiceListLongC::VdxChoiceListLongC(VdxLongC only)
    : VdxChoiceListC<VdxLongC>(1), m_values(&m_own), m_default(only), m_own(only) {}

VdxLongC VdxChoiceListLongC::GetLong(int32_t i) const {
  if (i == VDX_CHOICE_STEP) return 1;
  if (m_count <= 0) return 0;
  // Tested before clamping, which would turn −2 into index 0 and give the first entry.
  if (i == VDX_CHOICE_LAST) return m_values[m_count - 1];
  return m_values[ClampIndex(i)];  // −1 and every other negative index give the first entry
}

// The index is ignored: whichever is asked for, the answer is the tag's value at index 0, or 0
// without a tag.
VdxLongC VdxChoiceAnyLongC::GetLong(int32_t) const { return m_tag ? m_tag->GetLong(0) : 0; }

// ---- rationals

VdxChoiceRangeRatC::VdxChoiceRangeRatC(const tagRATVAL& min, const tagRATVAL& max,
                                       const tagRATVAL& step, const tagRATVAL& def)
    : m_min(min), m_max(max), m_step(step), m_default(def) {
  // Replaced before normalising, so the later count and entry calculations do not get a zero step.
  if (m_step.numerator == 0) m_step = vdxrat::Make(1, 1);
  CRat normalised = vdxrat::Normalized(m_step);
  m_step = normalised;
}

int32_t VdxChoiceRangeRatC::GetCount() const { return vdxrat::RangeCount(m_min, m_max, m_step); }

CRat VdxChoiceRangeRatC::GetRat(int32_t i) const {
  switch (i) {
    case VDX_CHOICE_FIRST: return vdxrat::Normalized(m_min);
    case VDX_CHOICE_LAST: return vdxrat::Normalized(m_max);
    case VDX_CHOICE_STEP: return vdxrat::Normalized(m_step);
    default: return vdxrat::AddMultiple(m_min, i, m_step);
  }
}

CRat VdxChoiceRangeRatC::GetDefaultRat() const { return vdxrat::Normalized(m_default); }

VdxChoiceListRatC::VdxChoiceListRatC(int32_t count, const tagRATVAL* values, const tagRATVAL& def)
    : VdxChoiceListC<CRat>(values ? count : 0), m_values(values), m_default(def),
      m_own(vdxrat::Make(0, 1)) {}

VdxChoiceListRatC::VdxChoiceListRatC(const tagRATVAL& only)
    : VdxChoiceListC<CRat>(1), m_values(&m_own), m_default(only), m_own(only) {}

CRat VdxChoiceListRatC::GetRat(int32_t i) const {
  if (m_count <= 0) return CRat(0);
  if (i == VDX_CHOICE_LAST) return vdxrat::Normalized(m_values[m_count - 1]);
  // Unlike the integer list, there is no case for VDX_CHOICE_STEP, so −3 is clamped to 0 and gives
  // the first entry.
  return vdxrat::Normalized(m_values[ClampIndex(i)]);
}

CRat VdxChoiceListRatC::GetDefaultRat() const { return vdxrat::Normalized(m_default); }

CRat VdxChoiceAnyRatC::GetRat(int32_t) const { return m_tag ? m_tag->GetRat(0) : CRat(0); }

// ---- texts

VdxChoiceListAsciiC::VdxChoiceListAsciiC(int32_t count, const char* const* texts, const char* def)
    : VdxChoiceListC<CStr>(texts ? count : 0), m_texts(texts), m_default(def) {}

VdxChoiceListAsciiC::VdxChoiceListAsciiC(const CStr& only)
    : VdxChoiceListC<CStr>(1), m_texts(&m_ownPtr), m_default(only), m_own(only) {
  // Set in the body, once m_own exists. m_texts already points at m_ownPtr, so Entry reads the
  // single text as an array of one; m_own must not change afterwards or this pointer may go stale.
  m_ownPtr = m_own;
}

// Null means that the list has no entries, while a null entry within a list becomes the empty
// text. GetAsciiLength depends on the difference: 0 for the first, 1 for the second.
const char* VdxChoiceListAsciiC::Entry(int32_t i) const {
  if (m_count <= 0) return nullptr;
  const char* text = (i == VDX_CHOICE_LAST) ? m_texts[m_count - 1] : m_texts[ClampIndex(i)];
  return text ? text : "";
}

CStr VdxChoiceListAsciiC::GetAscii(int32_t i) const {
  const char* text = Entry(i);
  return text ? CStr(text) : CStr();
}

int32_t VdxChoiceListAsciiC::GetAsciiLength(int32_t i) const {
  const char* text = Entry(i);
  // Counts the terminating zero, so "abc" gives 4.
  return text ? int32_t(std::strlen(text)) + 1 : 0;
}

CStr VdxChoiceAnyAsciiC::GetAscii(int32_t) const { return m_tag ? m_tag->GetAscii() : CStr(); }

int32_t VdxChoiceAnyAsciiC::GetAsciiLength(int32_t) const {
  // Also counts the terminator, hence 1 without a tag. The text is fetched anew here, so a length
  // obtained earlier may not fit a later GetAscii if the tag's value changed in between.
  return m_tag ? int32_t(m_tag->GetAscii().GetLength()) + 1 : 1;
}
