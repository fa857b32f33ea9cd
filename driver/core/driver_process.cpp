#include "driver_process.h"

#include "block_allocator.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "driver_module.h"
#include "library.h"
#include "localizer.h"
#include "shared_files.h"
#include "sti_proxy.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_last_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"
#include "ini_file.h"

namespace {

VdxOsprin* g_driver = nullptr;
VdxScanHooks g_scanHooks;
int g_probeDepth = 0;
std::atomic<bool> g_processEnding{false};
HMODULE g_help = nullptr;

// Raises the probe nesting counter for a scope.
class CTakeCount {
 public:
  explicit CTakeCount(int& counter) : m_counter(counter) { ++m_counter; }
  virtual ~CTakeCount() { --m_counter; }
  CTakeCount(const CTakeCount&) = delete;
  CTakeCount& operator=(const CTakeCount&) = delete;

 private:
  int& m_counter;
};

// The scanner name of the INI section: the started driver's string.
CStr StartedScannerName() {
  VdxOsprin* driver = g_driver;
  if (!driver || !driver->IsStarted()) return CStr();
  return CStr(LoadDriverString(UINT(driver->GetScannerNameId())).c_str());
}

bool BatchRunning() {
  VdxOsprin* driver = g_driver;
  return driver && driver->IsBatchRunning();
}

void LogVersionBlock(const char* path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (!size) return;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path, 0, size, block.data())) return;
  WORD* translations = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &bytes))
    return;
  for (UINT i = 0; i + 4 <= bytes; i += 4) {
    char query[80];
    wsprintfA(query, "\\StringFileInfo\\%04x%04x\\FileVersion", translations[i / 2], translations[i / 2 + 1]);
    char* text = nullptr;
    UINT length = 0;
    VdxLogPrintf("          %s\n", path);
    if (VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&text), &length) && text)
      VdxLogPrintf("               %s\n", text);
  }
}

void WriteBanner() {
  if (!VdxLogEnabled()) return;
  VdxLogPrintf("----------------------------------------------\n");
  VdxLogPrintf("\n");
  VdxLogPrintf("    Driver Start - %s \n", DriverModuleTitle().c_str());
  char program[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  LogVersionBlock(program);
  LogVersionBlock(GetDriverModulePath().c_str());
  VdxLogPrintf("\n");
  OSVERSIONINFOEXA os{};
  os.dwOSVersionInfoSize = sizeof os;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&os));
#pragma GCC diagnostic pop
  VdxLogPrintf("          OS Version : %d, %d, %d, %d   Platform(%d)\n", int(os.dwMajorVersion), int(os.dwMinorVersion),
               int(os.dwBuildNumber), int(os.dwPlatformId), int(os.dwPlatformId));
  VdxLogPrintf("                       %s\n", os.szCSDVersion);
  VdxLogPrintf("\n");
  SYSTEM_INFO info{};
  typedef void(WINAPI * NativeInfoFn)(LPSYSTEM_INFO);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto native = kernel ? reinterpret_cast<NativeInfoFn>(GetProcAddress(kernel, "GetNativeSystemInfo")) : nullptr;
  if (native) native(&info);
  else GetSystemInfo(&info);
  VdxLogPrintf("          Processor    Architecture %04X(0:x86, 6:Intel Itanium, 9:x64(Amd or Intel))\n",
               unsigned(info.wProcessorArchitecture));
  const char* pad = "                       ";
  VdxLogPrintf("%sOEM ID: %u\n", pad, unsigned(info.dwOemId));
  VdxLogPrintf("%sNumber of processors: %u\n", pad, unsigned(info.dwNumberOfProcessors));
  VdxLogPrintf("%sPage size: %u\n", pad, unsigned(info.dwPageSize));
  VdxLogPrintf("%sProcessor type: %u\n", pad, unsigned(info.dwProcessorType));
  VdxLogPrintf("%sMinimum application address: %lx\n", pad,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress)));
  VdxLogPrintf("%sMaximum application address: %lx\n", pad,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress)));
  VdxLogPrintf("%sActive processor mask: %u\n", pad, unsigned(info.dwActiveProcessorMask));
  VdxLogPrintf("\n");
  VdxLogPrintf("----------------------------------------------\n");
  VdxLogPrintf("VdxProbe\n");
}

