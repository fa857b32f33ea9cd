// The library's exports: the factory, and the interface class's constructors, assignment and
// table of virtual operations under the names callers bind (see qel_iqa.def).
#include <windows.h>

#include <new>

#include "default_setting.h"
#include "iqa_log.h"
#include "qel_iqa_module.h"

#if defined(__i386__)
#define IQA_THISCALL __attribute__((thiscall))
#else
#define IQA_THISCALL
#endif

extern "C" void __cxa_pure_virtual();

namespace {
void PureEntry() { __cxa_pure_virtual(); }
}  // namespace

// The interface's own table: five pure entries (Test, SetSettingFilePathA, SetSettingFilePath,
// GetResult, Release).
extern "C" void* const kt_CQelIQA_vftable[5] = {
    reinterpret_cast<void*>(&PureEntry), reinterpret_cast<void*>(&PureEntry), reinterpret_cast<void*>(&PureEntry),
    reinterpret_cast<void*>(&PureEntry), reinterpret_cast<void*>(&PureEntry)};

// Constructor, copy constructor and assignment: each only sets the object's table.
extern "C" void* IQA_THISCALL kt_CQelIQA_construct(void* self) {
  *static_cast<void* const**>(self) = kt_CQelIQA_vftable;
  return self;
}
extern "C" void* IQA_THISCALL kt_CQelIQA_copy(void* self, const void*) {
  *static_cast<void* const**>(self) = kt_CQelIQA_vftable;
  return self;
}
extern "C" void* IQA_THISCALL kt_CQelIQA_assign(void* self, const void*) { return self; }

extern "C" CQelIQA* __stdcall CreateQelIQAInstance() { return new (std::nothrow) CQelIQAModule; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    CDefaultSetting::SetModule(instance);
    CQelHtmlTrace::SwitchOn(L"Software\\Brenvik Electronics Inc.\\QelIQA\\", L"QelIQA_log.html",
                            L"-------------------------------IQA------------------------------");
  } else if (reason == DLL_PROCESS_DETACH) {
    CDefaultSetting::ReleaseInstance();
    CQelHtmlTrace::DestroyInstance();
  }
  return TRUE;
}
