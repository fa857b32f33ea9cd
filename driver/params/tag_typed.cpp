#include "tag_typed.h"

#include <algorithm>
#include <cstring>

#include "rat_math.h"
#include "value_text.h"
#include "vdx_status.h"

// ---- storage layer

template <class T>
void VdxTagC<T>::Init() {
  int64_t cellCount = 1;
  std::unique_ptr<VdxWindowMap> windowMap;
  if (IsPerWindow()) {
    VdxTagBaseC* selector = FindTag(VDXP_WINDOW);
    if (selector && selector != this) {
      CChoicePtr choice = selector->GetChoice();
      int64_t lowest = choice->GetLong(VDX_CHOICE_FIRST);
      int64_t highest = choice->GetLong(VDX_CHOICE_LAST);
      if (highest >= lowest) {
        cellCount = highest - lowest + 1;
        windowMap.reset(new VdxWindowMap{int32_t(cellCount), int32_t(lowest),
                                         choice->GetCount(), selector});
      }
    }
  }
  std::vector<Cell> cells(static_cast<size_t>(cellCount));
  if (IsArray()) {
    for (Cell& cell : cells) cell.Resize(GetArraySize());
  }
  std::lock_guard<std::mutex> lock(m_cellLock);
  m_perWindow = windowMap != nullptr;
  m_windowMap = std::move(windowMap);
  m_cells.swap(cells);
  m_cellCount = int32_t(m_cells.size());
}

template <class T>
std::vector<typename VdxTagC<T>::Cell> VdxTagC<T>::CopyOfCells() const {
  std::lock_guard<std::mutex> lock(m_cellLock);
  return m_cells;
}

template <class T>
void VdxTagC<T>::SaveValue() {
  std::vector<Cell> copy = CopyOfCells();
  std::lock_guard<std::mutex> lock(m_cellLock);
  m_stack.push_back(std::move(copy));
}

template <class T>
void VdxTagC<T>::RestoreValue() {
  std::vector<Cell> old;  // freed after the lock is left
  std::lock_guard<std::mutex> lock(m_cellLock);
  if (m_stack.empty()) throw int(VDX_SOFTWARE);
  old.swap(m_cells);
  m_cells.swap(m_stack.back());
  m_stack.pop_back();
}

template <class T>
void VdxTagC<T>::FlushValue() {
  std::vector<Cell> old;
  std::lock_guard<std::mutex> lock(m_cellLock);
  if (m_stack.empty()) throw int(VDX_SOFTWARE);
  old.swap(m_stack.back());
  m_stack.pop_back();
}

template <class T>
int32_t VdxTagC<T>::GetStackDepth() const {
  std::lock_guard<std::mutex> lock(m_cellLock);
  return int32_t(m_stack.size());
}

template <class T>
bool VdxTagC<T>::ReadAt(int32_t cellIndex, int32_t i, Element* value) const {
  if (cellIndex < 0 || cellIndex >= m_cellCount) return false;
  std::lock_guard<std::mutex> lock(m_cellLock);
  const Cell& cell = m_cells[size_t(cellIndex)];
  if (i < 0 || i >= cell.GetCount()) return false;
  *value = cell.Data()[i];
  return true;
}

template <class T>
bool VdxTagC<T>::WriteAt(int32_t cellIndex, int32_t i, const Element& value) {
  if (cellIndex < 0 || cellIndex >= m_cellCount) return false;
  Element old = value;  // the replaced value is freed after the lock is left
  std::lock_guard<std::mutex> lock(m_cellLock);
  Element* e = m_cells[size_t(cellIndex)].At(i);
  if (!e) return false;
  std::swap(*e, old);
  return true;
}

template <class T>
int32_t VdxTagC<T>::ReadMany(int32_t cellIndex, Element* values, int32_t count) const {
  if (cellIndex < 0 || cellIndex >= m_cellCount || !values) return 0;
  std::lock_guard<std::mutex> lock(m_cellLock);
  const Cell& cell = m_cells[size_t(cellIndex)];
  int32_t n = std::min(count, cell.GetCount());
  for (int32_t i = 0; i < n; ++i) values[i] = cell.Data()[i];
  return n < 0 ? 0 : n;
}

template <class T>
int32_t VdxTagC<T>::WriteMany(int32_t cellIndex, const Element* values, int32_t count) {
  if (cellIndex < 0 || cellIndex >= m_cellCount || !values) return 0;
  std::lock_guard<std::mutex> lock(m_cellLock);
  Cell& cell = m_cells[size_t(cellIndex)];
  int32_t n = std::min(count, cell.GetCount());
  for (int32_t i = 0; i < n; ++i) cell.Data()[i] = values[i];
  return n < 0 ? 0 : n;
}

template <class T>
int32_t VdxTagC<T>::GetArrayLength() {
  int32_t index = GetWindowIndex();
  if (index < 0 || index >= m_cellCount) return 0;
  std::lock_guard<std::mutex> lock(m_cellLock);
  return m_cells[size_t(index)].GetCount();
}

template <class T>
void VdxTagC<T>::SetArrayLength(int32_t n) {
  int32_t index = GetWindowIndex();
  if (index < 0 || index >= m_cellCount || n < 0) return;
  std::lock_guard<std::mutex> lock(m_cellLock);
  m_cells[size_t(index)].Resize(n);
}

template <class T>
int32_t VdxTagC<T>::GetWindowIndex() {
  if (!m_perWindow) return 0;
  return GetWindowMap(m_windowMap->selector->GetLong(0));
}

