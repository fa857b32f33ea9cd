#include "setting.h"

#include <cstring>
#include <new>

#include "param_log.h"
#include "rat_math.h"
#include "value_text.h"
#include "vdx_status.h"

CVdxSetting::CVdxSetting() { m_callbackLock.SetEnabled(true); }

CVdxSetting::CVdxSetting(const VdxTagDesc* table, size_t count) : CVdxSetting() {
  BuildFromTable(table, count);
}

CVdxSetting::~CVdxSetting() = default;

void CVdxSetting::BuildFromTable(const VdxTagDesc* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<VdxTagBaseC> tag = VdxCreateTag(table[i]);
    if (!tag) continue;
    tag->SetOwner(this);
    VdxTagBaseC* raw = tag.get();
    m_owned.push_back(std::move(tag));
    AddTag(raw);
  }
  ClearFileState();
  ResetAll();
}

void CVdxSetting::AddTag(VdxTagBaseC* tag) {
  if (!tag) return;
  m_tags.reserve(m_tags.size() + 1);  // no half-registered tag when memory runs out
  tag->Init();
  m_tags.push_back(TagInfo{tag, tag->GetId()});
  if (!m_selector && tag->GetId() == VDXP_WINDOW) m_selector = tag;
}

VdxTagBaseC* CVdxSetting::FindTag(int32_t id) const {
  if (id == 0) return nullptr;
  for (const TagInfo& info : m_tags) {
    if (info.id == id) return info.tag;
  }
  return nullptr;
}

VdxTagBaseC* CVdxSetting::FindTagByMemberName(const char* name) const {
  if (!name) return nullptr;
  for (const TagInfo& info : m_tags) {
    if (std::strcmp(info.tag->GetMemberName(), name) == 0) return info.tag;
  }
  return nullptr;
}

VdxTagBaseC* CVdxSetting::FindTagByIdName(const char* idName) const {
  if (!idName) return nullptr;
  for (const TagInfo& info : m_tags) {
    if (std::strcmp(info.tag->GetIdName(), idName) == 0) return info.tag;
  }
  return nullptr;
}

bool CVdxSetting::IsValid() { return true; }

bool CVdxSetting::IsBusy() { return false; }

void CVdxSetting::SetTagParameter(VdxTagBaseC* tag, VdxParValue value) {
  if (!tag) throw int(VDX_UNKNOWN);
  const char* name = tag->GetMemberName();
  if (!tag->CanSetNow()) {
    VdxParamLogPrintf("SetTagParameter : %s cannot set now.", name);
    throw int(VDX_DRIVERBUSY);
  }
  // Strict tags: save, set, read back; a read-back that differs restores and fails with 5. A code
  // thrown by the set itself drops the saved copy before it passes on.
  auto strictSet = [tag](auto set, auto same) {
    if (!tag->IsStrict()) {
      set();
      return;
    }
    tag->SaveValue();
    try {
      set();
    } catch (...) {
      tag->FlushValue();
      throw;
    }
    if (same()) {
      tag->FlushValue();
    } else {
      tag->RestoreValue();
      throw int(VDX_BADPARM);
    }
  };

  switch (tag->GetType()) {
    case VDX_TYPE_TEXT: {
      const char* text = reinterpret_cast<const char*>(value);
      if (!text) throw int(VDX_BADPARM);
      CStr requested(text);
      VdxParamLogPrintf("%s = %s\n", name, static_cast<const char*>(requested));
      strictSet([&] { tag->ValidateAndSetAscii(requested); },
                [&] { return std::strcmp(tag->GetValidatedAscii(), requested) == 0; });
      break;
    }
    case VDX_TYPE_RAT: {
      const tagRATVAL* rat = reinterpret_cast<const tagRATVAL*>(value);
      if (!rat) throw int(VDX_BADPARM);
      CRat requested = vdxrat::Normalized(*rat);
      VdxParamLogPrintf("%s = %f\n", name, vdxrat::ToDouble(requested));
      strictSet([&] { tag->ValidateAndSetRat(requested, 0); },
                [&] { return vdxrat::Equal(tag->GetValidatedRat(0), requested); });
      break;
    }
    case 1:
    case 3:
    case VDX_TYPE_LONG: {
      if (tag->IsArray()) {
        const VdxLongC* values = reinterpret_cast<const VdxLongC*>(value);
        VdxParamLogPrintf("%s = 0x%08llx (array)\n", name,
                          static_cast<unsigned long long>(static_cast<uintptr_t>(value)));
        if (!values) throw int(VDX_BADPARM);
        tag->SetArray(values);
        break;
      }
      VdxLongC requested = VdxLongC(value);
      if (tag->IsBoolean() && requested != 0) requested = 1;
      VdxParamLogPrintf("%s = %d\n", name, int(requested));
      strictSet([&] { tag->ValidateAndSet(requested, 0); },
                [&] { return tag->GetValidatedLong(0) == requested; });
      break;
    }
    default:
      break;
  }
}

