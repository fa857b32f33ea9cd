// Parameters that are switches or views of the driver's own state: the trace settings in the
// registry, the INI files, the device's inquiry text, the values of the last page read, the OCR
// module's presence and the recognition font files.
#include <windows.h>

#include <atomic>

#include "driver_link.h"
#include "param_log.h"
#include "shared_files.h"
#include "setting.h"
#include "tag_rules.h"
#include "vdx_status.h"

namespace {

typedef VdxRuleLongC R;
typedef VdxRuleAsciiC A;

// Null until VdxSetDriverLink is called, and possibly again later, so the rules here must work
// without a link.
std::atomic<VdxDriverLink*> g_link{nullptr};

VdxDriverLink* Link() { return g_link.load(); }

// The values of the last page read: while a page is being read the driver's page information
// answers (a failed lookup counts as none); otherwise the fallback.
template <class T, class Ask, class Fallback>
T FromPage(VdxTagBaseC& t, Ask ask, Fallback fallback, bool logged) {
  // The page is asked only when both a link and an owning setting exist. The lookup is chosen by
  // id, which lets one template serve all page parameters of a value type.
  T value{};
  VdxDriverLink* link = Link();
  CVdxSetting* owner = t.GetOwner();
  bool fromPage = false;
  if (link && owner) {
    // Any exception from the driver ends here and leaves fromPage false, so a reader of the
    // parameter gets the fallback instead of an error.
    try {
      fromPage = ask(*link, *owner, t.GetId(), &value);
    } catch (...) {
      fromPage = false;
    }
  }
  if (logged) VdxParamLogPrintf(fromPage ? "Get from final page." : "Get from tag value.");
  return fromPage ? value : fallback();
}

// Fixes the value type and the driver call; the caller supplies what to answer when no page does:
// Zero for the data lengths, StoredLong for the imprinted counter.
VdxLongC PageLong(VdxTagBaseC& t, VdxLongC (*fallback)(VdxTagBaseC&), bool logged) {
  return FromPage<VdxLongC>(
      t, [](VdxDriverLink& l, CVdxSetting& s, int32_t id, VdxLongC* v) { return l.GetFinalPageLong(s, id, v); },
      [&] { return fallback(t); }, logged);
}

CStr PageText(VdxTagBaseC& t, CStr (*fallback)(VdxTagBaseC&), bool logged) {
  return FromPage<CStr>(
      t, [](VdxDriverLink& l, CVdxSetting& s, int32_t id, CStr* v) { return l.GetFinalPageText(s, id, v); },
      [&] { return fallback(t); }, logged);
}

VdxLongC Zero(VdxTagBaseC&) { return 0; }
VdxLongC StoredLong(VdxTagBaseC& t) { return t.GetCellLong(0); }
CStr Empty(VdxTagBaseC&) { return CStr(); }
// Unlike Empty, this keeps the parameter's own stored text visible when no page answers.
CStr StoredText(VdxTagBaseC& t) { return t.GetCellAscii(); }

// Each row ties a member name to the functions that replace its reading or writing; rows without a
// Set define reading only.
const VdxLongRule kLongRules[] = {
    VdxLongRule("bDebugLog")
        .Get([](R&, int32_t) { return VdxLongC(Link() && Link()->GetTraceLog() ? 1 : 0); })
        .Set([](R&, VdxLongC v, int32_t) {
          // Without a link the new value is dropped, and bDebugLog reads as 0.
          if (VdxDriverLink* link = Link()) link->SetTraceLog(v != 0);
        }),
    VdxLongRule("nMicrDataLen").Get([](R& t, int32_t) { return PageLong(t, &Zero, false); }),
    VdxLongRule("nOcrDataLen").Get([](R& t, int32_t) { return PageLong(t, &Zero, false); }),
    VdxLongRule("nImprintedCounter").Get([](R& t, int32_t) { return PageLong(t, &StoredLong, true); }),
};

const VdxAsciiRule kAsciiRules[] = {
    VdxAsciiRule("strDebugLogFile")
        .Get([](A&) { return Link() ? Link()->GetTraceLogFile() : CStr(); })
        .Set([](A&, const char* path) {
          if (VdxDriverLink* link = Link()) link->SetTraceLogFile(path ? path : "");
        }),
    // The set succeeds whether or not the file could be read or written; a failure is logged.
    VdxAsciiRule("LoadConfig")
        .Get([](A&) { return CStr(); })
        .Set([](A& t, const char* path) {
          VdxDriverLink* link = Link();
          // A null or empty path, a missing link or a missing owner is skipped without a log line;
          // only a failed RestoreConfig is reported.
          if (link && t.GetOwner() && path && *path && !link->RestoreConfig(*t.GetOwner(), path))
            VdxParamLogPrintf("LoadConfig: cannot read %s\n", path);
        }),
    VdxAsciiRule("SaveConfig")
        .Get([](A&) { return CStr(); })
        .Set([](A& t, const char* path) {
          VdxDriverLink* link = Link();
          // The tests run in this order so that SaveConfig is reached only with a link, an owner
          // and a non-empty path.
          if (link && t.GetOwner() && path && *path && !link->SaveConfig(*t.GetOwner(), path))
            VdxParamLogPrintf("SaveConfig: cannot write %s\n", path);
        }),
    VdxAsciiRule("GetInquiry").Get([](A& t) {
      CStr text;
      VdxDriverLink* link = Link();
      // A missing link or owner and a failed inquiry all read as empty text, so the caller cannot
      // tell them apart.
      if (!link || !t.GetOwner() || !link->GetInquiry(*t.GetOwner(), &text)) return CStr();
      return text;
    }),
    VdxAsciiRule("nMicrData").Get([](A& t) { return PageText(t, &Empty, false); }),
    VdxAsciiRule("nOcrData").Get([](A& t) { return PageText(t, &Empty, false); }),
    VdxAsciiRule("strImprintedCounter").Get([](A& t) { return PageText(t, &StoredText, true); }),
    VdxAsciiRule("strImprintedString").Get([](A& t) { return PageText(t, &StoredText, true); }),
};

// Passing the address of this very function finds the module that contains this code, which may be
// a DLL and not the program's executable. The reference count is left unchanged, so the handle
// must not be freed; it stays null if the lookup fails.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

// Stores the pointer only and takes no ownership: the object must outlive its use by the rules,
// and the atomic does not protect its lifetime.
void VdxSetDriverLink(VdxDriverLink* link) { g_link.store(link); }

VdxDriverLink* VdxGetDriverLink() { return g_link.load(); }

const VdxLongRule* VdxDriverLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

const VdxAsciiRule* VdxDriverAsciiRules(size_t* count) {
  *count = sizeof kAsciiRules / sizeof kAsciiRules[0];
  return kAsciiRules;
}

// A negative m_found means not searched yet. The first read searches for the file and keeps 1 or
// 0, so later reads cost no disk access and do not notice a file added or removed since.
VdxLongC VdxOcrEnableC::GetRawLong(int32_t) {
  int found = m_found.load();
  if (found < 0) {
    char path[MAX_PATH] = {};
    found = SearchSharedFilesPath("ZodOderer.dll", ThisModule(), path, sizeof path) != 0 ? 1 : 0;
    m_found.store(found);
  }
  return found;
}

// Value 0 succeeds with an empty name, so callers must test the result and not the text. Values
// outside the four cases return false and leave file untouched; a null file allows a pure check.
bool VdxGetFontFile(VdxTagBaseC& ocrFont, CStr* file) {
  const char* name = nullptr;
  switch (ocrFont.GetLong(0)) {
    case 0: name = ""; break;
    case 1: name = "OCRAnas.jpd"; break;
    case 2: name = "OCRBnals.jpd"; break;
    case 13: name = "micr.jpd"; break;
    default: return false;
  }
  if (file) *file = CStr(name);
  return true;
}

// Turns the false result into a thrown int: a font value of 3 throws, while 0 returns empty text.
CStr VdxGetFontFileText(VdxTagBaseC& ocrFont) {
  CStr file;
  if (!VdxGetFontFile(ocrFont, &file)) throw int(27);
  return file;
}
