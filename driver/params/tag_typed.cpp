/*
 * Keeps parameter values in cells, one for each window of a per-window parameter and a single one
 * otherwise, and builds integer, rational and text access on top. Init lays out the cells and must
 * come before values are stored, because it replaces whatever was there. Unless a window is named,
 * access goes to the cell that the window selector parameter points at, so moving the selector
 * redirects reads and writes. An access that finds no element reads as zero or empty text, and
 * such a write is dropped. Saved values form a stack of complete cell sets.
 */
#include "tag_typed.h"

#include <algorithm>
#include <cstring>

#include "rat_math.h"
#include "value_text.h"
#include "vdx_status.h"

// ---- storage layer

template <class T>
void VdxTagC<T>::Init() {
  // The selector's range decides the layout: -2 to 3 gives six cells with lowest window -2. The
  // count is computed in 64 bits so that extreme bounds cannot overflow. Without a selector, for
  // the selector itself, or with a reversed range, one cell remains.
  int64_t cellCount = 1;
  if (IsPerWindow()) {
    VdxTagBaseC* selector = FindTag(VDXP_WINDOW);
    if (selector && selector != this) {
      CChoicePtr choice = selector->GetChoice();
      int64_t lowest = choice->GetLong(VDX_CHOICE_FIRST);
      int64_t highest = choice->GetLong(VDX_CHOICE_LAST);
      if (highest >= lowest) {
        cellCount = highest - lowest + 1;
        m_windowMap.reset(new VdxWindowMap{int32_t(cellCount), int32_t(lowest),
                                           choice->GetCount(), selector});
        m_perWindow = true;
      }
    }
  }
  // Array cells start at the full array size; SetArrayLength can change that later for each
  // window.
  std::vector<Cell> cells(static_cast<size_t>(cellCount));
  if (IsArray()) {
    for (Cell& cell : cells) cell.Resize(GetArraySize());
  }
  m_cells.swap(cells);
}

template <class T>
void VdxTagC<T>::SaveValue() {
  // Copies the cells of all windows, not just the selected one. Saves nest, and each is ended by
  // one RestoreValue or FlushValue.
  m_stack.push_back(m_cells);
}

template <class T>
void VdxTagC<T>::RestoreValue() {
  if (m_stack.empty()) throw int(VDX_SOFTWARE);
  // Swapping avoids a copy; the discarded current values leave with the popped entry.
  m_cells.swap(m_stack.back());
  m_stack.pop_back();
}

template <class T>
void VdxTagC<T>::FlushValue() {
  // Drops the latest saved set and keeps the current values.
  if (m_stack.empty()) throw int(VDX_SOFTWARE);
  m_stack.pop_back();
}

template <class T>
typename VdxTagC<T>::Cell* VdxTagC<T>::CurrentCell() {
  // The index is -1 when the selector names a window without a cell, hence the null result that
  // callers must check.
  int32_t index = GetWindowIndex();
  return (index >= 0 && index < GetCellCount()) ? &m_cells[size_t(index)] : nullptr;
}

template <class T>
typename VdxTagC<T>::Element* VdxTagC<T>::CellAt(int32_t cellIndex, int32_t i) {
  if (cellIndex < 0 || cellIndex >= GetCellCount()) return nullptr;
  return m_cells[size_t(cellIndex)].At(i);
}

template <class T>
int32_t VdxTagC<T>::GetArrayLength() {
  Cell* cell = CurrentCell();
  return cell ? cell->GetCount() : 0;
}

template <class T>
void VdxTagC<T>::SetArrayLength(int32_t n) {
  // Only the selected window's cell is resized; other windows keep their lengths. A negative
  // length is ignored.
  Cell* cell = CurrentCell();
  if (cell && n >= 0) cell->Resize(n);
}

template <class T>
int32_t VdxTagC<T>::GetWindowIndex() {
  if (!m_perWindow) return 0;
  return GetWindowMap(m_windowMap->selector->GetLong(0));
}

