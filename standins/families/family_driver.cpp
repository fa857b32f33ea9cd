// A driver library of another scanner family, as the dispatcher VdxHub loads it: every export
// records its call and arguments as one line "<library> <function> <arguments>" in the file the
// variable KT_FAMILY_LOG names, and answers 0, except the probes and the terminate, whose results
// the variables KT_FAMILY_PROBE_<library> and KT_FAMILY_TERMINATE_<library> give (probe default
// 2, no device; terminate default 0).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace {

HMODULE g_module = nullptr;

std::string LibraryName() {
  char path[MAX_PATH] = {};
  // g_module must already be set by DllMain: with a null handle this call gives the path of the
  // process's executable instead.
  GetModuleFileNameA(g_module, path, MAX_PATH);
  std::string name = path;
  size_t slash = name.find_last_of('\\');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Builds the whole line first and writes it with one WriteFile, opening and closing the file on
// every call, so no handle stays open between calls. Arguments are printed as signed decimal
// numbers; a pointer is logged as its address and not followed. Without KT_FAMILY_LOG nothing is
// recorded.
void Record(const char* function, std::initializer_list<intptr_t> arguments) {
  char file[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("KT_FAMILY_LOG", file, MAX_PATH)) return;
  std::string line = LibraryName() + " " + function;
  for (intptr_t a : arguments) line += " " + std::to_string(static_cast<long long>(a));
  line += "\n";
  // FILE_APPEND_DATA without general write access puts the write at the file's current end, and
  // the sharing flags let other libraries have the same log open meanwhile. OPEN_ALWAYS creates
  // the file on the first call.
  HANDLE h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(h);
}

// The variable's name ends in the library's name, so several loaded copies can answer differently:
// for fam1, KT_FAMILY_PROBE_fam1 set to 0 makes its probes answer 0. An unset or empty variable
// gives the default; text that is no number gives 0 through atoi.
int Result(const char* what, int byDefault) {
  char value[32] = {};
  std::string name = std::string("KT_FAMILY_") + what + "_" + LibraryName();
  if (!GetEnvironmentVariableA(name.c_str(), value, sizeof value)) return byDefault;
  return std::atoi(value);
}

}  // namespace

