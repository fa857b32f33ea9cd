/*
 * Supplies the default behaviour a parameter tag has until a class overrides it, along with the
 * shared validation of values against their legal choices. A public read goes through the
 * validated read down to the raw layer, while a public write goes straight to the raw layer; the
 * validating writes are separate entry points that clamp or drop a value first. The raw and cell
 * layers here store nothing, so a tag holds a value only once a class overrides them. The window
 * walk at the end moves the shared window selector under its lock and relies on scope exit to put
 * the selection back.
 */
#include "tag_base.h"

#include <cstring>

#include "crit_sect.h"
#include "rat_math.h"
#include "setting.h"

VdxTagBaseC::~VdxTagBaseC() = default;

void VdxTagBaseC::Init() {}
CVdxSetting* VdxTagBaseC::GetOwner() const { return m_owner; }
int32_t VdxTagBaseC::GetId() const { return 0; }

bool VdxTagBaseC::IsPersistent() const { return true; }
bool VdxTagBaseC::IsUsable() const { return true; }
bool VdxTagBaseC::IsAvailable() { return true; }
bool VdxTagBaseC::IsVisible() { return true; }
bool VdxTagBaseC::IsStrict() const { return true; }
bool VdxTagBaseC::HasChoiceImages() const { return false; }
bool VdxTagBaseC::IsBoolean() const { return false; }
bool VdxTagBaseC::IsReadOnly() const { return false; }

// A tag that keeps one value for all windows can be changed only while both sides are selected;
// the selector itself and per-window tags follow their availability.
bool VdxTagBaseC::IsEnabled() {
  // The id test comes first so that the selector never depends on its own value; otherwise
  // choosing one side would disable the control needed to go back to both.
  if (GetId() != VDXP_WINDOW && !IsPerWindow()) {
    VdxTagBaseC* selector = FindTag(VDXP_WINDOW);
    // Without an owner or a selector there is no selection to respect, and the answer falls
    // through to availability.
    if (selector && selector != this && selector->GetLong(0) != 0) return false;
  }
  return IsAvailable();
}

bool VdxTagBaseC::CanSetNow() {
  CVdxSetting* owner = GetOwner();
  // A tag with no owner can be set at any moment, as there is no container that could be scanning.
  return !(owner && owner->IsBusy());
}

void VdxTagBaseC::SaveValue() {}
void VdxTagBaseC::RestoreValue() {}
void VdxTagBaseC::RestoreDone() {}
void VdxTagBaseC::ClampToChoice() {}
void VdxTagBaseC::FlushValue() {}

CChoicePtr VdxTagBaseC::GetChoice() {
  return IsAvailable() ? GetFullChoice() : GetUnavailableChoice();
}

// ---- integers

VdxLongC VdxTagBaseC::GetLong(int32_t iIndex) { return GetValidatedLong(iIndex); }
void VdxTagBaseC::SetLong(VdxLongC lValue, int32_t iIndex) { SetRawLong(lValue, iIndex); }

namespace {

// Clamps into [min, max] and lowers onto the grid that starts at min.
VdxLongC ClampAndSnap(VdxLongC v, const VdxChoiceBaseC& choice) {
  // The bounds are widened to 64 bits so that x - min cannot overflow for 32-bit values of
  // opposite sign.
  int64_t min = choice.GetLong(VDX_CHOICE_FIRST);
  int64_t max = choice.GetLong(VDX_CHOICE_LAST);
  int64_t step = choice.GetLong(VDX_CHOICE_STEP);
  int64_t x = v;
  if (x > max) x = max;
  // The minimum is applied last, so it wins if the bounds are ever reversed, and x - min below is
  // never negative.
  if (x < min) x = min;
  // With min 50, max 600 and step 100, 275 gives 275 - 225 % 100 = 250. A value of 700 is clamped
  // to 600 and then lowered to 550, so a maximum off the grid is never returned. Step 0 means no
  // grid and also avoids a division by zero.
  if (step != 0) x -= (x - min) % step;
  return VdxLongC(x);
}

bool ListHolds(const VdxChoiceBaseC& choice, VdxLongC v) {
  int32_t count = choice.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (choice.GetLong(i) == v) return true;
  }
  return false;
}