template <class T>
int32_t VdxTagC<T>::GetWindowMap(int32_t iWindow) {
  if (!m_perWindow) return 0;
  // Window 0 stands for window 1. With lowest window -2 and six cells, windows -2, 0 and 3 give
  // indexes 0, 3 and 5, while window 4 gives 6 and so -1.
  int64_t index = int64_t(iWindow == 0 ? 1 : iWindow) - m_windowMap->lowestWindow;
  return (index >= 0 && index < GetCellCount()) ? int32_t(index) : -1;
}

template <class T>
void VdxTagC<T>::SetDefaultAllWindows() {
  if (!m_perWindow) {
    SetDefault();
    return;
  }
  // SetDefault takes no window and writes through the selector, so the selector has to be moved to
  // each window in turn.
  CVdxWindowWalk walk(m_windowMap->selector);
  for (int32_t i = 0; i < GetCellCount(); ++i) {
    walk.Select(m_windowMap->lowestWindow + i);
    SetDefault();
  }
}

namespace {
// This overload is picked for rational cells; the empty template below takes integers and texts,
// which need no normalizing.
void NormalizeElements(VdxValueCellC<CRat>& cell) {
  for (int32_t i = 0; i < cell.GetCount(); ++i) cell.Data()[i] = vdxrat::Normalized(cell.Data()[i]);
}
template <class T>
void NormalizeElements(VdxValueCellC<T>&) {}
}  // namespace

template <class T>
void VdxTagC<T>::CopyCellsFrom(VdxTagBaseC& source) {
  // A source of another value type fails the cast and nothing is copied.
  auto* other = dynamic_cast<VdxTagC<T>*>(&source);
  if (!other || other == this) return;
  // Cells are matched by position, not by window number. If the source has one cell and this tag
  // six, only the first changes and the other five keep their values.
  size_t n = std::min(m_cells.size(), other->m_cells.size());
  // Working on a copy means an exception during the loop leaves the tag's cells untouched.
  std::vector<Cell> cells(m_cells.begin(), m_cells.end());
  for (size_t c = 0; c < n; ++c) {
    cells[c] = other->m_cells[c];
    NormalizeElements(cells[c]);
  }
  m_cells.swap(cells);
}

// The template members are defined in this source file, so a further value type needs its own
// instantiation here to link.
template class VdxTagC<VdxLongC>;
template class VdxTagC<CRat>;
template class VdxTagC<CStr>;

// ---- integers

CChoicePtr VdxTagLongC::GetFullChoice() { return VdxNewChoice<VdxChoiceAnyLongC>(this); }

CChoicePtr VdxTagLongC::GetUnavailableChoice() {
  return VdxNewChoice<VdxChoiceListLongC>(GetUnavailableValue());
}

VdxLongC VdxTagLongC::GetCellLong(int32_t iIndex) {
  VdxLongC* e = CurrentAt(iIndex);
  return e ? *e : 0;
}

void VdxTagLongC::SetCellLong(VdxLongC lValue, int32_t iIndex) {
  if (VdxLongC* e = CurrentAt(iIndex)) *e = lValue;
}

VdxLongC VdxTagLongC::WindowGetLong(int32_t iWindow, int32_t iIndex) {
  VdxLongC* e = WindowAt(iWindow, iIndex);
  return e ? *e : 0;
}

void VdxTagLongC::WindowSetLong(VdxLongC lValue, int32_t iWindow, int32_t iIndex) {
  if (VdxLongC* e = WindowAt(iWindow, iIndex)) *e = lValue;
}

void VdxTagLongC::SetDefault() {
  // Array elements are written straight to the cell, but a single value goes through the virtual
  // SetRawLong, so a derived class's write rule applies to it.
  if (IsArray()) {
    VdxLongC def = GetDefaultLong();
    for (int32_t i = 0, n = GetArrayLength(); i < n; ++i) SetCellLong(def, i);
  } else {
    SetRawLong(GetDefaultLong(), 0);
  }
}

CStr VdxTagLongC::GetChoiceText(int32_t i) { return VdxFormatLong(GetChoice()->GetLong(i)); }