// Ends the driver object: drains its scan, waits for its threads and deletes it. A driver whose
// threads do not end in time is left alive (never freed under a running thread).
void EndDriver(bool unloading) {
  VdxOsprin* driver = g_driver;
  if (!driver) return;
  {
    std::lock_guard<std::recursive_mutex> api(GetApiLock());
    if (g_scanHooks.driverEnding) {
      try {
        g_scanHooks.driverEnding(driver);
      } catch (...) {
      }
    }
    if (driver->IsStarted()) {
      try {
        driver->FlashScannedImage();
      } catch (CVdxError* error) {
        delete error;
      } catch (...) {
      }
    }
  }
  driver->PreTerminate();
  VdxThreadCounter counter = VdxCurrentThreadCounter();
  bool ended = true;
  if (counter) {
    const VdxWaits& waits = GetWaits();
    ended = VdxWaitForThreads(counter, unloading ? waits.threadsTimeoutUnloadMs : waits.threadsTimeoutMs, unloading);
    VdxForgetThreadCounter();
  }
  if (VdxLogEnabled()) VdxLogPrintf("VdxTerminate\n");
  if (ended) {
    DeleteDriver();
  } else {
    if (VdxLogEnabled()) VdxLogPrintf("Driver threads still running: driver object abandoned\n");
    std::lock_guard<std::recursive_mutex> log(VdxLogLock());
    g_driver = nullptr;
  }
}

}  // namespace

std::recursive_mutex& GetApiLock() {
  static std::recursive_mutex lock;
  return lock;
}

VdxOsprin* GetDriver() { return g_driver; }

void SetScanHooks(const VdxScanHooks& hooks) { g_scanHooks = hooks; }
const VdxScanHooks& GetScanHooks() { return g_scanHooks; }

VdxOsprin* CreateDriver() {
  VdxOsprin* driver = nullptr;
  try {
    driver = new VdxOsprin;
  } catch (...) {
    driver = nullptr;
  }
  if (driver) driver->SetProbing(true);
  g_driver = driver;
  VdxSetScannerNameSource(&StartedScannerName);
  if (driver && VdxLogEnabled()) VdxLogPrintf("CreateDriver = 0x%08X\r\n", unsigned(reinterpret_cast<uintptr_t>(driver)));
  return driver;
}

void DeleteDriver() {
  std::lock_guard<std::recursive_mutex> log(VdxLogLock());
  VdxOsprin* driver = g_driver;
  if (!driver) return;
  if (VdxLogEnabled()) VdxLogPrintf("DeleteDriver = 0x%08X\r\n", unsigned(reinterpret_cast<uintptr_t>(driver)));
  g_driver = nullptr;
  delete driver;
}

int GetProbeDepth() { return g_probeDepth; }

namespace {

// The outer probe's end when a probe nested inside it replaced its driver object: the outer
// object is deleted without touching the inner one (nor the layer instance the inner now uses).
int EndReplacedDriver(VdxOsprin* driver) {
  if (VdxLogEnabled()) VdxLogPrintf("VdxProbe: driver object replaced by a nested probe\n");
  driver->AbandonLayer();
  delete driver;
  return VDX_SOFTWARE;
}

// Initialises the scanner; a replaced object's refusal of commands ends as 0.
int InitializeProbedScanner(VdxOsprin* driver) {
  try {
    return driver->InitializeScanner();
  } catch (int) {
    if (!driver->IsReplaced()) throw;
    return 0;
  }
}

}  // namespace