bool CVdxSetting::SetChecked(VdxTagBaseC* tag, VdxParValue value) {
  try {
    SetTagParameter(tag, value);
    return true;
  } catch (int code) {
    VdxSetLastError(code);
  } catch (const std::bad_alloc&) {
    VdxSetLastError(VDX_NOMEM);
  }
  return false;
}

bool CVdxSetting::SetById(int32_t id, VdxParValue value) {
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) {
    VdxSetLastError(VDX_UNKNOWN);
    return false;
  }
  return SetChecked(tag, value);
}

bool CVdxSetting::SetFromString(const char* idName, const char* text) {
  VdxTagBaseC* tag = FindTagByIdName(idName);
  if (!tag) {
    VdxSetLastError(VDX_UNKNOWN);
    return false;
  }
  if (!text) text = "";
  switch (tag->GetType()) {
    case VDX_TYPE_TEXT:
      return SetChecked(tag, reinterpret_cast<VdxParValue>(text));
    case VDX_TYPE_LONG:
      if (tag->IsArray()) {  // a number is no array
        VdxSetLastError(VDX_BADPARM);
        return false;
      }
      return SetChecked(tag, VdxParValue(VdxParseLong(text)));
    case VDX_TYPE_RAT: {
      tagRATVAL rat = vdxrat::Make(1, 1);
      const char* slash = std::strchr(text, '/');
      rat.numerator = VdxParseLong(text);  // the number before the slash, or of the whole text
      if (slash) rat.denominator = VdxParseLong(slash + 1);
      return SetChecked(tag, reinterpret_cast<VdxParValue>(&rat));
    }
    default:
      return false;
  }
}

bool CVdxSetting::SetDefault(int32_t id) {
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) {
    VdxSetLastError(VDX_UNKNOWN);
    return false;
  }
  try {
    tag->SetDefaultAllWindows();
    return true;
  } catch (int code) {
    VdxSetLastError(code);
  } catch (const std::bad_alloc&) {
    VdxSetLastError(VDX_NOMEM);
  }
  return false;
}

void CVdxSetting::SetAllDefault(int32_t id) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) tag->SetDefault();
    return;
  }
  bool windowSelected = m_selector && m_selector->GetLong(0) != 0;
  for (const TagInfo& info : m_tags) {
    VdxTagBaseC* tag = info.tag;
    if (tag->IsReadOnly()) continue;
    if (windowSelected ? !tag->IsPerWindow() : tag->GetId() == VDXP_WINDOW) continue;
    tag->SetDefault();
  }
}

void CVdxSetting::SaveValue(int32_t id) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) tag->SaveValue();
    return;
  }
  for (const TagInfo& info : m_tags) info.tag->SaveValue();
}

void CVdxSetting::RestoreValue(int32_t id) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) tag->RestoreValue();
    return;
  }
  for (const TagInfo& info : m_tags) info.tag->RestoreValue();
}