CStr VdxTagLongC::GetValueText() {
  VdxLongC v = GetValidatedLong(0);
  CChoicePtr choice = GetChoice();
  switch (choice->GetKind()) {
    // The value is turned into a grid position: with first 50 and step 25, 100 gives entry 2. The
    // division truncates, so 110 also shows entry 2. A zero step falls through to the plain
    // number.
    case VDX_CHOICE_RANGE: {
      int64_t step = choice->GetLong(VDX_CHOICE_STEP);
      if (step == 0) break;
      int64_t position = (int64_t(v) - choice->GetLong(VDX_CHOICE_FIRST)) / step;
      return GetChoiceText(int32_t(position));
    }
    case VDX_CHOICE_ANY:
      return GetChoiceText(0);
    case VDX_CHOICE_LIST:
      for (int32_t i = 0, n = choice->GetCount(); i < n; ++i) {
        if (choice->GetLong(i) == v) return GetChoiceText(i);
      }
      break;
  }
  return VdxFormatLong(v);
}

// For a list, the text must equal an entry's shown text exactly, and the first match is set;
// otherwise the value stays unchanged. Other kinds of choice parse the text as a number.
void VdxTagLongC::SetFromText(const char* text) {
  if (!text) text = "";
  CChoicePtr choice = GetChoice();
  if (choice->GetKind() == VDX_CHOICE_LIST) {
    for (int32_t i = 0, n = choice->GetCount(); i < n; ++i) {
      if (std::strcmp(GetChoiceText(i), text) == 0) {
        ValidateAndSet(choice->GetLong(i), 0);
        return;
      }
    }
    return;  // no entry has that text
  }
  ValidateAndSet(VdxParseLong(text), 0);
}

// No size is passed, so the destination must have room for GetArrayLength() values of the selected
// window.
void VdxTagLongC::GetArray(VdxLongC* destination) {
  if (!destination) return;
  for (int32_t i = 0, n = GetArrayLength(); i < n; ++i) destination[i] = GetCellLong(i);
}

void VdxTagLongC::SetArray(const VdxLongC* source) {
  if (!source) return;
  // Reads as many values as the cell currently holds; the length itself is not changed, so set it
  // first.
  for (int32_t i = 0, n = GetArrayLength(); i < n; ++i) SetCellLong(source[i], i);
}

// ---- rationals

CChoicePtr VdxTagRatC::GetFullChoice() { return VdxNewChoice<VdxChoiceAnyRatC>(this); }

CChoicePtr VdxTagRatC::GetUnavailableChoice() {
  return VdxNewChoice<VdxChoiceListRatC>(GetUnavailableValue());
}

CRat VdxTagRatC::GetCellRat(int32_t iIndex) {
  tagRATVAL* e = CurrentAt(iIndex);
  // Rationals are stored as given and normalized on this read; WindowGetRat returns the stored
  // pair unchanged.
  return e ? vdxrat::Normalized(*e) : CRat(0);
}

void VdxTagRatC::SetCellRat(const tagRATVAL& value, int32_t iIndex) {
  if (tagRATVAL* e = CurrentAt(iIndex)) *e = value;
}

tagRATVAL VdxTagRatC::WindowGetRat(int32_t iWindow, int32_t iIndex) {
  tagRATVAL* e = WindowAt(iWindow, iIndex);
  return e ? *e : vdxrat::Make(0, 1);
}

void VdxTagRatC::WindowSetRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex) {
  if (tagRATVAL* e = WindowAt(iWindow, iIndex)) *e = value;
}

VdxLongC VdxTagRatC::GetRawLong(int32_t iIndex) { return vdxrat::Truncate(GetRat(iIndex)); }

// Unlike the integer version this does not read the cell directly but goes through GetRat, then
// truncates: 7/2 reads as 3.
VdxLongC VdxTagRatC::GetCellLong(int32_t iIndex) { return vdxrat::Truncate(GetRat(iIndex)); }

