/*
 * Keeps the driver's scan parameters as a list of tag objects built from a descriptor table, and
 * gives typed, checked and whole-set access to them. A tag is found by numeric id, member name or
 * id name. Checked sets funnel through SetTagParameter, which refuses by throwing an int code;
 * SetChecked turns that into the last error and a false return. Each tag saves and restores its
 * own values, so whole-setting operations are loops over the list. One tag, the window selector,
 * decides which window the per-window tags work on, and its lock guards walks over the windows.
 */
#include "setting.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "geometry.h"
#include "ini_file.h"
#include "ini_text.h"
#include "param_catalog.h"
#include "param_log.h"
#include "rat_math.h"
#include "tag_rules.h"
#include "value_text.h"
#include "vdx_status.h"

// The other constructors delegate here directly or through one another, so the callback lock is
// switched on before the first tag is built.
CVdxSetting::CVdxSetting(NoTags) { m_callbackLock.SetEnabled(true); }

CVdxSetting::CVdxSetting() : CVdxSetting(NoTags()) {
  size_t count = 0;
  const VdxTagDesc* table = VdxParameterCatalog(&count);
  BuildFromTable(table, count);
}

// The full catalog is built with its defaults first, because CopyFrom fills tags that already
// exist. A null source therefore gives a plain default setting.
CVdxSetting::CVdxSetting(const CVdxSetting* source) : CVdxSetting() {
  if (source) CopyFrom(source);
}

CVdxSetting::CVdxSetting(const VdxTagDesc* table, size_t count) : CVdxSetting(NoTags()) {
  BuildFromTable(table, count);
}

CVdxSetting::~CVdxSetting() = default;

void CVdxSetting::BuildFromTable(const VdxTagDesc* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<VdxTagBaseC> tag = VdxCreateTag(table[i]);
    // A descriptor that yields no tag is skipped, so the list can be shorter than the table and
    // positions in two settings can differ.
    if (!tag) continue;
    // The owner is set before AddTag calls Init, so the tag can reach its setting from then on.
    tag->SetOwner(this);
    VdxTagBaseC* raw = tag.get();
    // Ownership moves before registration: if AddTag throws, the tag is still freed. The raw
    // pointer is taken first because the move empties the unique_ptr.
    m_owned.push_back(std::move(tag));
    AddTag(raw);
  }
  ClearFileState();
  // Defaults wait until the whole table is registered, so a default that looks up another tag
  // finds it whatever the table order.
  ResetAll();
}

void CVdxSetting::AddTag(VdxTagBaseC* tag) {
  if (!tag) return;
  // The steps that allocate run before the tag is listed: the vector grows here and the map gets a
  // null placeholder, so the push_back after Init needs no new memory. A placeholder left behind
  // by a throwing Init reads as not found. The map key is a view of the tag's own name, whose
  // characters must outlive the map.
  m_tags.reserve(m_tags.size() + 1);  // no half-registered tag when memory runs out
  const char* name = tag->GetMemberName();
  if (name) m_byMemberName.emplace(std::string_view(name), nullptr);
  tag->Init();
  m_tags.push_back(TagInfo{tag, tag->GetId()});
  if (name) {
    // The first tag with a given member name keeps it; a later one with the same name is reached
    // by id or position.
    VdxTagBaseC*& entry = m_byMemberName[std::string_view(name)];
    if (!entry) entry = tag;
  }
  if (!m_selector && tag->GetId() == VDXP_WINDOW) m_selector = tag;
}

VdxTagBaseC* CVdxSetting::FindTag(int32_t id) const {
  // Id 0 is reserved: other calls use it for "all parameters" or for the parameter list itself.
  // When two tags share an id, the one added first is found.
  if (id == 0) return nullptr;
  for (const TagInfo& info : m_tags) {
    if (info.id == id) return info.tag;
  }
  return nullptr;
}