// The macros differ only in the number of parameters. With __stdcall in a 32-bit build the callee
// removes its arguments from the stack, so that number must match what the caller pushes. #name
// makes the logged text the function's own name.
#define KT_FAMILY_CALL0(name)        \
  extern "C" int __stdcall name() {  \
    Record(#name, {});               \
    return 0;                        \
  }
#define KT_FAMILY_CALL1(name)                   \
  extern "C" int __stdcall name(intptr_t a) {   \
    Record(#name, {a});                         \
    return 0;                                   \
  }
#define KT_FAMILY_CALL2(name)                             \
  extern "C" int __stdcall name(intptr_t a, intptr_t b) { \
    Record(#name, {a, b});                                \
    return 0;                                             \
  }
#define KT_FAMILY_CALL3(name)                                         \
  extern "C" int __stdcall name(intptr_t a, intptr_t b, intptr_t c) { \
    Record(#name, {a, b, c});                                         \
    return 0;                                                         \
  }
#define KT_FAMILY_CALL4(name)                                                     \
  extern "C" int __stdcall name(intptr_t a, intptr_t b, intptr_t c, intptr_t d) { \
    Record(#name, {a, b, c, d});                                                  \
    return 0;                                                                     \
  }

// The digit in the macro's name is the function's parameter count; change both together when a
// signature changes.
KT_FAMILY_CALL4(VdxCreateImageClass)
KT_FAMILY_CALL1(VdxCreateImage)
KT_FAMILY_CALL4(VdxCreateImageEx)
KT_FAMILY_CALL1(VdxReleaseImage)
KT_FAMILY_CALL0(VdxGetLastError)
KT_FAMILY_CALL1(VdxSetLastError)
KT_FAMILY_CALL2(VdxGetDriverName)
KT_FAMILY_CALL1(VdxGetScannerName)
KT_FAMILY_CALL1(VdxScan)
KT_FAMILY_CALL3(VdxStartScan)
KT_FAMILY_CALL1(VdxScanOnePage)
KT_FAMILY_CALL1(VdxReadPage)
KT_FAMILY_CALL2(VdxReadBuffer)
KT_FAMILY_CALL0(VdxGetStatus)
KT_FAMILY_CALL0(VdxStopScan)
KT_FAMILY_CALL0(VdxAbortScan)
KT_FAMILY_CALL2(VdxReadPageStart)
KT_FAMILY_CALL1(VdxCountOnlyStart)
KT_FAMILY_CALL2(VdxParGet)
KT_FAMILY_CALL2(VdxParGetType)
KT_FAMILY_CALL2(VdxParGetChoiceFlags)
KT_FAMILY_CALL2(VdxParGetChoiceCount)
KT_FAMILY_CALL3(VdxParGetChoice)
KT_FAMILY_CALL1(VdxParSaveFile)
KT_FAMILY_CALL1(VdxParRestoreFile)
KT_FAMILY_CALL3(VdxParGetChoiceLen)
KT_FAMILY_CALL0(VdxCountOnly)
KT_FAMILY_CALL3(VdxFormatString)
KT_FAMILY_CALL0(VdxFlashScannedImage)
KT_FAMILY_CALL1(VdxUploadFirmware)
KT_FAMILY_CALL2(VdxDrvSetDialog)
KT_FAMILY_CALL3(VdxDrvDialog)
KT_FAMILY_CALL4(VdxSaveImage)
KT_FAMILY_CALL4(VdxLoadImage)
KT_FAMILY_CALL3(VdxGetPageNumber)
KT_FAMILY_CALL3(VdxSaveImageEx)
KT_FAMILY_CALL2(VdxCompImage)
KT_FAMILY_CALL1(VdxDecompImage)
KT_FAMILY_CALL3(GammaDlgFunc)
KT_FAMILY_CALL3(ImpSpecialFunc)
KT_FAMILY_CALL3(VdxGetDeviceList)

extern "C" int __stdcall VdxParSet(int id, intptr_t value) {
  // A text value is recorded as its text.
  if (id == 416 && value) {
    // Parameter 416 gives two lines, for fam1 "fam1 VdxParSet 416" and then "fam1 text " with the
    // text, because Record takes only numbers. The value is read as a zero-terminated string; a
    // null value takes the path below and is logged as "VdxParSet 416 0".
    Record("VdxParSet 416", {});
    char file[MAX_PATH] = {};
    if (GetEnvironmentVariableA("KT_FAMILY_LOG", file, MAX_PATH)) {
      std::string line = LibraryName() + " text " + reinterpret_cast<const char*>(value) + "\n";
      HANDLE h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
      DWORD written = 0;
      if (h != INVALID_HANDLE_VALUE) {
        WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr);
        CloseHandle(h);
      }
    }
    return 0;
  }
  Record("VdxParSet", {id, value});
  return 0;
}

// Both probes read the same PROBE variable, so one setting decides the answer of either.
extern "C" int __stdcall VdxProbe() {
  Record("VdxProbe", {});
  return Result("PROBE", 2);
}

extern "C" int __stdcall VdxProbe2(intptr_t a, intptr_t b) {
  Record("VdxProbe2", {a, b});
  return Result("PROBE", 2);
}

extern "C" int __stdcall VdxTerminate() {
  Record("VdxTerminate", {});
  return Result("TERMINATE", 0);
}

extern "C" int __stdcall VdxExecCommand(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f,
                                        intptr_t g, intptr_t h) {
  Record("VdxExecCommand", {a, b, c, d, e, f, g, h});
  return 0;
}

// The handle is stored at process attach, before a caller can reach the exports, since LibraryName
// depends on it.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}
