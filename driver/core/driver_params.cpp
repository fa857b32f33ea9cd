// The driver object's parameter operations behind the exported parameter calls.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ini_file.h"
#include "localizer.h"
#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_last_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "ini_text.h"
#include "VdxParamIds.h"
#include "param_catalog.h"
#include "value_text.h"

namespace {

// Set while the driver's set runs again for the page-size text "Scanner's Maximum".
bool g_pageSizeRecursion = false;
// ".SDKAPI" section loads in progress.
int g_sdkApiDepth = 0;


// Cuts blanks, tabs and line ends from both ends only; those inside stay, so " 3 4 " becomes "3
// 4". A text of nothing but blanks gives an empty string.
std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The window parameter without a tag goes straight to SetById, past the selector and its lock.
// With a tag, as ParSetAscii passes it, it takes the same path as the other parameters.
int VdxDriver::ParSetTo(int id, VdxTagBaseC* tag, intptr_t value) {
  if (id == VDXP_WINDOW && !tag) return SetById(id, value) ? int(VDX_OK) : VdxGetLastError();
  if (id == VDXP_PAGESIZE_KT) {
    if (VdxLogEnabled()) VdxLogPrintf("Setting VDXP_PAGESIZE_KT\n");
    const char* text = reinterpret_cast<const char*>(value);
    // The flag lets the localized text through on the second pass. LocalizeText returns the key
    // itself when there is no translation, so without the flag the same text would match here
    // again and recurse without end.
    if (!g_pageSizeRecursion && text && std::strcmp(text, "Scanner's Maximum") == 0) {
      if (VdxLogEnabled()) VdxLogPrintf("Call VdxParSet recursively.\n");
      g_pageSizeRecursion = true;
      std::string translated = LocalizeText(text);
      int result;
      try {
        // The pointer is into translated, so that string has to outlive this call. The flag must
        // be cleared on both ways out, or later sets of this text would skip the translation.
        result = ParSetTo(id, tag, reinterpret_cast<intptr_t>(translated.c_str()));
      } catch (...) {
        g_pageSizeRecursion = false;
        throw;
      }
      g_pageSizeRecursion = false;
      return result;
    }
    if (VdxLogEnabled()) VdxLogPrintf("VDXP_PAGESIZE_KT\n");
  }
  // The selector's lock, where there is one, is held from reading the selection until the set and
  // its follow-up are done, and is released by hand on the throwing path too.
  VdxTagBaseC* selector = GetWindowSelector();
  CRIT_SECT* lock = selector ? selector->GetTagLock() : nullptr;
  if (lock) lock->Lock();
  int result;
  try {
    // Read before the set, because the check after it needs the selection that was in force when
    // the call began.
    int selected = selector ? int(selector->GetRawLong(0)) : 0;
    result = SetInSelectedWindows(
        id, value, [this](int32_t unknownId, VdxParValue v) { return ParSetSpecial(unknownId, v) != 0; },
        tag);
    // Setting the feeder to 0 while the selection was negative also moves the selection to 0. This
    // has to stay inside the lock.
    if (id == VDXP_FEEDER && value == 0 && selected < 0 && selector) selector->SetLong(0, 0);
  } catch (...) {
    if (lock) lock->Unlock();
    throw;
  }
  if (lock) lock->Unlock();
  return result;
}

// Asks up to three sources in turn. Only VDX_UNKNOWN passes the question on; another error from
// Get or the page values ends the search, so that a later source cannot hide it.
int VdxDriver::ParGet(int id, void* buffer) {
  if (Get(id, buffer)) return VDX_OK;
  int code = VdxGetLastError();
  if (code != VDX_UNKNOWN) return code;
  // The values of the last page read come next (only into a buffer: the reads without one, such
  // as the status and the next page, are the driver's own), then the driver's own.
  if (buffer) {
    code = GetFinalPageInformation(id, buffer);
    if (code == VDX_OK) return VDX_OK;
    if (code != VDX_UNKNOWN) {
      // GetFinalPageInformation hands its code back directly, so it is stored here to make the
      // last error agree with the returned code.
      VdxSetLastError(code);
      return code;
    }
  }
  if (ParGetSpecial(id, buffer)) return VDX_OK;
  code = VdxGetLastError();
  return code;
}

// Finds the tag by name, converts the text to the form the tag's type needs and passes it to
// ParSetTo as a number or as a pointer to a local value, which lives until that call returns.
int VdxDriver::ParSetAscii(const char* idName, const char* valueText) {
  VdxTagBaseC* tag = FindTagByIdName(idName);
  if (!tag) {
    if (VdxLogEnabled()) VdxLogPrintf("VDX_UNKNOWN pTag == NULL");
    VdxSetLastError(VDX_UNKNOWN);
    return VDX_UNKNOWN;
  }
  // A text never chooses what code runs: addresses are set by the program with VdxParSet only.
  if (VdxIsAddressParameter(tag->GetMemberName())) {
    if (VdxLogEnabled()) VdxLogPrintf("%s: an address is not taken from a text\n", idName);
    VdxSetLastError(VDX_BADPARM);
    return VDX_BADPARM;
  }
  const char* text = valueText ? valueText : "";
  switch (tag->GetType()) {
    case VDX_TYPE_TEXT:
      return ParSetTo(tag->GetId(), tag, reinterpret_cast<intptr_t>(text));
    case VDX_TYPE_LONG: {
      if (!tag->IsArray()) return ParSetTo(tag->GetId(), tag, intptr_t(VdxParseLong(text)));
      std::vector<int32_t> items;
      try {
        std::string trimmed = Trimmed(text);
        size_t limit = size_t(tag->GetArraySize() > 0 ? tag->GetArraySize() : 0);
        size_t start = 0;
        // For an array of 4, "10 20" gives 10 and 20 here and the resize below makes it 10, 20, 0,
        // 0. Items beyond the limit are dropped. Only a single blank separates, so two in a row
        // produce an empty item that uses up an element.
        while (items.size() < limit && start <= trimmed.size()) {
          size_t blank = trimmed.find(' ', start);
          std::string item = trimmed.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
          items.push_back(int32_t(VdxParseLong(item.c_str())));
          if (blank == std::string::npos) break;
          start = blank + 1;
        }
        // The set copies as many elements as the parameter's array holds: the ones not given are 0.
        items.resize(limit, 0);
      } catch (const std::bad_alloc&) {
        VdxSetLastError(VDX_NOMEM);
        return VDX_NOMEM;
      }
      return ParSetTo(tag->GetId(), tag, reinterpret_cast<intptr_t>(items.data()));
    }
    case VDX_TYPE_RAT: {
      tagRATVAL rat;
      rat.denominator = 1;
      rat.numerator = 1;
      // "300/2" gives numerator 300 and denominator 2, while "5" keeps the preset denominator and
      // gives 5/1.
      if (const char* slash = std::strchr(text, '/')) {
        rat.numerator = int32_t(VdxParseLong(std::string(text, size_t(slash - text)).c_str()));
        rat.denominator = int32_t(VdxParseLong(slash + 1));
      } else {
        rat.numerator = int32_t(VdxParseLong(text));
      }
      return ParSetTo(tag->GetId(), tag, reinterpret_cast<intptr_t>(&rat));
    }
    default:
      return VDX_UNKNOWN;
  }
}

// Reads a whole section and applies its lines in order. Returns 1 once the section has been read,
// even if lines were refused; 0 means a refused path, too little memory or five loads already in
// progress.
int VdxDriver::LoadSdkApiSection(const char* section, const char* file) {
  if (g_sdkApiDepth >= 5 || !VdxIsIniPath(file)) return 0;
  // Lowers the counter by destructor, so an exception from a line's set cannot leave the depth
  // raised.
  struct Depth {
    Depth() { ++g_sdkApiDepth; }
    ~Depth() { --g_sdkApiDepth; }
  } depth;
  std::vector<char> buffer;
  try {
    buffer.resize(64);
    for (;;) {
      DWORD n = GetPrivateProfileSectionA(section, buffer.data(), DWORD(buffer.size()), file);
      // A result of size minus 2 means the section did not fit: with 64 bytes that is 62, so the
      // buffer grows to 1088 and the section is read again.
      if (n != buffer.size() - 2) break;
      if (buffer.size() > (64u << 20)) break;
      buffer.resize(buffer.size() + 1024);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The section arrives as strings that each end in a null, with one more null after the last; an
  // empty string therefore ends the loop.
  for (const char* line = buffer.data(); *line; line += std::strlen(line) + 1) ApplySdkApiLine(line);
  return 1;
}

// A message box line counts as handled though nothing is shown. A set that fails is logged and
// gives 0, which LoadSdkApiSection ignores, so one bad line does not stop the rest.
int VdxDriver::ApplySdkApiLine(const char* line) {
  if (!line) return 0;
  CStr name, value;
  switch (VdxParseSdkApiLine(line, &name, &value)) {
    case VDX_SDKAPI_MESSAGEBOX: return 1;
    case VDX_SDKAPI_SET: {
      const int code = ParSetAscii(name, value);
      if (code != VDX_OK && VdxLogEnabled()) VdxLogPrintf("SDKAPI line skipped (%d): %s\n", code, line);
      return code == VDX_OK ? 1 : 0;
    }
    default: return 0;
  }
}

int VdxOsprin::ParSetTo(int id, VdxTagBaseC* tag, intptr_t value) {
  std::lock_guard<std::recursive_mutex> guard(m_setLock);
  // Modes 11, 14 and 15 become 16 before the routing, so the pipeline's handler sees the replaced
  // value too.
  if (id == VDXP_MODE && (value == 11 || value == 14 || value == 15)) value = 16;
  // Inside the application's per-document callback the pipeline's handler answers.
  int routed = 0;
  // Only sets without a tag are offered to the handler; those made from a text carry one and go on
  // to the driver.
  if (!tag && GetScanHooks().routeSet && GetScanHooks().routeSet(id, value, &routed)) return routed;
  const int result = VdxDriver::ParSetTo(id, tag, value);
  if (id == VDXP_CALLBACK_FUNC && result == VDX_OK) m_scanCallback = value;
  return result;
}

// Recovers a full pointer from its stored 32 bits. If the remembered callback is 0x7FF612345678
// and 0x12345678 is stored, the halves match and the whole pointer is returned. Otherwise the
// stored bits are widened with zeros, not with the sign.
intptr_t VdxDriver::ScanCallbackPointer(int32_t stored) const {
  const intptr_t whole = m_scanCallback.load();
  if (stored != 0 && int32_t(uint32_t(uintptr_t(whole))) == stored) return whole;
  return intptr_t(uintptr_t(uint32_t(stored)));
}

int VdxOsprin::ParGet(int id, void* buffer) {
  int routed = 0;
  // Asked before the lock is taken, unlike in ParSetTo, so a read the handler answers does not
  // wait for a read on another thread.
  if (GetScanHooks().routeGet && GetScanHooks().routeGet(id, buffer, &routed)) return routed;
  std::lock_guard<std::recursive_mutex> guard(m_getLock);
  return VdxDriver::ParGet(id, buffer);
}
