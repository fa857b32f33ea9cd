/*
 * Turns a row of the parameter table into a tag object and, when the legal values are asked for,
 * into a choice object. Creation goes from the most specific class to the plainest: a class
 * registered by member name, then a rule found for the value type, then the plain catalogue tag.
 * The tag keeps a reference to its row and list choices keep pointers to the row's arrays, so the
 * table must outlive both.
 */
#include "catalog_tag.h"

#include <cstring>

#include "driver_link.h"
#include "imprint_text.h"
#include "setting.h"
#include "tag_rules.h"

// A kind without a case for its type ends in the any choice, as a text row marked as a range does.
// The any choice holds the tag pointer and reads through it when asked, so it must not be used
// after the tag is gone.
CChoicePtr VdxMakeChoice(const VdxChoiceDesc& desc, int32_t type, VdxTagBaseC* tag) {
  switch (type) {
    case VDX_TYPE_RAT:
      if (desc.kind == VDX_CHOICE_RANGE) {
        return VdxNewChoice<VdxChoiceRangeRatC>(desc.rMin, desc.rMax, desc.rStep, desc.rDefault);
      }
      if (desc.kind == VDX_CHOICE_LIST) {
        return VdxNewChoice<VdxChoiceListRatC>(desc.count, desc.rats, desc.rDefault);
      }
      return VdxNewChoice<VdxChoiceAnyRatC>(tag);
    case VDX_TYPE_TEXT:
      if (desc.kind == VDX_CHOICE_LIST) {
        return VdxNewChoice<VdxChoiceListAsciiC>(desc.count, desc.texts, desc.textDefault);
      }
      return VdxNewChoice<VdxChoiceAnyAsciiC>(tag);
    default:
      if (desc.kind == VDX_CHOICE_RANGE) {
        return VdxNewChoice<VdxChoiceRangeLongC>(desc.lMin, desc.lMax, desc.lStep, desc.lDefault);
      }
      if (desc.kind == VDX_CHOICE_LIST) {
        return VdxNewChoice<VdxChoiceListLongC>(desc.count, desc.longs, desc.lDefault);
      }
      return VdxNewChoice<VdxChoiceAnyLongC>(tag);
  }
}

VdxLongC VdxCatalogLongC::GetRawLong(int32_t iIndex) {
  if (Has(VDXF_CAPABILITY)) return m_capability.load();
  return VdxCatalogTagC<VdxTagLongC>::GetRawLong(iIndex);
}

CStr VdxCatalogLongC::GetChoiceText(int32_t i) {
  if (!m_texts) return VdxCatalogTagC<VdxTagLongC>::GetChoiceText(i);
  VdxLongC value = GetChoice()->GetLong(i);  // the choice is freed before the lookup
  return VdxTableText(*m_texts, value);
}

bool VdxCatalogLongC::IsEnabled() {
  // Returns before the base check, so neither the always-enabled list nor the base class's
  // conditions are consulted.
  if (Has(VDXF_CAPABILITY)) return true;
  return VdxCatalogTagC<VdxTagLongC>::IsEnabled();
}

CStr VdxCatalogAsciiC::GetRawAscii() {
  if (Has(VDXF_IDENTITY_TEXT)) {
    // The return value is built while the lock is still held, so a concurrent SetIdentityText
    // cannot swap the text halfway through.
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_identity;
  }
  return VdxCatalogTagC<VdxTagAsciiC>::GetRawAscii();
}

void VdxCatalogAsciiC::SetIdentityText(const char* text) {
  // Must be declared before the lock: locals are destroyed in reverse order, which is what puts
  // the free outside it. Null is stored as the empty text.
  CStr value(text ? text : "");
  std::lock_guard<std::mutex> lock(m_identityLock);
  std::swap(m_identity, value);  // the old text is freed after the lock is left
}

void VdxCommandTagC::ValidateAndSet(VdxLongC, int32_t) { throw int(27); }
void VdxCommandTagC::ValidateAndSetAscii(const char*) { throw int(27); }
void VdxCommandTagC::ValidateAndSetRat(const tagRATVAL&, int32_t) { throw int(27); }

namespace {

template <class C>
std::unique_ptr<VdxTagBaseC> Make(const VdxTagDesc& desc) {
  return std::unique_ptr<VdxTagBaseC>(new C(desc));
}

struct SpecialClass {
  const char* memberName;
  std::unique_ptr<VdxTagBaseC> (*make)(const VdxTagDesc&);
};

// Parameters whose class has value rules of its own.
const SpecialClass kSpecialClasses[] = {
    {"lWindow", &Make<CVdxSetting::lWindowC>},
    {"bBlockCallback", &Make<CVdxSetting::bBlockCallbackC>},
    {"strImprint", &Make<VdxImprintTextC>},
    {"bOcrEnable", &Make<VdxOcrEnableC>},
    {"vdxtagexec_VDXP_CONVEY_DOCUMENT", &Make<VdxCommandTagC>},
    {"vdxtagexec_VDXP_IMPRESETCOUNTER", &Make<VdxCommandTagC>},
    {"vdxtagexec_VDXP_ADDONRESETCOUNTER", &Make<VdxCommandTagC>},
};

}  // namespace

std::unique_ptr<VdxTagBaseC> VdxCreateTag(const VdxTagDesc& desc) {
  // A name match decides alone, without a look at desc.type; a row without a name goes straight to
  // the type switch.
  if (desc.memberName) {
    for (const SpecialClass& special : kSpecialClasses) {
      if (std::strcmp(special.memberName, desc.memberName) == 0) return special.make(desc);
    }
  }
  switch (desc.type) {
    case VDX_TYPE_LONG:
      if (const VdxLongRule* rule = VdxFindLongRule(desc.memberName)) {
        return std::unique_ptr<VdxTagBaseC>(new VdxRuleLongC(desc, *rule));
      }
      return Make<VdxCatalogLongC>(desc);
    case VDX_TYPE_RAT:
      if (const VdxRatRule* rule = VdxFindRatRule(desc.memberName)) {
        return std::unique_ptr<VdxTagBaseC>(new VdxRuleRatC(desc, *rule));
      }
      return Make<VdxCatalogRatC>(desc);
    case VDX_TYPE_TEXT:
      if (const VdxAsciiRule* rule = VdxFindAsciiRule(desc.memberName)) {
        return std::unique_ptr<VdxTagBaseC>(new VdxRuleAsciiC(desc, *rule));
      }
      return Make<VdxCatalogAsciiC>(desc);
    default: return nullptr;
  }
}