void CVdxSetting::FlushValue(int32_t id) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) tag->FlushValue();
    return;
  }
  for (const TagInfo& info : m_tags) info.tag->FlushValue();
}

void CVdxSetting::RestoreDone(int32_t id) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) tag->RestoreDone();
    return;
  }
  for (const TagInfo& info : m_tags) info.tag->RestoreDone();
}

void CVdxSetting::ClearFileState() { m_iniExists = false; }

void CVdxSetting::ResetAll() {
  m_ratEffectiveMaxWidth = CRat(100);
  m_ratEffectiveMaxLength = CRat(100);
  for (const TagInfo& info : m_tags) info.tag->SetDefaultAllWindows();
}

int32_t CVdxSetting::SetInSelectedWindows(
    int32_t id, VdxParValue value, const std::function<bool(int32_t, VdxParValue)>& unknown) {
  auto setOne = [&]() -> int32_t {
    if (SetById(id, value)) return VDX_OK;
    int32_t code = VdxGetLastError();
    if (code == VDX_UNKNOWN && unknown) {
      if (unknown(id, value)) return VDX_OK;
      code = VdxGetLastError();
    }
    return code;
  };
  if (!m_selector) return setOne();

  CVdxWindowWalk walk(m_selector);
  int32_t selected = m_selector->GetLong(0);
  int32_t first = selected, last = selected;
  VdxTagBaseC* tag = FindTag(id);
  if (selected == 0 && tag && tag->IsPerWindow()) {
    CChoicePtr choice = m_selector->GetChoice();
    first = choice->GetLong(VDX_CHOICE_FIRST);
    last = choice->GetLong(VDX_CHOICE_LAST);
  }
  for (int64_t window = first; window <= last; ++window) {
    walk.Select(int32_t(window));
    int32_t code = setOne();
    if (code != VDX_OK) return code;
  }
  return VDX_OK;
}

// ---- the window selector

VdxTagBaseC* CVdxSetting::lWindowC::CountTag(std::atomic<VdxTagBaseC*>& cache, const char* name) {
  VdxTagBaseC* tag = cache.load();
  if (!tag && GetOwner()) {
    tag = GetOwner()->FindTagByMemberName(name);
    cache.store(tag);
  }
  return tag;
}

CChoicePtr CVdxSetting::lWindowC::GetFullChoice() {
  VdxLongC front = 0, back = 0;
  if (VdxTagBaseC* tag = CountTag(m_front, "lWindowCountFront")) {
    front = tag->GetFullChoice()->GetLong(VDX_CHOICE_LAST);
  }
  if (VdxTagBaseC* tag = CountTag(m_back, "lWindowCountBack")) {
    back = tag->GetFullChoice()->GetLong(VDX_CHOICE_LAST);
  }
  return VdxNewChoice<VdxChoiceRangeLongC>(-back, front, 1, 0);
}

VdxLongC CVdxSetting::lWindowC::GetRawLong(int32_t iIndex) {
  CScopedLock<CRIT_SECT> lock(m_lock);
  return VdxCatalogLongC::GetRawLong(iIndex);
}

void CVdxSetting::lWindowC::SetRawLong(VdxLongC lValue, int32_t iIndex) {
  CScopedLock<CRIT_SECT> lock(m_lock);
  VdxCatalogLongC::SetRawLong(lValue, iIndex);
}

// ---- the callback lock's switch

VdxLongC CVdxSetting::bBlockCallbackC::GetRawLong(int32_t) {
  CVdxSetting* owner = GetOwner();
  return owner && owner->GetCallbackLock().IsEnabled() ? 1 : 0;
}

void CVdxSetting::bBlockCallbackC::SetRawLong(VdxLongC lValue, int32_t) {
  if (CVdxSetting* owner = GetOwner()) owner->GetCallbackLock().SetEnabled(lValue != 0);
}