VdxTagBaseC* CVdxSetting::FindTagByMemberName(const char* name) const {
  if (!name) return nullptr;
  auto it = m_byMemberName.find(std::string_view(name));
  return it == m_byMemberName.end() ? nullptr : it->second;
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

// The meaning of value depends on the tag's type: a pointer to zero-ended text, a pointer to a
// tagRATVAL, a pointer to an array of longs, or the number itself. The caller must have matched
// the two beforehand, since nothing here can tell a number from a pointer.
void CVdxSetting::SetTagParameter(VdxTagBaseC* tag, VdxParValue value) {
  if (!tag) throw int(VDX_UNKNOWN);
  const char* name = tag->GetMemberName();
  if (!tag->CanSetNow()) {
    VdxParamLogPrintf("SetTagParameter : %s cannot set now.", name);
    throw int(VDX_DRIVERBUSY);
  }
  // Strict tags: save, set, read back; a read-back that differs restores and fails with 5. A set
  // changes other parameters too (a page length moves the windows), so every parameter is saved
  // and, on a refusal, every one restored: a refused set changes nothing. A code thrown by the set
  // itself drops the saved copies before it passes on.
  auto strictSet = [this, tag](auto set, auto same) {
    if (!tag->IsStrict()) {
      set();
      return;
    }
    // Id 0 saves every tag. Each way out below ends this save exactly once, with a flush or a
    // restore, so the tags' stacks stay level.
    SaveValue(0);
    try {
      set();
    } catch (...) {
      FlushValue(0);
      throw;
    }
    if (same()) {
      FlushValue(0);
    } else {
      RestoreValue(0);
      // This throw stands outside the try block, so the handler above does not flush again after
      // the restore.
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
        // Arrays skip the strict save and read-back. The pointer must lead to as many longs as the
        // tag's array length, which FitsBuffer checks for buffer values.
        tag->SetArray(values);
        break;
      }
      VdxLongC requested = VdxLongC(value);
      // Any nonzero value for a boolean becomes 1 before the set and the comparison. A request of
      // 5 is stored and read back as 1; left at 5, a strict tag that stores 1 would be refused.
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

namespace {

bool IsIntegerTag(VdxTagBaseC& tag) {
  int32_t type = tag.GetType();
  return type != VDX_TYPE_TEXT && type != VDX_TYPE_RAT;
}

// The Fits functions share one signature so that CanTakeValue can take any of them as a pointer;
// those that judge by the tag alone ignore the value.
bool FitsRat(VdxTagBaseC& tag, const CVdxVal&) { return tag.GetType() == VDX_TYPE_RAT; }

bool FitsLong(VdxTagBaseC& tag, const CVdxVal&) { return IsIntegerTag(tag) && !tag.IsArray(); }

bool FitsStr(VdxTagBaseC& tag, const CVdxVal&) { return tag.GetType() == VDX_TYPE_TEXT; }

// The bytes must hold what the set reads from them.
bool FitsBuffer(VdxTagBaseC& tag, const CVdxVal& value) {
  // The cast holds because FitsBuffer is passed along with a CVdxValBuffer and no other kind of
  // value.
  const CVdxValBuffer& buffer = static_cast<const CVdxValBuffer&>(value);
  uint64_t size = buffer.GetSize();
  if (!buffer.GetData()) return false;
  switch (tag.GetType()) {
    case VDX_TYPE_RAT:
      return size >= sizeof(tagRATVAL);
    case VDX_TYPE_TEXT:
      // The set reads text up to its terminator, so a zero must lie within the stated size: "abc"
      // in 3 bytes is refused, in 4 bytes with its zero it passes.
      return std::memchr(buffer.GetData(), 0, size_t(size)) != nullptr;
    default:
      // A single long is refused here and has its own CVdxValLong overload. The product is taken
      // in 64 bits so that a large array length cannot wrap to a small size.
      return tag.IsArray() && size >= uint64_t(tag.GetArrayLength()) * sizeof(VdxLongC);
  }
}

}  // namespace

// Checks that the kind of value suits the tag before SetTagParameter reinterprets it. Without
// this, a plain number sent to a text tag would be read as an address.
bool CVdxSetting::CanTakeValue(const CVdxVal* value, bool (*fits)(VdxTagBaseC&, const CVdxVal&)) {
  if (!value) {
    VdxSetLastError(VDX_BADPARM);
    return false;
  }
  VdxTagBaseC* tag = FindTag(value->GetId());
  if (!tag) {
    VdxSetLastError(VDX_UNKNOWN);
    return false;
  }
  if (!fits(*tag, *value)) {
    VdxSetLastError(VDX_BADPARM);
    return false;
  }
  return true;
}

bool CVdxSetting::SetValue(const CVdxValRat* value) {
  if (!CanTakeValue(value, &FitsRat)) return false;
  // A local copy is enough: the set finishes before this function returns, so the address stays
  // valid as long as it is used.
  tagRATVAL rat = value->GetValue();
  return SetById(value->GetId(), reinterpret_cast<VdxParValue>(&rat));
}

bool CVdxSetting::SetValue(const CVdxValBuffer* value) {
  if (!CanTakeValue(value, &FitsBuffer)) return false;
  return SetById(value->GetId(), reinterpret_cast<VdxParValue>(value->GetData()));
}

bool CVdxSetting::SetValue(const CVdxValLong* value) {
  if (!CanTakeValue(value, &FitsLong)) return false;
  return SetById(value->GetId(), VdxParValue(value->GetValue()));
}

bool CVdxSetting::SetValue(const CVdxValStr* value) {
  if (!CanTakeValue(value, &FitsStr)) return false;
  return SetById(value->GetId(), reinterpret_cast<VdxParValue>(static_cast<const char*>(value->GetText())));
}

// Image and rectangle values are refused without touching the last error.
bool CVdxSetting::SetValue(const CVdxValImage*) { return false; }

bool CVdxSetting::SetValue(const CVdxValRect*) { return false; }

// The border between the throwing code and callers that expect a bool. Int codes and memory
// exhaustion become the last error; other exceptions pass through.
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
      // The denominator starts at 1, so "5" becomes 5/1 while "3/2" becomes 3 over 2.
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
    // Resets the parameter in every window whatever the selection, unlike SetAllDefault with an
    // id, which calls the plain SetDefault.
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
  // With a window selected, the per-window parameters of that window; with window 0 (both sides),
  // every parameter in every window, the selection itself kept.
  bool windowSelected = m_selector && m_selector->GetLong(0) != 0;
  for (const TagInfo& info : m_tags) {
    VdxTagBaseC* tag = info.tag;
    // Read-only parameters are passed over in the sweep, though not when one is named by id above
    // or when ResetAll runs.
    if (tag->IsReadOnly()) continue;
    if (windowSelected) {
      if (tag->IsPerWindow()) tag->SetDefault();
    } else if (tag->GetId() != VDXP_WINDOW) {
      tag->SetDefaultAllWindows();
    }
  }
}

// Runs a stack operation on the tag with this id, or on every tag for id 0.
void CVdxSetting::ForIdOrAll(int32_t id, void (VdxTagBaseC::*op)()) {
  if (id != 0) {
    if (VdxTagBaseC* tag = FindTag(id)) (tag->*op)();
    return;
  }
  for (const TagInfo& info : m_tags) (info.tag->*op)();
}

void CVdxSetting::SaveValue(int32_t id) { ForIdOrAll(id, &VdxTagBaseC::SaveValue); }
void CVdxSetting::RestoreValue(int32_t id) { ForIdOrAll(id, &VdxTagBaseC::RestoreValue); }
void CVdxSetting::FlushValue(int32_t id) { ForIdOrAll(id, &VdxTagBaseC::FlushValue); }
void CVdxSetting::RestoreDone(int32_t id) { ForIdOrAll(id, &VdxTagBaseC::RestoreDone); }

// Runs a stack operation on each tag of a caller's array (null entries skipped).
void CVdxSetting::ForEach(VdxTagBaseC* const* tags, int32_t count, void (VdxTagBaseC::*op)()) {
  // The null test sits in the loop condition, so a null array, like a zero or negative count, does
  // nothing.
  for (int32_t i = 0; tags && i < count; ++i) {
    if (tags[i]) (tags[i]->*op)();
  }
}

void CVdxSetting::SaveValueAll(VdxTagBaseC* const* tags, int32_t count) { ForEach(tags, count, &VdxTagBaseC::SaveValue); }
void CVdxSetting::RestoreValueAll(VdxTagBaseC* const* tags, int32_t count) {
  ForEach(tags, count, &VdxTagBaseC::RestoreValue);
}
void CVdxSetting::FlushValueAll(VdxTagBaseC* const* tags, int32_t count) { ForEach(tags, count, &VdxTagBaseC::FlushValue); }
void CVdxSetting::RestoreDoneAll(VdxTagBaseC* const* tags, int32_t count) {
  ForEach(tags, count, &VdxTagBaseC::RestoreDone);
}

void CVdxSetting::ClearFileState() { m_iniExists = false; }

void CVdxSetting::ResetAll() {
  m_pageLimit = 0;
  // Both effective maxima stay at 100 until ApplyDeviceLimits supplies device values. They are set
  // before the tags' defaults, the same order as there.
  m_ratEffectiveMaxWidth = CRat(100);
  m_ratEffectiveMaxLength = CRat(100);
  for (const TagInfo& info : m_tags) info.tag->SetDefaultAllWindows();
}

// Takes the window size in device pixels with the basic resolutions and turns it into lengths:
// 10200 pixels at a basic resolution of 1200 give a width of 8.5.
void CVdxSetting::ApplyDeviceLimits(int32_t windowWidth, int32_t windowLength, uint16_t basicX,
                                    uint16_t basicY) {
  m_deviceWindowWidth = windowWidth;
  m_deviceWindowLength = windowLength;
  m_basicX = basicX;
  m_basicY = basicY;
  // With a zero resolution there is nothing to divide by, so the earlier maxima stay while the
  // steps after this block still run.
  if (basicX != 0 && basicY != 0) {
    CRat width = vdxrat::Normalized(windowWidth, basicX);
    CRat length = vdxrat::Normalized(windowLength, basicY);
    m_ratDeviceMaxWidth = width;
    m_ratDeviceMaxLength = length;
    VdxTagBaseC* rotation = FindTagByMemberName("nFeederRotation");
    // A quarter turn swaps the sides: 8.5 by 14 becomes 14 by 8.5 for rotation 1 or 3. Without a
    // rotation tag 0 is assumed, and a value outside 0 to 3 leaves the effective maxima alone.
    switch (rotation ? rotation->GetLong(0) : 0) {
      case 0:
      case 2:
        m_ratEffectiveMaxWidth = width;
        m_ratEffectiveMaxLength = length;
        break;
      case 1:
      case 3:
        m_ratEffectiveMaxWidth = length;
        m_ratEffectiveMaxLength = width;
        break;
      default:
        break;
    }
  }
  // The tags are reset after the members above are written, and the page size last, so a default
  // worked out from the limits sees the new ones.
  for (const char* name : {"ratMaxWidth", "ratMaxLength"}) {
    if (VdxTagBaseC* tag = FindTagByMemberName(name)) tag->SetDefaultAllWindows();
  }
  VdxUpdateScannerMaximum(*this);
  if (VdxTagBaseC* pageSize = FindTagByMemberName("strPageSize")) pageSize->SetDefaultAllWindows();
}

// Returns VDX_OK or the code of the first failure; windows set before that failure keep their new
// value. A target tag, when given, is set instead of the one found by id. The unknown callback
// gets its turn when the set fails with VDX_UNKNOWN, and its own last error then counts.
int32_t CVdxSetting::SetInSelectedWindows(
    int32_t id, VdxParValue value, const std::function<bool(int32_t, VdxParValue)>& unknown,
    VdxTagBaseC* target) {
  auto setOne = [&]() -> int32_t {
    if (target ? SetChecked(target, value) : SetById(id, value)) return VDX_OK;
    int32_t code = VdxGetLastError();
    if (code == VDX_UNKNOWN && unknown) {
      if (unknown(id, value)) return VDX_OK;
      code = VdxGetLastError();
    }
    return code;
  };
  if (!m_selector) return setOne();

  // The walk starts before the selection is read, because a walk holds the selector's lock and so
  // keeps another walk from moving the selection in between.
  CVdxWindowWalk walk(m_selector);
  int32_t selected = m_selector->GetLong(0);
  int32_t first = selected, last = selected;
  VdxTagBaseC* tag = target ? target : FindTag(id);
  // Window 0 stands for both sides: with a selector choice of -2 to 1, a per-window tag is set in
  // -2, -1, 0 and 1. Other tags, or a selected window, need one pass.
  if (selected == 0 && tag && tag->IsPerWindow()) {
    CChoicePtr choice = m_selector->GetChoice();
    first = choice->GetLong(VDX_CHOICE_FIRST);
    last = choice->GetLong(VDX_CHOICE_LAST);
  }
  // The counter is 64 bits wide so that it can pass a last window equal to the largest 32-bit
  // number and end the loop.
  for (int64_t window = first; window <= last; ++window) {
    walk.Select(int32_t(window));
    int32_t code = setOne();
    if (code != VDX_OK) return code;
  }
  return VDX_OK;
}

// ---- INI file

bool CVdxSetting::IniFileExists(bool refresh) {
  // Without a refresh the answer is the remembered one, which is false until a refresh has found
  // the file.
  if (refresh) {
    const char* name = GetIniFileName(nullptr, 0);
    m_iniExists = name && VdxFileExists(name);
  }
  return m_iniExists;
}

// The name is worked out from the module path on first use and kept; the lock stops two threads
// from filling it at once. The returned pointer leads into this setting's own string, not into the
// buffer, so it must not outlive the setting.
const char* CVdxSetting::GetIniFileName(char* buffer, int32_t size) {
  CScopedLock<CRIT_SECT> lock(m_iniNameLock);
  if (m_iniFileName.IsEmpty()) {
    CStr module = VdxGetDriverModulePath();
    if (module.IsEmpty()) return nullptr;
    m_iniFileName = VdxIniNameFromModulePath(module);
  }
  if (buffer) {
    // The terminator needs a place too: a name of 10 characters needs a size of 11. A smaller
    // buffer is left untouched and null is returned.
    if (size <= m_iniFileName.GetLength()) return nullptr;
    std::memcpy(buffer, static_cast<const char*>(m_iniFileName), size_t(m_iniFileName.GetLength()) + 1);
  }
  return m_iniFileName;
}

bool CVdxSetting::SaveAllToIni(const char* section, const char* file) {
  bool ok = true;
  for (const TagInfo& info : m_tags) {
    // The save stands left of && so that it runs even after an earlier failure; the other way
    // round, the first failure would stop all later parameters from being written.
    if (info.tag->IsPersistent()) ok = info.tag->SaveToIni(section, file) && ok;
  }
  return ok;
}

void CVdxSetting::LoadAllFromIni(const char* section, const char* file) {
  for (const TagInfo& info : m_tags) {
    // A file never chooses what code runs: an address in it is skipped.
    if (VdxIsAddressParameter(info.tag->GetMemberName())) {
      CStr text;
      // The file is read here just to decide on the log message, so the read is spared when
      // logging is off.
      if (VdxParamLogEnabled() && CVdxIniFile(file).Read(section, info.tag->GetMemberName(), &text))
        VdxParamLogPrintf("%s: an address in a settings file is skipped\n", info.tag->GetMemberName());
      continue;
    }
    if (info.tag->IsPersistent()) info.tag->LoadFromIni(section, file);
  }
}

// ---- whole copy

void CVdxSetting::CopyFrom(const CVdxSetting* source) {
  // Both settings need a window selector. A setting built from a table without one is neither
  // copied from nor copied into.
  if (!source || source == this || !source->m_selector || !m_selector) return;
  // Tags are paired with themselves: by position when the two lists agree there, else by member
  // name (never by id, which two tags may share). The source's walks over windows hold its
  // selector's lock; holding it here copies no window in the middle of one. Its selection is only
  // read, cell by cell, never stepped. This setting's selector is set after the source's lock is
  // left, so two settings copied into each other at once cannot block each other.
  int32_t selected = 0;
  {
    // The destructor releases the lock even if copying a cell throws. A selector without a lock is
    // accepted.
    struct Held {
      CRIT_SECT* lock;
      explicit Held(CRIT_SECT* l) : lock(l) { if (lock) lock->Lock(); }
      ~Held() { if (lock) lock->Unlock(); }
    } walks(source->m_selector->GetTagLock());
    const std::vector<TagInfo>& theirs = source->m_tags;
    for (size_t i = 0; i < m_tags.size(); ++i) {
      VdxTagBaseC* mine = m_tags[i].tag;
      const char* name = mine->GetMemberName();
      VdxTagBaseC* other =
          (i < theirs.size() && std::strcmp(theirs[i].tag->GetMemberName(), name) == 0)
              ? theirs[i].tag
              : source->FindTagByMemberName(name);
      // A parameter the source lacks keeps its present value. The selector is left out here
      // because its value is set at the end.
      if (!other || other->GetId() == VDXP_WINDOW) continue;
      mine->CopyCellsFrom(*other);
    }
    // Read while the lock is still held, since a walk in the source moves the selection from
    // window to window and would otherwise give a passing value.
    selected = source->m_selector->GetRawLong(0);
  }
  m_selector->SetLong(selected, 0);
}

// ---- reads of the exported calls

namespace {

bool Fail(int code) {
  VdxSetLastError(code);
  return false;
}

void WriteRat(void* buffer, const CRat& value) {
  // The denominator goes first: 3/2 is written as 2, then 3. The caller's buffer needs 8 bytes,
  // the length GetChoiceLen reports, and memcpy lets it have any alignment.
  int32_t words[2] = {value.denominator, value.numerator};
  std::memcpy(buffer, words, sizeof words);
}

void WriteLong(void* buffer, VdxLongC value) { std::memcpy(buffer, &value, sizeof value); }

void WriteText(void* buffer, const CStr& text) {
  // The terminator is copied as well, so the buffer must hold the text's length plus one.
  std::memcpy(buffer, static_cast<const char*>(text), size_t(text.GetLength()) + 1);
}

}  // namespace

int32_t CVdxSetting::PublicIdCount() const {
  int32_t count = 0;
  // Ids 1 to 999 make up the public list; tags with other ids work but are not listed. PublicIdAt
  // must use the same range, or counts and indexes would disagree.
  for (const TagInfo& info : m_tags) count += (info.id >= 1 && info.id <= 999) ? 1 : 0;
  return count;
}

int32_t CVdxSetting::PublicIdAt(int32_t index) const {
  if (index < 0) return 0;
  for (const TagInfo& info : m_tags) {
    // The index drops just for public ids, as && skips the last test for others. With ids 1200, 5,
    // 7 and index 1, 1200 is passed over, 5 takes the index to 0, and 7 is returned.
    if (info.id >= 1 && info.id <= 999 && index-- == 0) return info.id;
  }
  return 0;
}

bool CVdxSetting::Get(int32_t id, void* buffer) {
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) return Fail(VDX_UNKNOWN);
  if (!buffer) return Fail(VDX_BADPARM);
  try {
    switch (tag->GetType()) {
      case VDX_TYPE_TEXT: WriteText(buffer, tag->GetAscii()); break;
      case VDX_TYPE_RAT: WriteRat(buffer, tag->GetRat(0)); break;
      default:
        // An array tag writes all its elements, so the buffer must be sized for the whole array,
        // not for one long.
        if (tag->IsArray()) tag->GetArray(static_cast<VdxLongC*>(buffer));
        else WriteLong(buffer, tag->GetLong(0));
        break;
    }
  } catch (int code) {
    return Fail(code);
  } catch (const std::bad_alloc&) {
    return Fail(VDX_NOMEM);
  }
  return true;
}

bool CVdxSetting::GetDefault(int32_t id, void* buffer) {
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) return Fail(VDX_UNKNOWN);
  if (!buffer) return Fail(VDX_BADPARM);
  try {
    switch (tag->GetType()) {
      // The limit is fixed at 1024, so the caller's buffer must have that much room for a text
      // default.
      case VDX_TYPE_TEXT: tag->GetDefaultAscii(1024, static_cast<char*>(buffer)); break;
      case VDX_TYPE_RAT: WriteRat(buffer, tag->GetDefaultRat()); break;
      default: WriteLong(buffer, tag->GetDefaultLong()); break;
    }
  } catch (int code) {
    return Fail(code);
  } catch (const std::bad_alloc&) {
    return Fail(VDX_NOMEM);
  }
  return true;
}