bool ListHolds(const VdxChoiceBaseC& choice, const tagRATVAL& v) {
  int32_t count = choice.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (vdxrat::Equal(choice.GetRat(i), v)) return true;
  }
  return false;
}

// Clamps a rational into the range (no snapping); false when a list refuses it.
bool ValidateRat(const VdxChoiceBaseC& choice, CRat* value) {
  switch (choice.GetKind()) {
    case VDX_CHOICE_RANGE: {
      CRat min = choice.GetRat(VDX_CHOICE_FIRST);
      CRat max = choice.GetRat(VDX_CHOICE_LAST);
      // Bounds are inclusive: a value equal to either one is left as it is.
      if (vdxrat::Compare(*value, min) < 0) *value = min;
      else if (vdxrat::Compare(*value, max) > 0) *value = max;
      return true;
    }
    case VDX_CHOICE_LIST:
      // An empty list restricts nothing, so the count is tested before the search, which would
      // find no match and refuse every value.
      return choice.GetCount() <= 0 || ListHolds(choice, *value);
    default:
      return true;
  }
}

// Any type other than text and rational counts as an integer here, including types added later.
bool IsIntegerType(int32_t type) { return type != VDX_TYPE_TEXT && type != VDX_TYPE_RAT; }

}  // namespace

VdxLongC VdxTagBaseC::GetValidatedLong(int32_t iIndex) {
  // The raw value is not consulted while the tag is unavailable; a stored value stays in place and
  // shows again once the tag is available.
  if (!IsAvailable()) return GetUnavailableLong();
  VdxLongC v = GetRawLong(iIndex);
  // The integer view of a text or rational tag is not checked against its (non-integer) choice.
  if (!IsIntegerType(GetType())) return v;
  CChoicePtr choice = GetChoice();
  switch (choice->GetKind()) {
    case VDX_CHOICE_RANGE:
      return ClampAndSnap(v, *choice);
    case VDX_CHOICE_LIST:
      // A value outside the list reads as the default but is not corrected in storage: with
      // entries 1, 2, 4 and default 2, a raw 3 is returned as 2 and remains 3 underneath.
      if (choice->GetCount() > 0 && !ListHolds(*choice, v)) return GetDefaultLong();
      return v;
    default:
      return v;
  }
}

void VdxTagBaseC::ValidateAndSet(VdxLongC lValue, int32_t iIndex) {
  // While the tag is unavailable this is the unavailable choice, so the value is judged by that
  // one and not by the full set.
  CChoicePtr choice = GetChoice();
  switch (choice->GetKind()) {
    case VDX_CHOICE_RANGE:
      lValue = ClampAndSnap(lValue, *choice);
      break;
    case VDX_CHOICE_LIST:
      // The caller gets no sign of a refusal; the previous value simply stays.
      if (choice->GetCount() > 0 && !ListHolds(*choice, lValue)) return;  // dropped
      break;
    default:
      break;
  }
  SetRawLong(lValue, iIndex);
}

VdxLongC VdxTagBaseC::GetUnavailableLong() { return 0; }

VdxLongC VdxTagBaseC::GetDefaultLong() { return GetFullChoice()->GetDefaultLong(); }

VdxLongC VdxTagBaseC::GetRawLong(int32_t) { return 0; }
void VdxTagBaseC::SetRawLong(VdxLongC, int32_t) {}
VdxLongC VdxTagBaseC::GetCellLong(int32_t) { return 0; }
void VdxTagBaseC::SetCellLong(VdxLongC, int32_t) {}
VdxLongC VdxTagBaseC::WindowGetLong(int32_t, int32_t iIndex) { return GetLong(iIndex); }
void VdxTagBaseC::WindowSetLong(VdxLongC lValue, int32_t, int32_t iIndex) {
  SetLong(lValue, iIndex);
}

// ---- texts

CStr VdxTagBaseC::GetAscii() { return GetValidatedAscii(); }
void VdxTagBaseC::SetAscii(const char* text) { SetRawAscii(text); }