int VdxProbeCoreImpl(IQelSti* device) {
  CTakeCount count(g_probeDepth);
  VdxLogOpen();
  WriteBanner();
  if (g_probeDepth > 2) {
    if (VdxLogEnabled()) VdxLogPrintf("VdxProve refcount error\n");
    return VDX_SOFTWARE;
  }
  // A driver object from an earlier probe: its scan is drained and its threads joined first. One
  // that an outer probe is still initialising is not freed under it: the outer probe sees that it
  // was replaced and deletes it itself.
  if (g_driver && g_driver->IsProbing()) {
    std::lock_guard<std::recursive_mutex> log(VdxLogLock());
    g_driver->SetReplaced();
    g_driver = nullptr;
  }
  if (g_driver) EndDriver(false);
  VdxNewThreadCounter();
  LocalizerLoad();
  std::string folder = GetDriverModuleFolder();
  std::string files[2] = {folder + "qeldrvr.loc", GetDriverModulePath()};
  size_t dot = files[1].find_last_of('.');
  size_t slash = files[1].find_last_of('\\');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) files[1].erase(dot);
  files[1] += ".loc";
  for (const std::string& file : files) {
    LocalizerAddFileA(file.c_str());
    if (VdxLogEnabled()) VdxLogPrintf("Loc File = %s\n", file.c_str());
  }
  VdxOsprin* driver = CreateDriver();
  if (!driver) return 2;
  if (driver->IsReplaced()) return EndReplacedDriver(driver);
  int opened = device ? driver->AttachCallerDevice(device) : driver->OpenDevice(0);
  if (driver->IsReplaced()) return EndReplacedDriver(driver);
  if (!opened) {
    VdxTerminateImpl(false);
    return 2;
  }
  driver->SetStarted(true);
  int initialized = InitializeProbedScanner(driver);
  if (driver->IsReplaced()) return EndReplacedDriver(driver);
  if (!initialized) {
    VdxTerminateImpl(false);
    return VDX_NOTREADY;
  }
  driver->SetProbing(false);
  int locale = LocalizerGetLocale();
  if (!driver->IsLanguageSupported(locale)) {
    if (VdxLogEnabled()) VdxLogPrintf("Language %d -> %d\n", locale, 9);
    LocalizerSetLocale(9);
  }
  if (g_probeDepth == 1 && driver->AutoFirmwareUpdate()) {
    if (VdxLogEnabled()) VdxLogPrintf("Firmware AutoUpdated!!!\n");
    VdxTerminateImpl(false);
    int result = 2;
    for (int attempt = 0; attempt < 3; ++attempt) {
      VdxSleep(GetWaits().reprobeDelayMs);
      result = VdxProbeCoreImpl(device);
      if (result == 0) break;
    }
    return result;
  }
  if (driver->IsLoaderRunning()) {
    // No firmware runs, and none came with the driver that the scanner accepted: the scanner is
    // not ready for anything but an upload.
    if (VdxLogEnabled()) VdxLogPrintf("VdxProbe: the scanner runs its firmware loader\n");
    VdxTerminateImpl(false);
    return VDX_NOTREADY;
  }
  return 0;
}

int VdxLifeCycleRefusal(bool probe) {
  if (g_scanHooks.onCallbackThread && g_scanHooks.onCallbackThread()) {
    if (VdxLogEnabled()) VdxLogPrintf("%s refused inside the scan callback\n", probe ? "VdxProbe" : "VdxTerminate");
    return VDX_DRIVERBUSY;
  }
  VdxOsprin* driver = g_driver;
  if (probe && driver && g_scanHooks.holdsDocuments && g_scanHooks.holdsDocuments(driver)) {
    if (VdxLogEnabled()) VdxLogPrintf("VdxProbe refused: the batch still holds fed documents\n");
    return VDX_DRIVERBUSY;
  }
  return 0;
}

int VdxTerminateImpl(bool unloading) {
  EndDriver(unloading);
  LocalizerUnload();
  FlushBlockCache();  // the image blocks kept for the next batch
  return 0;
}

void DriverProcessAttach(HMODULE module) {
  SetDriverModule(module);
  VdxLastErrorAlloc();
  VdxLogSetBatchQuery(&BatchRunning);
  g_help = LoadSharedFilesLibraryEx("qelhelp.dll", nullptr, 0);
  if (VdxWriteLogEnabled()) VdxLogOpen();
}

bool VdxProcessEnding() { return g_processEnding.load(); }

void DriverProcessDetach(bool processEnding) {
  SetLibraryUnloading(true);
  if (processEnding) {
    // The process's threads ended wherever they were, the driver's in the middle of a batch
    // among them, holding the locks they held: nothing here may wait for one. What the library
    // holds goes with the process.
    g_processEnding = true;
    return;
  }
  if (!processEnding) {
    try {
      VdxTerminateImpl(true);
    } catch (...) {
    }
    CStiInstance::Shutdown(true);
  }
  VdxLogRelease();
  VdxThreadListClear();
  VdxLastErrorFree();
  if (g_help) FreeLibrary(g_help);
  g_help = nullptr;
  LocalizerUnload();
}
