/*
 * Answers each parameter operation either with a function from the parameter's rule row or, where
 * the row leaves that operation empty, with the catalog class underneath. The finders search the
 * rule tables by member name, and a tag then keeps a reference to its row, so rows must outlive
 * the tags built on them. Rule functions receive the tag itself and reach its stored value through
 * the cell helpers and other parameters through VdxSibling. That lookup yields a usable tag even
 * when the parameter is missing, so rules need no null checks.
 */
#include "tag_rules.h"

#include <cstring>

#include "setting.h"

namespace {

// Reads 0, 0/1 or "" and ignores writes: the stand-in for a parameter a container lacks.
class NeutralTag : public VdxTagLongC {
 public:
  const char* GetMemberName() const override { return ""; }
  VdxLongC GetRawLong(int32_t) override { return 0; }
  void SetRawLong(VdxLongC, int32_t) override {}
  VdxLongC WindowGetLong(int32_t, int32_t) override { return 0; }
  void WindowSetLong(VdxLongC, int32_t, int32_t) override {}
};

// Compares names exactly, case included; the first matching row wins.
template <class Rule>
const Rule* FindIn(const Rule* rows, size_t count, const char* member) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].member, member) == 0) return &rows[i];
  }
  return nullptr;
}

// Tables are asked in the listed order, so a name present in two of them gets the row of the
// earlier one. The result points into the table and is not a copy.
template <class Rule>
const Rule* FindInTables(const char* member, std::initializer_list<const Rule* (*)(size_t*)> tables) {
  if (!member) return nullptr;
  for (auto table : tables) {
    size_t count = 0;
    const Rule* rows = table(&count);
    if (const Rule* rule = FindIn(rows, count, member)) return rule;
  }
  return nullptr;
}

}  // namespace

const VdxLongRule* VdxFindLongRule(const char* member) {
  return FindInTables<VdxLongRule>(member, {&VdxValueLongRules, &VdxGeometryLongRules, &VdxGammaLongRules, &VdxTextLongRules,
                                             &VdxImprintLongRules, &VdxDriverLongRules});
}

const VdxRatRule* VdxFindRatRule(const char* member) {
  return FindInTables<VdxRatRule>(member, {&VdxValueRatRules, &VdxGeometryRatRules, &VdxGammaRatRules});
}

const VdxAsciiRule* VdxFindAsciiRule(const char* member) {
  return FindInTables<VdxAsciiRule>(member, {&VdxValueAsciiRules, &VdxGeometryAsciiRules, &VdxImprintAsciiRules,
                                              &VdxDriverAsciiRules});
}

// The one static neutral tag is shared by all callers, which works because it stores nothing.
VdxTagBaseC& VdxSibling(VdxTagBaseC& tag, const char* member) {
  static NeutralTag neutral;
  CVdxSetting* owner = tag.GetOwner();
  VdxTagBaseC* sibling = owner ? owner->FindTagByMemberName(member) : nullptr;
  return sibling ? *sibling : neutral;
}

bool VdxIsTextMode(VdxLongC mode) { return mode == 16 || mode == 11 || mode == 14 || mode == 15; }

// With 2 front windows, 1 back window and side 0, the loop visits -1, 1 and 2. If their modes are
// 16, 3 and 4, the ranks are 4, 5 and 6, and the result is mode 4. The order of kRanking is the
// strength, not the mode number.
VdxLongC VdxMaxMode(VdxTagBaseC& anyTag, int32_t side) {
  static const VdxLongC kRanking[] = {1, 2, 11, 15, 16, 3, 4, 8};
  VdxTagBaseC& mode = VdxSibling(anyTag, "lMode");
  int32_t front = side >= 0 ? VdxSibling(anyTag, "lWindowCountFront").GetLong(0) : 0;
  int32_t back = side <= 0 ? VdxSibling(anyTag, "lWindowCountBack").GetLong(0) : 0;
  int best = 0;  // position in the ranking
  for (int32_t w = -back; w <= front; ++w) {
    if (w == 0) continue;
    VdxLongC m = mode.WindowGetLong(w, 0);
    // The bound must stay equal to the number of entries in kRanking. A mode not found there
    // leaves best as it was.
    for (int rank = 0; rank < 8; ++rank) {
      if (kRanking[rank] == m && rank > best) best = rank;
    }
  }
  return kRanking[best];
}

// ---- integers

VdxLongC VdxRuleLongC::GetRawLong(int32_t i) {
  // A get function must read the stored value with Cell(); calling GetRawLong on the same tag
  // would come straight back here and recurse.
  return m_rule.get ? m_rule.get(*this, i) : VdxCatalogLongC::GetRawLong(i);
}

// A set function replaces the store completely: the tag's own cell changes only if the function
// calls SetCell.
void VdxRuleLongC::SetRawLong(VdxLongC v, int32_t i) {
  if (m_rule.set) m_rule.set(*this, v, i);
  else VdxCatalogLongC::SetRawLong(v, i);
}