// Shared frame of the three queries below. Id 0 asks about the parameter list itself and gets
// forList; any other id must exist and gets what the passed function reads from its tag.
template <typename Of>
bool CVdxSetting::QueryTag(int32_t id, int32_t* out, int32_t forList, Of of) const {
  VdxTagBaseC* tag = id == 0 ? nullptr : FindTag(id);
  if (id != 0 && !tag) return Fail(VDX_UNKNOWN);
  if (!out) return Fail(VDX_BADPARM);
  if (id == 0) {
    *out = forList;
    return true;
  }
  *out = of(*tag);
  return true;
}

bool CVdxSetting::GetType(int32_t id, int32_t* type) {
  return QueryTag(id, type, VDX_TYPE_LONG, [](VdxTagBaseC& tag) { return tag.GetType(); });
}

bool CVdxSetting::GetChoiceFlags(int32_t id, int32_t* kind) {
  return QueryTag(id, kind, VDX_CHOICE_LIST, [](VdxTagBaseC& tag) { return tag.GetChoice()->GetKind(); });
}

bool CVdxSetting::GetChoiceCount(int32_t id, int32_t* count) {
  return QueryTag(id, count, PublicIdCount(), [](VdxTagBaseC& tag) { return tag.GetChoice()->GetCount(); });
}