VdxLongC VdxTagRatC::WindowGetLong(int32_t iWindow, int32_t iIndex) {
  return vdxrat::Truncate(WindowGetRat(iWindow, iIndex));
}

void VdxTagRatC::SetDefault() {
  CRat def = GetDefaultRat();
  if (IsArray()) {
    for (int32_t i = 0, n = GetArrayLength(); i < n; ++i) SetCellRat(def, i);
  } else {
    SetRawRat(def, 0);
  }
}

CStr VdxTagRatC::GetChoiceText(int32_t i) {
  return VdxFormatDouble(vdxrat::ToDouble(GetChoice()->GetRat(i)));
}

CStr VdxTagRatC::GetValueText() {
  CRat v = GetRat(0);
  CChoicePtr choice = GetChoice();
  if (choice->GetKind() == VDX_CHOICE_RANGE) {
    // The grid entry equal to v: (v − min) ÷ step a whole number within the count.
    CRat min = choice->GetRat(VDX_CHOICE_FIRST);
    CRat step = choice->GetRat(VDX_CHOICE_STEP);
    int64_t k = 0;
    // The match is exact, with no rounding to the grid: with min 1/2 and step 1/4, the value 1 is
    // entry 2, while 9/8 lies between entries and is shown as its own decimal. The bounds are
    // checked before k is narrowed to 32 bits.
    if (vdxrat::GridIndex(v, min, step, &k) && k >= 0 && k < choice->GetCount()) {
      return GetChoiceText(int32_t(k));
    }
  } else {
    for (int32_t i = 0, n = choice->GetCount(); i < n; ++i) {
      if (vdxrat::Equal(choice->GetRat(i), v)) return GetChoiceText(i);
    }
  }
  return VdxFormatDouble(vdxrat::ToDouble(v));
}

void VdxTagRatC::SetFromText(const char* text) {
  if (!text) text = "";
  CChoicePtr choice = GetChoice();
  if (choice->GetKind() == VDX_CHOICE_LIST) {
    for (int32_t i = 0, n = choice->GetCount(); i < n; ++i) {
      if (std::strcmp(GetChoiceText(i), text) == 0) {
        // Sets the entry's own rational instead of parsing the text, so a value like 1/3, which
        // has no finite decimal form, is kept exactly.
        ValidateAndSetRat(choice->GetRat(i), 0);
        return;
      }
    }
    return;
  }
  ValidateAndSetRat(vdxrat::ParseDecimal(text), 0);
}

// ---- texts

CChoicePtr VdxTagAsciiC::GetFullChoice() { return VdxNewChoice<VdxChoiceAnyAsciiC>(this); }

CChoicePtr VdxTagAsciiC::GetUnavailableChoice() {
  return VdxNewChoice<VdxChoiceListAsciiC>(GetUnavailableValue());
}

// A text parameter uses only element 0 of its cell.
CStr VdxTagAsciiC::GetCellAscii() {
  CStr* e = CurrentAt(0);
  return e ? *e : CStr();
}

void VdxTagAsciiC::SetCellAscii(const char* text) {
  // Null is stored as empty text.
  if (CStr* e = CurrentAt(0)) *e = CStr(text ? text : "");
}

CStr VdxTagAsciiC::WindowGetAscii(int32_t iWindow) {
  CStr* e = WindowAt(iWindow, 0);
  return e ? *e : CStr();
}

void VdxTagAsciiC::WindowSetAscii(const char* text, int32_t iWindow) {
  if (CStr* e = WindowAt(iWindow, 0)) *e = CStr(text ? text : "");
}

// The default comes from the full choice rather than the current one, and the virtual SetRawAscii
// lets a derived write rule handle it.
void VdxTagAsciiC::SetDefault() { SetRawAscii(GetFullChoice()->GetDefaultAscii()); }

CStr VdxTagAsciiC::GetChoiceText(int32_t i) { return GetChoice()->GetAscii(i); }

CStr VdxTagAsciiC::GetValueText() { return GetAscii(); }

void VdxTagAsciiC::SetFromText(const char* text) { ValidateAndSetAscii(text); }