// Window access is a separate pair of row entries. A row with only Get and Set does not affect
// reads and writes that name a window.
VdxLongC VdxRuleLongC::WindowGetLong(int32_t w, int32_t i) {
  return m_rule.windowGet ? m_rule.windowGet(*this, w, i) : VdxCatalogLongC::WindowGetLong(w, i);
}

void VdxRuleLongC::WindowSetLong(VdxLongC v, int32_t w, int32_t i) {
  if (m_rule.windowSet) m_rule.windowSet(*this, v, w, i);
  else VdxCatalogLongC::WindowSetLong(v, w, i);
}

CChoicePtr VdxRuleLongC::GetFullChoice() {
  return m_rule.choice ? m_rule.choice(*this) : VdxCatalogLongC::GetFullChoice();
}

// Null is turned away before the row is consulted, so a getArray function can rely on a valid
// destination.
void VdxRuleLongC::GetArray(VdxLongC* destination) {
  if (!destination) return;
  if (m_rule.getArray) m_rule.getArray(*this, destination);
  else VdxCatalogLongC::GetArray(destination);
}

void VdxRuleLongC::SetArray(const VdxLongC* source) {
  if (!source) return;
  if (m_rule.setArray) m_rule.setArray(*this, source);
  else VdxCatalogLongC::SetArray(source);
}

// The flag is tested first, so it also blocks a setDefault function of the row.
void VdxRuleLongC::SetDefault() {
  if (Has(VDXF_NO_DEFAULT)) return;
  if (m_rule.setDefault) m_rule.setDefault(*this);
  else VdxCatalogLongC::SetDefault();
}

CRat VdxRuleLongC::GetRat(int32_t i) {
  return m_rule.getRat ? m_rule.getRat(*this, i) : VdxCatalogLongC::GetRat(i);
}

void VdxRuleLongC::SetRat(const tagRATVAL& v, int32_t i) {
  if (m_rule.setRat) m_rule.setRat(*this, v, i);
  else VdxCatalogLongC::SetRat(v, i);
}

CRat VdxRuleLongC::GetRawRat(int32_t i) {
  return m_rule.getRat ? m_rule.getRat(*this, i) : VdxCatalogLongC::GetRawRat(i);
}

void VdxRuleLongC::SetRawRat(const tagRATVAL& v, int32_t i) {
  if (m_rule.setRat) m_rule.setRat(*this, v, i);
  else VdxCatalogLongC::SetRawRat(v, i);
}

// The row's function expects a choice value, not a position, so entry i is first looked up in the
// current choice.
CStr VdxRuleLongC::GetChoiceText(int32_t i) {
  if (!m_rule.choiceText) return VdxCatalogLongC::GetChoiceText(i);
  return m_rule.choiceText(*this, GetChoice()->GetLong(i));
}

CStr VdxRuleLongC::GetValueText() {
  return m_rule.valueText ? m_rule.valueText(*this) : VdxCatalogLongC::GetValueText();
}

bool VdxRuleLongC::GetChoiceImageList(CStr* name, int32_t* width) {
  if (!m_rule.modeImages) return VdxCatalogLongC::GetChoiceImageList(name, width);
  if (name) *name = CStr("MODE");
  if (width) *width = 12;
  return true;
}

// Modes 1, 2, 4 and 8 have pictures 0 to 3; any other value, such as 3 or 16, shares picture 4.
int32_t VdxRuleLongC::GetChoiceImageIndex(VdxLongC value) {
  if (!m_rule.modeImages) return VdxCatalogLongC::GetChoiceImageIndex(value);
  switch (value) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 4;
  }
}

// ---- rationals

CRat VdxRuleRatC::GetRawRat(int32_t i) {
  return m_rule.get ? m_rule.get(*this, i) : VdxCatalogRatC::GetRawRat(i);
}

void VdxRuleRatC::SetRawRat(const tagRATVAL& v, int32_t i) {
  if (m_rule.set) m_rule.set(*this, v, i);
  else VdxCatalogRatC::SetRawRat(v, i);
}

CChoicePtr VdxRuleRatC::GetFullChoice() {
  return m_rule.choice ? m_rule.choice(*this) : VdxCatalogRatC::GetFullChoice();
}

// RestoreDone calls this, so a row's clamp function also runs after saved values are restored.
void VdxRuleRatC::ClampToChoice() {
  if (m_rule.clamp) m_rule.clamp(*this);
  else VdxCatalogRatC::ClampToChoice();
}

// ---- texts

CStr VdxRuleAsciiC::GetRawAscii() {
  return m_rule.get ? m_rule.get(*this) : VdxCatalogAsciiC::GetRawAscii();
}

// Null is dropped only when the row has a set function; otherwise it is passed on to the catalog
// class.
void VdxRuleAsciiC::SetRawAscii(const char* text) {
  if (!m_rule.set) VdxCatalogAsciiC::SetRawAscii(text);
  else if (text) m_rule.set(*this, text);  // no text: nothing to set
}

CChoicePtr VdxRuleAsciiC::GetFullChoice() {
  return m_rule.choice ? m_rule.choice(*this) : VdxCatalogAsciiC::GetFullChoice();
}
