/*
 * Translates the driver's texts through a library that is found at run time and may be absent. One
 * process-wide binding holds the library and its entry points; LocalizerLoad fills it and
 * LocalizerUnload empties it, under one recursive lock that the wrappers take as well. Each
 * wrapper tests its entry first, so a call before loading, after unloading or for a missing entry
 * falls back quietly. LocalizeText combines two of them: a lookup for a reference, then its
 * conversion to ANSI text.
 */
#include "localizer.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "driver_module.h"
#include "library.h"

namespace {

typedef void(__stdcall* SetLocaleFn)(int);
typedef int(__stdcall* GetLocaleFn)();
typedef void(__stdcall* AddFileAFn)(const char*);
typedef void*(__stdcall* LookupAWFn)(const char*, int*);
typedef char*(__stdcall* W2AFn)(char*, void*, int);
typedef void(__stdcall* DialogFn)(HWND);

struct Binding {
  CQelLibrary library;
  SetLocaleFn setLocale = nullptr;
  GetLocaleFn getLocale = nullptr;
  AddFileAFn addFileA = nullptr;
  FARPROC addFileW = nullptr;
  FARPROC clearFiles = nullptr;
  LookupAWFn lookupAW = nullptr;
  FARPROC lookupWW = nullptr;
  FARPROC a2w = nullptr;
  W2AFn w2a = nullptr;
  DialogFn dialog = nullptr;
};

// No destructor runs for this object at exit, so LocalizerUnload is the place where the library is
// let go.
Binding& Bound() {
  static Binding* binding = new Binding;  // lives until the process ends
  return *binding;
}

std::recursive_mutex& BindingLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

// Further calls return true without binding again. The second library name is tried only when the
// first cannot be loaded, and a missing entry does not count as a failure.
bool LocalizerLoad() {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  Binding& b = Bound();
  if (b.library.GetHandle()) return true;
  if (!b.library.LoadBesideModule(GetDriverModule(), "vdxloc.dll") &&
      !b.library.LoadBesideModule(GetDriverModule(), "qelloc.dll"))
    return false;
  b.setLocale = reinterpret_cast<SetLocaleFn>(b.library.GetProc("QelLocalizeSetLocale"));
  b.getLocale = reinterpret_cast<GetLocaleFn>(b.library.GetProc("QelLocalizeGetLocale"));
  b.addFileA = reinterpret_cast<AddFileAFn>(b.library.GetProc("QelLocalizeAddFileA"));
  b.addFileW = b.library.GetProc("QelLocalizeAddFileW");
  b.clearFiles = b.library.GetProc("QelLocalizeClearFiles");
  b.lookupAW = reinterpret_cast<LookupAWFn>(b.library.GetProc("QelLocalizeLookupAW"));
  b.lookupWW = b.library.GetProc("QelLocalizeLookupWW");
  b.a2w = b.library.GetProc("QelLocalizeA2W");
  b.w2a = reinterpret_cast<W2AFn>(b.library.GetProc("QelLocalizeW2A"));
  b.dialog = reinterpret_cast<DialogFn>(b.library.GetProc("QelLocalizeDialog"));
  return true;
}

void LocalizerUnload() {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  Binding& b = Bound();
  b.library.Free();
  // The pointers lead into the freed library, so they are cleared under the same lock; the
  // wrappers then see null and fall back.
  b.setLocale = nullptr;
  b.getLocale = nullptr;
  b.addFileA = nullptr;
  b.addFileW = nullptr;
  b.clearFiles = nullptr;
  b.lookupAW = nullptr;
  b.lookupWW = nullptr;
  b.a2w = nullptr;
  b.w2a = nullptr;
  b.dialog = nullptr;
}

bool LocalizerIsLoaded() {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  return Bound().library.GetHandle() != nullptr;
}

void LocalizerSetLocale(int locale) {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  if (Bound().setLocale) Bound().setLocale(locale);
}

int LocalizerGetLocale() {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  return Bound().getLocale ? Bound().getLocale() : 1033;
}

void LocalizerAddFileA(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  if (Bound().addFileA) Bound().addFileA(path);
}

void* LocalizerLookupAW(const char* key, int* size) {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  if (Bound().lookupAW) return Bound().lookupAW(key, size);
  // Without the entry the size is worked out from the key: "Auto" gives 2 x 4 + 2 = 10, and a null
  // key gives 2.
  if (size) *size = key ? int(2 * std::strlen(key) + 2) : 2;
  return nullptr;
}

char* LocalizerW2A(char* buffer, void* reference, int size) {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  return Bound().w2a ? Bound().w2a(buffer, reference, size) : nullptr;
}

void LocalizerDialog(HWND window) {
  std::lock_guard<std::recursive_mutex> guard(BindingLock());
  if (Bound().dialog) Bound().dialog(window);
}

std::string LocalizeText(const char* key) {
  if (!key) return std::string();
  int size = 0;
  void* reference = LocalizerLookupAW(key, &size);
  if (reference && size > 0) {
    // One byte more than the reported size, so the terminator set below has a place even if the
    // conversion fills all of it: size 10 gives 11 bytes, with the end at index 10.
    std::vector<char> buffer(size_t(size) + 1, '\0');
    if (LocalizerW2A(buffer.data(), reference, size)) {
      buffer[size_t(size)] = '\0';
      return std::string(buffer.data());
    }
  }
  // No translation: the English text, without the "~" and the key that tells equal texts apart.
  const char* tilde = std::strchr(key, '~');
  return tilde ? std::string(key, size_t(tilde - key)) : std::string(key);
}

int GetMakerFolder(int which, std::string* folder) {
  // Cleared before the checks, so a failure leaves an empty string and not an earlier path.
  folder->clear();
  static const char* const kTails[] = {"\\Brenvik Electronics\\", "\\Brenvik Electronics\\Shared Files\\",
                                       "\\Brenvik Electronics\\Help\\"};
  if (which < 0 || which > 2) return ERROR_INVALID_PARAMETER;
  std::string base = GetProgramFilesDir();
  if (base.empty()) return ERROR_FILE_NOT_FOUND;
  *folder = base + kTails[which];
  return 0;
}