CStr VdxTagBaseC::GetValidatedAscii() {
  // Unlike the integer read, this does not compare the text with the choice list, so a stored text
  // outside the list is returned unchanged.
  return IsAvailable() ? GetRawAscii() : GetUnavailableAscii();
}

void VdxTagBaseC::ValidateAndSetAscii(const char* text) {
  // A null text is treated as an empty one, which a non-empty list accepts only if it has such an
  // entry.
  CStr copy(text ? text : "");
  CChoicePtr choice = GetChoice();
  if (choice->GetKind() == VDX_CHOICE_LIST && choice->GetCount() > 0) {
    bool found = false;
    for (int32_t i = 0, n = choice->GetCount(); i < n && !found; ++i) {
      // The match is exact, including case.
      found = std::strcmp(choice->GetAscii(i), copy) == 0;
    }
    if (!found) return;  // dropped
  }
  SetRawAscii(copy);
}

CStr VdxTagBaseC::GetUnavailableAscii() { return CStr(); }

void VdxTagBaseC::GetDefaultAscii(int32_t maxLength, char* buffer) {
  if (!buffer || maxLength <= 0) return;
  CStr text = GetFullChoice()->GetDefaultAscii();
  size_t n = text.GetLength();
  // Room is kept for the terminator: with maxLength 8, a text of 12 characters yields 7 and a zero
  // at buffer[7]. The early return for maxLength <= 0 matters here, as maxLength - 1 would
  // otherwise become a huge size_t.
  if (n > size_t(maxLength - 1)) n = size_t(maxLength - 1);
  std::memcpy(buffer, static_cast<const char*>(text), n);
  buffer[n] = 0;
}

CStr VdxTagBaseC::GetRawAscii() { return CStr(); }
void VdxTagBaseC::SetRawAscii(const char*) {}
CStr VdxTagBaseC::GetCellAscii() { return CStr(); }
void VdxTagBaseC::SetCellAscii(const char*) {}
CStr VdxTagBaseC::WindowGetAscii(int32_t) { return GetAscii(); }
void VdxTagBaseC::WindowSetAscii(const char* text, int32_t) { SetAscii(text); }
int32_t VdxTagBaseC::GetTextLimit() { return -1; }

// ---- rationals

CRat VdxTagBaseC::GetRat(int32_t iIndex) { return GetValidatedRat(iIndex); }
void VdxTagBaseC::SetRat(const tagRATVAL& value, int32_t iIndex) { SetRawRat(value, iIndex); }

CRat VdxTagBaseC::GetValidatedRat(int32_t iIndex) {
  // Only availability is checked; the value is not clamped to the choice on reading, as integers
  // are.
  return vdxrat::Normalized(IsAvailable() ? GetRawRat(iIndex) : GetUnavailableRat());
}

void VdxTagBaseC::ValidateAndSetRat(const tagRATVAL& value, int32_t iIndex) {
  CRat v = vdxrat::Normalized(value);
  CChoicePtr choice = GetChoice();
  // A range may have moved v to a bound by now, so v and not the original value is stored.
  if (!ValidateRat(*choice, &v)) return;
  SetRawRat(v, iIndex);
}

CRat VdxTagBaseC::GetUnavailableRat() { return CRat(0); }

CRat VdxTagBaseC::GetDefaultRat() { return vdxrat::Normalized(GetFullChoice()->GetDefaultRat()); }

CRat VdxTagBaseC::GetRawRat(int32_t) { return CRat(0); }
void VdxTagBaseC::SetRawRat(const tagRATVAL&, int32_t) {}
CRat VdxTagBaseC::GetCellRat(int32_t) { return CRat(0); }
void VdxTagBaseC::SetCellRat(const tagRATVAL&, int32_t) {}
tagRATVAL VdxTagBaseC::WindowGetRat(int32_t, int32_t iIndex) { return GetRat(iIndex); }
void VdxTagBaseC::WindowSetRat(const tagRATVAL& value, int32_t, int32_t iIndex) {
  SetRat(value, iIndex);
}

CRat VdxTagBaseC::WindowGetValidatedRat(int32_t iWindow, int32_t iIndex) {
  return vdxrat::Normalized(IsAvailable() ? WindowGetRawRat(iWindow, iIndex) : GetUnavailableRat());
}

