// The storage layer of the tags (value cells, window map, value stack) and the three typed tags
// for integers, rationals and texts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tag_base.h"

// What a cell keeps of each value type: rationals as stored fractions (never normalised by a
// write), texts as CStr, integers as 32-bit values.
template <class T>
struct VdxCellElement {
  typedef T type;
  static T Initial() { return T(); }
};
template <>
struct VdxCellElement<VdxLongC> {
  typedef VdxLongC type;
  static VdxLongC Initial() { return 0; }
};
template <>
struct VdxCellElement<CRat> {
  typedef tagRATVAL type;
  static tagRATVAL Initial() {
    tagRATVAL r;
    r.denominator = 1;
    r.numerator = 0;
    return r;
  }
};

// The value of one window: an element count and that many elements.
template <class T>
class VdxValueCellC {
 public:
  typedef typename VdxCellElement<T>::type Element;

  VdxValueCellC() : m_elements(1, VdxCellElement<T>::Initial()) {}

  int32_t GetCount() const { return int32_t(m_elements.size()); }
  // Null for an index outside the cell.
  Element* At(int32_t i) {
    return (i >= 0 && i < GetCount()) ? &m_elements[size_t(i)] : nullptr;
  }
  Element* Data() { return m_elements.data(); }
  // Keeps the first min(old, n) elements; new ones get the initial value.
  void Resize(int32_t n) {
    if (n >= 0) m_elements.resize(size_t(n), VdxCellElement<T>::Initial());
  }

 private:
  std::vector<Element> m_elements;
};

// The window map of a per-window tag.
struct VdxWindowMap {
  int32_t windowCount;    // highest − lowest + 1
  int32_t lowestWindow;   // minimum of the selector's choice
  int32_t choiceCount;    // entries of the selector's choice
  VdxTagBaseC* selector;  // not owned
};

template <class T>
class VdxTagC : public VdxTagBaseC {
 public:
  typedef VdxValueCellC<T> Cell;
  typedef typename Cell::Element Element;

  // One cell, or for a per-window tag whose container holds the window selector one cell per
  // window number of the selector's choice; array cells get GetArraySize() elements.
  void Init() override;

  // Pushes a copy of every cell (every window, every element) / pops it back / drops it.
  void SaveValue() override;
  void RestoreValue() override;
  void FlushValue() override;

  int32_t GetArrayLength() override;
  void SetArrayLength(int32_t n) override;

  int32_t GetWindowIndex() override;
  int32_t GetWindowMap(int32_t iWindow) override;
  void SetDefaultAllWindows() override;

  int32_t GetCellCount() const { return int32_t(m_cells.size()); }
  bool HasWindowCells() const { return m_perWindow; }
  const VdxWindowMap* GetWindowMapRecord() const override { return m_windowMap.get(); }
  void CopyCellsFrom(VdxTagBaseC& source) override;
  int32_t GetStackDepth() const { return int32_t(m_stack.size()); }

 protected:
  // Element i of a cell; null outside the cells or the cell's elements.
  Element* CellAt(int32_t cellIndex, int32_t i);
  Element* CurrentAt(int32_t i) { return CellAt(GetWindowIndex(), i); }
  Element* WindowAt(int32_t iWindow, int32_t i) { return CellAt(GetWindowMap(iWindow), i); }
  Cell* CurrentCell();

 private:
  bool m_perWindow = false;
  std::unique_ptr<VdxWindowMap> m_windowMap;
  std::vector<Cell> m_cells;
  std::vector<std::vector<Cell>> m_stack;  // top at the back
};

class VdxTagLongC : public VdxTagC<VdxLongC> {
 public:
  int32_t GetType() const override { return VDX_TYPE_LONG; }
  CChoicePtr GetFullChoice() override;
  CChoicePtr GetUnavailableChoice() override;
  virtual VdxLongC GetUnavailableValue() { return GetUnavailableLong(); }

  VdxLongC GetRawLong(int32_t iIndex) override { return GetCellLong(iIndex); }
  void SetRawLong(VdxLongC lValue, int32_t iIndex) override { SetCellLong(lValue, iIndex); }
  VdxLongC GetCellLong(int32_t iIndex) override;
  void SetCellLong(VdxLongC lValue, int32_t iIndex) override;
  VdxLongC WindowGetLong(int32_t iWindow, int32_t iIndex) override;
  void WindowSetLong(VdxLongC lValue, int32_t iWindow, int32_t iIndex) override;

  // The rational view: the validated integer over 1.
  CRat GetRawRat(int32_t iIndex) override { return CRat(GetLong(iIndex)); }
  CRat GetCellRat(int32_t iIndex) override { return CRat(GetLong(iIndex)); }
  tagRATVAL WindowGetRat(int32_t iWindow, int32_t iIndex) override {
    return CRat(WindowGetLong(iWindow, iIndex));
  }

  void SetDefault() override;
  CStr GetChoiceText(int32_t i) override;
  CStr GetValueText() override;
  void SetFromText(const char* text) override;
  void GetArray(VdxLongC* destination) override;
  void SetArray(const VdxLongC* source) override;
};

class VdxTagRatC : public VdxTagC<CRat> {
 public:
  int32_t GetType() const override { return VDX_TYPE_RAT; }
  CChoicePtr GetFullChoice() override;
  CChoicePtr GetUnavailableChoice() override;
  virtual CRat GetUnavailableValue() { return GetUnavailableRat(); }

  CRat GetRawRat(int32_t iIndex) override { return GetCellRat(iIndex); }
  void SetRawRat(const tagRATVAL& value, int32_t iIndex) override { SetCellRat(value, iIndex); }
  CRat GetCellRat(int32_t iIndex) override;
  void SetCellRat(const tagRATVAL& value, int32_t iIndex) override;
  tagRATVAL WindowGetRat(int32_t iWindow, int32_t iIndex) override;
  void WindowSetRat(const tagRATVAL& value, int32_t iWindow, int32_t iIndex) override;

  // The integer view: the validated rational, truncated toward zero.
  VdxLongC GetRawLong(int32_t iIndex) override;
  VdxLongC GetCellLong(int32_t iIndex) override;
  VdxLongC WindowGetLong(int32_t iWindow, int32_t iIndex) override;

  void SetDefault() override;
  CStr GetChoiceText(int32_t i) override;
  CStr GetValueText() override;
  void SetFromText(const char* text) override;
};

class VdxTagAsciiC : public VdxTagC<CStr> {
 public:
  int32_t GetType() const override { return VDX_TYPE_TEXT; }
  CChoicePtr GetFullChoice() override;
  CChoicePtr GetUnavailableChoice() override;
  virtual CStr GetUnavailableValue() { return GetUnavailableAscii(); }

  CStr GetRawAscii() override { return GetCellAscii(); }
  void SetRawAscii(const char* text) override { SetCellAscii(text); }
  CStr GetCellAscii() override;
  void SetCellAscii(const char* text) override;
  CStr WindowGetAscii(int32_t iWindow) override;
  void WindowSetAscii(const char* text, int32_t iWindow) override;

  void SetDefault() override;
  CStr GetChoiceText(int32_t i) override;
  CStr GetValueText() override;
  void SetFromText(const char* text) override;
};

extern template class VdxTagC<VdxLongC>;
extern template class VdxTagC<CRat>;
extern template class VdxTagC<CStr>;