bool CVdxSetting::GetChoice(int32_t id, int32_t index, void* buffer) {
  if (id != 0 && !FindTag(id)) return Fail(VDX_UNKNOWN);
  if (!buffer) return Fail(VDX_BADPARM);
  if (id == 0) {
    // For id 0 the choices are the public ids in list order. PublicIdAt returns 0, which is no
    // public id, when the index is out of range.
    int32_t entry = PublicIdAt(index);
    if (entry == 0) return Fail(VDX_BADPARM);
    WriteLong(buffer, entry);
    return true;
  }
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) return Fail(VDX_UNKNOWN);
  CChoicePtr choice = tag->GetChoice();
  switch (tag->GetType()) {
    case VDX_TYPE_TEXT: WriteText(buffer, choice->GetAscii(index)); break;
    case VDX_TYPE_RAT: WriteRat(buffer, choice->GetRat(index)); break;
    default: WriteLong(buffer, choice->GetLong(index)); break;
  }
  return true;
}

bool CVdxSetting::GetChoiceLen(int32_t id, int32_t index, int32_t* length) {
  if (id != 0 && !FindTag(id)) return Fail(VDX_UNKNOWN);
  if (!length) return Fail(VDX_BADPARM);
  if (id == 0) {
    *length = 4;
    return true;
  }
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) return Fail(VDX_UNKNOWN);
  switch (tag->GetType()) {
    case VDX_TYPE_TEXT: *length = tag->GetChoice()->GetAsciiLength(index); break;
    case VDX_TYPE_RAT: *length = 8; break;
    default: *length = 4; break;
  }
  return true;
}

