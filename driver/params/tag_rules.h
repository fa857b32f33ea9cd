// Parameters whose values follow rules: a read computed from other parameters, a write that
// stores into another parameter, a choice that depends on other parameters or the device. Each
// rule is a row of a table (value rules, geometry, gamma tables), found by the parameter's member
// name when the container builds its tag; the operations a row leaves empty keep the behaviour of
// the value type.
#pragma once

#include <cstddef>

#include "catalog_tag.h"

class VdxRuleLongC;
class VdxRuleRatC;
class VdxRuleAsciiC;

// The rows of the tables are built with the chained setters, for example
//   VdxLongRule("bDuplex").Get(...).Set(...).
struct VdxLongRule {
  typedef VdxLongC (*GetFn)(VdxRuleLongC& t, int32_t i);
  typedef void (*SetFn)(VdxRuleLongC& t, VdxLongC v, int32_t i);
  typedef VdxLongC (*WindowGetFn)(VdxRuleLongC& t, int32_t w, int32_t i);
  typedef void (*WindowSetFn)(VdxRuleLongC& t, VdxLongC v, int32_t w, int32_t i);
  typedef CChoicePtr (*ChoiceFn)(VdxRuleLongC& t);
  typedef void (*ArrayFn)(VdxRuleLongC& t, VdxLongC* values);
  typedef void (*ConstArrayFn)(VdxRuleLongC& t, const VdxLongC* values);
  typedef void (*DefaultFn)(VdxRuleLongC& t);
  typedef CRat (*GetRatFn)(VdxRuleLongC& t, int32_t i);
  typedef void (*SetRatFn)(VdxRuleLongC& t, const tagRATVAL& v, int32_t i);
  typedef CStr (*ChoiceTextFn)(VdxRuleLongC& t, VdxLongC value);
  typedef CStr (*ValueTextFn)(VdxRuleLongC& t);

  constexpr explicit VdxLongRule(const char* m) : member(m) {}
  constexpr VdxLongRule Get(GetFn f) const { VdxLongRule r = *this; r.get = f; return r; }
  constexpr VdxLongRule Set(SetFn f) const { VdxLongRule r = *this; r.set = f; return r; }
  constexpr VdxLongRule WindowGet(WindowGetFn f) const { VdxLongRule r = *this; r.windowGet = f; return r; }
  constexpr VdxLongRule WindowSet(WindowSetFn f) const { VdxLongRule r = *this; r.windowSet = f; return r; }
  constexpr VdxLongRule Choice(ChoiceFn f) const { VdxLongRule r = *this; r.choice = f; return r; }
  constexpr VdxLongRule GetArray(ArrayFn f) const { VdxLongRule r = *this; r.getArray = f; return r; }
  constexpr VdxLongRule SetArray(ConstArrayFn f) const { VdxLongRule r = *this; r.setArray = f; return r; }
  constexpr VdxLongRule Default(DefaultFn f) const { VdxLongRule r = *this; r.setDefault = f; return r; }
  constexpr VdxLongRule GetRat(GetRatFn f) const { VdxLongRule r = *this; r.getRat = f; return r; }
  constexpr VdxLongRule SetRat(SetRatFn f) const { VdxLongRule r = *this; r.setRat = f; return r; }
  constexpr VdxLongRule ChoiceText(ChoiceTextFn f) const { VdxLongRule r = *this; r.choiceText = f; return r; }
  constexpr VdxLongRule ValueText(ValueTextFn f) const { VdxLongRule r = *this; r.valueText = f; return r; }
  constexpr VdxLongRule ModeImages() const { VdxLongRule r = *this; r.modeImages = true; return r; }

  const char* member;
  GetFn get = nullptr;              // raw read (the validated read builds on it)
  SetFn set = nullptr;              // raw write (the public write)
  WindowGetFn windowGet = nullptr;  // read of a named window
  WindowSetFn windowSet = nullptr;  // write of a named window
  ChoiceFn choice = nullptr;        // legal values while available
  ArrayFn getArray = nullptr;       // array copy out
  ConstArrayFn setArray = nullptr;  // array copy in
  DefaultFn setDefault = nullptr;   // reset to the default
  GetRatFn getRat = nullptr;        // rational read (public and raw alike)
  SetRatFn setRat = nullptr;        // rational write (public and raw alike)
  ChoiceTextFn choiceText = nullptr;  // text of a choice value
  ValueTextFn valueText = nullptr;    // text of the current value
  bool modeImages = false;          // the scan-mode pictures beside the choice
};