void VdxTagBaseC::WindowValidateAndSetRat(const tagRATVAL& value, int32_t iWindow,
                                          int32_t iIndex) {
  CRat v = vdxrat::Normalized(value);
  CChoicePtr choice = GetChoice();
  if (!ValidateRat(*choice, &v)) return;
  WindowSetRawRat(v, iWindow, iIndex);
}

CRat VdxTagBaseC::WindowGetRawRat(int32_t iWindow, int32_t iIndex) {
  // The raw window access is built on WindowGetRat, so an override of WindowGetRat must not call
  // back into this method without replacing it too, or the two would recurse endlessly.
  return vdxrat::Normalized(WindowGetRat(iWindow, iIndex));
}

void VdxTagBaseC::WindowSetRawRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex) {
  WindowSetRat(vdxrat::Normalized(value), iWindow, iIndex);
}

// ---- defaults, names, arrays, windows

void VdxTagBaseC::SetDefault() {}
// Enough for a tag with one value for all windows; a tag with a cell per window has to reset each
// of them itself.
void VdxTagBaseC::SetDefaultAllWindows() { SetDefault(); }

const char* VdxTagBaseC::GetIdName() const { return ""; }
CStr VdxTagBaseC::GetChoiceText(int32_t) { return CStr(); }
CStr VdxTagBaseC::GetValueText() { return CStr(); }
const char* VdxTagBaseC::GetCaption() { return nullptr; }
void VdxTagBaseC::SetFromText(const char*) {}

bool VdxTagBaseC::IsArray() const { return false; }
int32_t VdxTagBaseC::GetArraySize() const { return 1; }
int32_t VdxTagBaseC::GetArrayLength() { return 1; }
void VdxTagBaseC::SetArrayLength(int32_t) {}
void VdxTagBaseC::GetArray(VdxLongC*) {}
void VdxTagBaseC::SetArray(const VdxLongC*) {}

void VdxTagBaseC::CopyCellsFrom(VdxTagBaseC&) {}

bool VdxTagBaseC::IsPerWindow() const { return false; }
int32_t VdxTagBaseC::GetWindowIndex() { return 0; }
// Every window maps to cell 0, matching a tag that keeps a single value.
int32_t VdxTagBaseC::GetWindowMap(int32_t) { return 0; }
const VdxWindowMap* VdxTagBaseC::GetWindowMapRecord() const { return nullptr; }

VdxTagBaseC* VdxTagBaseC::FindTag(int32_t id) {
  CVdxSetting* owner = GetOwner();
  return owner ? owner->FindTag(id) : nullptr;
}

bool VdxTagBaseC::GetChoiceImageList(CStr*, int32_t*) { return false; }
int32_t VdxTagBaseC::GetChoiceImageIndex(VdxLongC) { return 0; }
bool VdxTagBaseC::GetImageListFlag() { return false; }
CRIT_SECT* VdxTagBaseC::GetTagLock() { return nullptr; }

// ---- window walk

CVdxWindowWalk::CVdxWindowWalk(VdxTagBaseC* selector)
    : m_selector(selector), m_lock(selector ? selector->GetTagLock() : nullptr) {
  // The lock is taken before the selection is read, so the saved value cannot be changed by
  // another user of the lock before the walk starts. The selector's own reads and writes take the
  // same lock again, which works because it is re-entrant.
  if (m_lock) m_lock->Lock();
  if (m_selector) m_saved = m_selector->GetRawLong(0);
}

CVdxWindowWalk::~CVdxWindowWalk() {
  if (m_selector) {
    // An exception leaving a destructor ends the program, so a failed restore is swallowed and the
    // unlock below still runs.
    try {
      m_selector->SetLong(m_saved, 0);
    } catch (...) {
    }
  }
  // Released only after the selection is back, so that other holders of the lock do not see a
  // window chosen just for the walk.
  if (m_lock) m_lock->Unlock();
}

void CVdxWindowWalk::Select(int32_t window) {
  // SetLong is the unvalidated write, so the caller must pass a window the selector accepts.
  // Without a selector the call does nothing.
  if (m_selector) m_selector->SetLong(window, 0);
}