// ---- typed access by id

VdxTagBaseC* CVdxSetting::FindTagOfType(int32_t id, int32_t type) const {
  // Throws for an unknown id as well as for a wrong type and so never returns null, which lets the
  // typed getters and setters chain straight onto the result.
  VdxTagBaseC* tag = FindTag(id);
  if (!tag) throw int(VDX_BADPARM);
  int32_t actual = tag->GetType();
  // Types 1 and 3 count as long, as they do in SetTagParameter.
  if (actual == 1 || actual == 3) actual = VDX_TYPE_LONG;
  if (actual != type) throw int(VDX_BADPARM);
  return tag;
}

void CVdxSetting::GetAscii(int32_t id, int32_t maxLength, char* buffer) {
  VdxTagBaseC* tag = FindTagOfType(id, VDX_TYPE_TEXT);
  if (!buffer || maxLength <= 0) return;
  CStr text = tag->GetAscii();
  size_t n = size_t(text.GetLength());
  // maxLength includes the terminator: with 5, "Letter" is cut to "Lett" plus the zero.
  if (n > size_t(maxLength - 1)) n = size_t(maxLength - 1);
  std::memcpy(buffer, static_cast<const char*>(text), n);
  buffer[n] = 0;
}

VdxLongC CVdxSetting::GetLong(int32_t id) { return FindTagOfType(id, VDX_TYPE_LONG)->GetLong(0); }