struct VdxRatRule {
  typedef CRat (*GetFn)(VdxRuleRatC& t, int32_t i);
  typedef void (*SetFn)(VdxRuleRatC& t, const tagRATVAL& v, int32_t i);
  typedef CChoicePtr (*ChoiceFn)(VdxRuleRatC& t);
  typedef void (*ClampFn)(VdxRuleRatC& t);

  constexpr explicit VdxRatRule(const char* m) : member(m) {}
  constexpr VdxRatRule Get(GetFn f) const { VdxRatRule r = *this; r.get = f; return r; }
  constexpr VdxRatRule Set(SetFn f) const { VdxRatRule r = *this; r.set = f; return r; }
  constexpr VdxRatRule Choice(ChoiceFn f) const { VdxRatRule r = *this; r.choice = f; return r; }
  constexpr VdxRatRule Clamp(ClampFn f) const { VdxRatRule r = *this; r.clamp = f; return r; }

  const char* member;
  GetFn get = nullptr;
  SetFn set = nullptr;
  ChoiceFn choice = nullptr;
  ClampFn clamp = nullptr;  // ClampToChoice
};

struct VdxAsciiRule {
  typedef CStr (*GetFn)(VdxRuleAsciiC& t);
  typedef void (*SetFn)(VdxRuleAsciiC& t, const char* text);
  typedef CChoicePtr (*ChoiceFn)(VdxRuleAsciiC& t);

  constexpr explicit VdxAsciiRule(const char* m) : member(m) {}
  constexpr VdxAsciiRule Get(GetFn f) const { VdxAsciiRule r = *this; r.get = f; return r; }
  constexpr VdxAsciiRule Set(SetFn f) const { VdxAsciiRule r = *this; r.set = f; return r; }
  constexpr VdxAsciiRule Choice(ChoiceFn f) const { VdxAsciiRule r = *this; r.choice = f; return r; }

  const char* member;
  GetFn get = nullptr;
  SetFn set = nullptr;
  ChoiceFn choice = nullptr;
};

// The tables: value rules of their own, geometry, gamma tables. Each returns its rows.
const VdxLongRule* VdxValueLongRules(size_t* count);
const VdxAsciiRule* VdxValueAsciiRules(size_t* count);
const VdxRatRule* VdxValueRatRules(size_t* count);
const VdxLongRule* VdxGeometryLongRules(size_t* count);
const VdxRatRule* VdxGeometryRatRules(size_t* count);
const VdxAsciiRule* VdxGeometryAsciiRules(size_t* count);
const VdxLongRule* VdxGammaLongRules(size_t* count);
const VdxLongRule* VdxTextLongRules(size_t* count);
const VdxLongRule* VdxImprintLongRules(size_t* count);
const VdxAsciiRule* VdxImprintAsciiRules(size_t* count);
const VdxLongRule* VdxDriverLongRules(size_t* count);
const VdxAsciiRule* VdxDriverAsciiRules(size_t* count);
const VdxRatRule* VdxGammaRatRules(size_t* count);

// The row of a member name in the tables, or null.
const VdxLongRule* VdxFindLongRule(const char* member);
const VdxRatRule* VdxFindRatRule(const char* member);
const VdxAsciiRule* VdxFindAsciiRule(const char* member);

// Another parameter of the tag's container by member name; a parameter the container lacks (or a
// tag without a container) is a neutral stand-in that reads 0, 0/1 or "" and ignores writes.
VdxTagBaseC& VdxSibling(VdxTagBaseC& tag, const char* member);

// The strongest scan mode over the windows of a side (> 0 front, < 0 back, 0 both), ranked
// 1, 2, 11, 15, 16, 3, 4, 8 (weakest first); modes outside the ranking do not count; 1 when no
// window counts.
VdxLongC VdxMaxMode(VdxTagBaseC& anyTag, int32_t side);

// The text-enhancing scan modes (11, 14, 15, 16): they take the text brightness.
bool VdxIsTextMode(VdxLongC mode);

// The localizer's language identifier, asked once per process by the first choice of bImpUseYen
// (0x409 without a query).
void VdxSetLanguageQuery(int (*query)());
// The shown text of a key of the choice texts (the key itself without a lookup).
void VdxSetTextLookup(CStr (*lookup)(const char* key));
CStr VdxLookupText(const char* key);
// "Auto" (shown) while `automatic`, else the name of the parameter's current value.
CStr VdxShownAuto(VdxRuleLongC& t, bool automatic);
// A shown format filled with one number ("%d msec").
CStr VdxShownFormat(const char* key, VdxLongC value);