template <class T>
int32_t VdxTagC<T>::GetWindowMap(int32_t iWindow) {
  if (!m_perWindow) return 0;
  int64_t index = int64_t(iWindow == 0 ? 1 : iWindow) - m_windowMap->lowestWindow;
  return (index >= 0 && index < m_cellCount) ? int32_t(index) : -1;
}

template <class T>
void VdxTagC<T>::SetDefaultAllWindows() {
  if (!m_perWindow) {
    SetDefault();
    return;
  }
  CVdxWindowWalk walk(m_windowMap->selector);
  for (int32_t i = 0; i < m_cellCount; ++i) {
    walk.Select(m_windowMap->lowestWindow + i);
    SetDefault();
  }
}

namespace {
void NormalizeElements(VdxValueCellC<CRat>& cell) {
  for (int32_t i = 0; i < cell.GetCount(); ++i) cell.Data()[i] = vdxrat::Normalized(cell.Data()[i]);
}
template <class T>
void NormalizeElements(VdxValueCellC<T>&) {}
}  // namespace

// The source's cells are copied under its lock, then installed under this tag's lock: the two
// locks are never held together.
template <class T>
void VdxTagC<T>::CopyCellsFrom(VdxTagBaseC& source) {
  auto* other = dynamic_cast<VdxTagC<T>*>(&source);
  if (!other || other == this) return;
  std::vector<Cell> theirs = other->CopyOfCells();
  for (Cell& cell : theirs) NormalizeElements(cell);
  std::lock_guard<std::mutex> lock(m_cellLock);
  size_t n = std::min(m_cells.size(), theirs.size());
  for (size_t c = 0; c < n; ++c) std::swap(m_cells[c], theirs[c]);
}

template class VdxTagC<VdxLongC>;
template class VdxTagC<CRat>;
template class VdxTagC<CStr>;

// ---- integers

CChoicePtr VdxTagLongC::GetFullChoice() { return VdxNewChoice<VdxChoiceAnyLongC>(this); }

CChoicePtr VdxTagLongC::GetUnavailableChoice() {
  return VdxNewChoice<VdxChoiceListLongC>(GetUnavailableValue());
}

VdxLongC VdxTagLongC::GetCellLong(int32_t iIndex) {
  VdxLongC value = 0;
  ReadAt(GetWindowIndex(), iIndex, &value);
  return value;
}

void VdxTagLongC::SetCellLong(VdxLongC lValue, int32_t iIndex) {
  WriteAt(GetWindowIndex(), iIndex, lValue);
}

VdxLongC VdxTagLongC::WindowGetLong(int32_t iWindow, int32_t iIndex) {
  VdxLongC value = 0;
  ReadAt(GetWindowMap(iWindow), iIndex, &value);
  return value;
}

void VdxTagLongC::WindowSetLong(VdxLongC lValue, int32_t iWindow, int32_t iIndex) {
  WriteAt(GetWindowMap(iWindow), iIndex, lValue);
}

void VdxTagLongC::SetDefault() {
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

void VdxTagLongC::GetArray(VdxLongC* destination) {
  if (!destination) return;
  int32_t index = GetWindowIndex();
  ReadMany(index, destination, GetArrayLength());
}

void VdxTagLongC::SetArray(const VdxLongC* source) {
  if (!source) return;
  int32_t index = GetWindowIndex();
  WriteMany(index, source, GetArrayLength());
}

// ---- rationals

CChoicePtr VdxTagRatC::GetFullChoice() { return VdxNewChoice<VdxChoiceAnyRatC>(this); }

CChoicePtr VdxTagRatC::GetUnavailableChoice() {
  return VdxNewChoice<VdxChoiceListRatC>(GetUnavailableValue());
}

CRat VdxTagRatC::GetCellRat(int32_t iIndex) {
  tagRATVAL value = vdxrat::Make(0, 1);
  ReadAt(GetWindowIndex(), iIndex, &value);
  return vdxrat::Normalized(value);
}

void VdxTagRatC::SetCellRat(const tagRATVAL& value, int32_t iIndex) {
  WriteAt(GetWindowIndex(), iIndex, value);
}

tagRATVAL VdxTagRatC::WindowGetRat(int32_t iWindow, int32_t iIndex) {
  tagRATVAL value = vdxrat::Make(0, 1);
  ReadAt(GetWindowMap(iWindow), iIndex, &value);
  return value;
}

void VdxTagRatC::WindowSetRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex) {
  WriteAt(GetWindowMap(iWindow), iIndex, value);
}

VdxLongC VdxTagRatC::GetRawLong(int32_t iIndex) { return vdxrat::Truncate(GetRat(iIndex)); }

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

CStr VdxTagAsciiC::GetCellAscii() {
  CStr value;
  ReadAt(GetWindowIndex(), 0, &value);
  return value;
}

void VdxTagAsciiC::SetCellAscii(const char* text) {
  WriteAt(GetWindowIndex(), 0, CStr(text ? text : ""));
}

CStr VdxTagAsciiC::WindowGetAscii(int32_t iWindow) {
  CStr value;
  ReadAt(GetWindowMap(iWindow), 0, &value);
  return value;
}

void VdxTagAsciiC::WindowSetAscii(const char* text, int32_t iWindow) {
  WriteAt(GetWindowMap(iWindow), 0, CStr(text ? text : ""));
}

void VdxTagAsciiC::SetDefault() { SetRawAscii(GetFullChoice()->GetDefaultAscii()); }

CStr VdxTagAsciiC::GetChoiceText(int32_t i) { return GetChoice()->GetAscii(i); }

CStr VdxTagAsciiC::GetValueText() { return GetAscii(); }

void VdxTagAsciiC::SetFromText(const char* text) { ValidateAndSetAscii(text); }
