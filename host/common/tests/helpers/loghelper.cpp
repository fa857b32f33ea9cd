// Helper process of the logging tests.
//   loghelper write NAME COUNT LENGTH RECORDS TAG   writes RECORDS records "TAG n" to segment NAME
//   loghelper hold NAME write|read|exclusive EVENT   takes the hold on NAME's lock word, sets the
//                                                     event EVENT and waits to be killed
//   loghelper setup MODULE INDEX                     loads the module and logs through a context
//   loghelper dumpexit MODULE                        logs until a dump starts, then ends
//   loghelper geometry NAME COUNT LENGTH              opens NAME asking for that geometry and
//                                                     prints the one it got: "COUNT LENGTH"
//   loghelper dumpsoff NAME COUNT LENGTH              opens NAME and switches its dumps off
// Named objects get the prefix in KT_LOG_PREFIX, as in the library's test builds (linked here).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_seams.h"
#include "hang_guard.h"
#include "shared_memory_logger.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "write" && argc == 7) {
    SharedMemoryLogger context;
    if (!context.Open(argv[2], uint32_t(atoi(argv[3])), uint32_t(atoi(argv[4])), false)) return 3;
    Logger log(&context);
    const int n = atoi(argv[5]);
    for (int i = 0; i < n; ++i)
      if (!log.Log(argv[6], " ", i)) return 4;
    return 0;
  }
  if ((cmd == "geometry" || cmd == "dumpsoff") && argc == 5) {
    SharedMemoryLogger context;
    if (!context.Open(argv[2], uint32_t(atoi(argv[3])), uint32_t(atoi(argv[4])), false)) return 3;
    if (cmd == "dumpsoff") context.GetLogger().DisableAutoDump();
    else printf("%u %u\n", context.GetLogger().GetRecordCount(), context.GetLogger().GetRecordLength());
    return 0;
  }
  if (cmd == "hold" && argc == 5) {
    SharedMemoryHandle lock(Zor::Logging::LogObjectName("Global\\" + std::string(argv[2]) + "Lk"), 4);
    volatile LONG* word = static_cast<volatile LONG*>(lock.GetData());
    if (!word) return 3;
    const std::string kind = argv[3];
    bool held;
    Zor::Logging::WriteLock* w = nullptr;
    Zor::Logging::ReadLock* r = nullptr;
    Zor::Logging::ExclusiveLock* x = nullptr;
    if (kind == "write") held = (w = new Zor::Logging::WriteLock(word))->Held();
    else if (kind == "read") held = (r = new Zor::Logging::ReadLock(word))->Held();
    else held = (x = new Zor::Logging::ExclusiveLock(word))->Held();
    if (!held) return 4;
    HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
    if (!ev) return 5;
    SetEvent(ev);
    Sleep(kt_test::HangGuardMs());  // killed by the test while holding; the bound only ends a forgotten helper
    return 0;
  }
  if (cmd == "dumpexit" && argc == 3) {  // starts an automatic dump and ends at once
    HMODULE m = LoadLibraryA(argv[2]);
    if (!m) return 3;
    auto logFrom = reinterpret_cast<int (*)(int, const char*)>(GetProcAddress(m, "LogFrom"));
    for (int i = 0; i < 900; ++i) logFrom(1, "towards a dump");
    return 0;
  }
  if (cmd == "setup" && argc == 4) {
    HMODULE m = LoadLibraryA(argv[2]);
    if (!m) return 3;
    auto logFrom = reinterpret_cast<int (*)(int, const char*)>(GetProcAddress(m, "LogFrom"));
    if (!logFrom) return 4;
    const int ok = logFrom(atoi(argv[3]), "from a helper");
    FreeLibrary(m);
    return ok ? 0 : 6;
  }
  return 2;
}