// What the scan batch asks of the per-window settings. A side is > 0 for the front windows, < 0
// for the back windows and 0 for both (window 0 skipped).
// The image composition of a window's mode for the device: 2 bi-level or grey, 5 colour, else 0
// (window 0: the strongest mode of both sides).
VdxLongC VdxGetImageComposition(VdxTagBaseC& anyTag, int32_t window);
// The largest resolution over the windows of both sides, starting from window 1.
VdxLongC VdxGetMaxOverWindows(VdxTagBaseC& anyTag);
// Whether a switch is on in any window of a side: "bAutoSize", "bBackgroundErase" or
// "bDeskewByImage" (nDeskew 2).
bool VdxIsOnInAnyWindow(VdxTagBaseC& anyTag, const char* member, int32_t side);
// The contrast byte of a window: contrast 1 gives 1, 4 gives 128, 7 gives 255.
VdxLongC VdxGetDeviceContrast(VdxTagBaseC& anyTag, int32_t window);

class VdxRuleLongC : public VdxCatalogLongC {
 public:
  VdxRuleLongC(const VdxTagDesc& desc, const VdxLongRule& rule) : VdxCatalogLongC(desc), m_rule(rule) {}

  VdxLongC GetRawLong(int32_t i) override;
  void SetRawLong(VdxLongC v, int32_t i) override;
  VdxLongC WindowGetLong(int32_t w, int32_t i) override;
  void WindowSetLong(VdxLongC v, int32_t w, int32_t i) override;
  CChoicePtr GetFullChoice() override;
  void GetArray(VdxLongC* destination) override;
  void SetArray(const VdxLongC* source) override;
  void SetDefault() override;
  CRat GetRat(int32_t i) override;
  void SetRat(const tagRATVAL& v, int32_t i) override;
  CRat GetRawRat(int32_t i) override;
  void SetRawRat(const tagRATVAL& v, int32_t i) override;
  CStr GetChoiceText(int32_t i) override;
  CStr GetValueText() override;
  bool HasChoiceImages() const override { return m_rule.modeImages; }
  bool GetChoiceImageList(CStr* name, int32_t* width) override;
  int32_t GetChoiceImageIndex(VdxLongC value) override;

  // The value type's own layers, for the rules.
  VdxLongC Cell(int32_t i) { return GetCellLong(i); }
  void SetCell(VdxLongC v, int32_t i) { SetCellLong(v, i); }
  VdxLongC WindowCell(int32_t w, int32_t i) { return VdxTagLongC::WindowGetLong(w, i); }
  void SetWindowCell(VdxLongC v, int32_t w, int32_t i) { VdxTagLongC::WindowSetLong(v, w, i); }
  void GetStoredArray(VdxLongC* destination) { VdxTagLongC::GetArray(destination); }
  void SetStoredArray(const VdxLongC* source) { VdxTagLongC::SetArray(source); }
  void SetStoredDefault() { VdxCatalogLongC::SetDefault(); }
  CChoicePtr TypeChoice() { return VdxCatalogLongC::GetFullChoice(); }
  // The value text of the value type: the name of the current value's choice entry.
  CStr PlainValueText() { return VdxCatalogLongC::GetValueText(); }
  VdxTagBaseC& Of(const char* member) { return VdxSibling(*this, member); }

 private:
  const VdxLongRule& m_rule;
};

class VdxRuleRatC : public VdxCatalogRatC {
 public:
  VdxRuleRatC(const VdxTagDesc& desc, const VdxRatRule& rule) : VdxCatalogRatC(desc), m_rule(rule) {}

  CRat GetRawRat(int32_t i) override;
  void SetRawRat(const tagRATVAL& v, int32_t i) override;
  CChoicePtr GetFullChoice() override;
  // After a restore of saved values, the page and window geometry is brought back into its ranges.
  void ClampToChoice() override;
  void RestoreDone() override { ClampToChoice(); }

  CRat Cell(int32_t i) { return GetCellRat(i); }
  void SetCell(const tagRATVAL& v, int32_t i) { SetCellRat(v, i); }
  CChoicePtr TypeChoice() { return VdxCatalogRatC::GetFullChoice(); }
  VdxTagBaseC& Of(const char* member) { return VdxSibling(*this, member); }

 private:
  const VdxRatRule& m_rule;
};

class VdxRuleAsciiC : public VdxCatalogAsciiC {
 public:
  VdxRuleAsciiC(const VdxTagDesc& desc, const VdxAsciiRule& rule) : VdxCatalogAsciiC(desc), m_rule(rule) {}

  CStr GetRawAscii() override;
  void SetRawAscii(const char* text) override;
  CChoicePtr GetFullChoice() override;

  CStr Cell() { return GetCellAscii(); }
  void SetCell(const char* text) { SetCellAscii(text); }
  VdxTagBaseC& Of(const char* member) { return VdxSibling(*this, member); }

 private:
  const VdxAsciiRule& m_rule;
};