CRat CVdxSetting::GetRat(int32_t id) { return FindTagOfType(id, VDX_TYPE_RAT)->GetRat(0); }

// This and the two setters below go straight to the tag: no CanSetNow test and no strict
// read-back, and thrown codes reach the caller.
void CVdxSetting::SetAscii(int32_t id, const char* text) {
  FindTagOfType(id, VDX_TYPE_TEXT)->SetAscii(text ? text : "");
}

void CVdxSetting::SetLong(int32_t id, VdxLongC value) {
  FindTagOfType(id, VDX_TYPE_LONG)->SetLong(value, 0);
}

void CVdxSetting::SetRat(int32_t id, const tagRATVAL& value) {
  FindTagOfType(id, VDX_TYPE_RAT)->SetRat(vdxrat::Normalized(value), 0);
}

void CVdxSetting::GetDefaultAscii(int32_t id, int32_t maxLength, char* buffer) {
  // Unlike the typed reads above, the default reads do not throw for an unknown id: the buffer is
  // left as it was, and the numeric versions return 0.
  if (VdxTagBaseC* tag = FindTag(id)) tag->GetDefaultAscii(maxLength, buffer);
}

VdxLongC CVdxSetting::GetDefaultLong(int32_t id) {
  VdxTagBaseC* tag = FindTag(id);
  return tag ? tag->GetDefaultLong() : 0;
}

CRat CVdxSetting::GetDefaultRat(int32_t id) {
  VdxTagBaseC* tag = FindTag(id);
  return tag ? tag->GetDefaultRat() : CRat(0);
}

// ---- the window selector

VdxTagBaseC* CVdxSetting::lWindowC::CountTag(std::atomic<VdxTagBaseC*>& cache, const char* name) {
  // The lookup is done once and remembered. Threads that get here together find the same tag and
  // store the same pointer, so the atomic is enough without a lock. A failed lookup is tried again
  // next time.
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
  // Back windows are negative and front windows positive: 2 back and 1 front give -2 to 1. A
  // missing count tag adds no windows on its side.
  return VdxNewChoice<VdxChoiceRangeLongC>(-back, front, 1, 0);
}

CStr CVdxSetting::lWindowC::GetChoiceText(int32_t i) {
  VdxLongC v = GetChoice()->GetLong(i);
  CStr side = VdxLookupText(v == 0 ? "Both~cli" : v > 0 ? "Front~cli" : "Back~cli");
  // The first window of a side goes by the side's name alone; further ones get their number
  // without the sign, so 2 is the front text with " (2)" and -3 the back text with " (3)".
  if (v >= -1 && v <= 1) return side;
  char number[24];
  std::snprintf(number, sizeof number, " (%d)", int(v < 0 ? -int64_t(v) : v));
  return side + number;
}

VdxLongC CVdxSetting::lWindowC::GetRawLong(int32_t iIndex) {
  // Reads and writes of the selection take the same lock, so one thread cannot read it in the
  // middle of another's write.
  CScopedLock<CRIT_SECT> lock(m_lock);
  return VdxCatalogLongC::GetRawLong(iIndex);
}

void CVdxSetting::lWindowC::SetRawLong(VdxLongC lValue, int32_t iIndex) {
  CScopedLock<CRIT_SECT> lock(m_lock);
  VdxCatalogLongC::SetRawLong(lValue, iIndex);
}

// ---- the callback lock's switch

VdxLongC CVdxSetting::bBlockCallbackC::GetRawLong(int32_t) {
  // This parameter keeps no value of its own: it reads and writes the switch of its owner's
  // callback lock. Without an owner it reads 0 and a set does nothing.
  CVdxSetting* owner = GetOwner();
  return owner && owner->GetCallbackLock().IsEnabled() ? 1 : 0;
}

void CVdxSetting::bBlockCallbackC::SetRawLong(VdxLongC lValue, int32_t) {
  if (CVdxSetting* owner = GetOwner()) owner->GetCallbackLock().SetEnabled(lValue != 0);
}
