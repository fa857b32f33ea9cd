// A program that frees the driver library in the middle of a batch, without ending the scan
// first: the call returns (the library's threads keep it loaded until they are done), after a
// later load a terminate ends that batch (a probe alone answers busy: the batch holds fed
// documents) and the library scans again, and it goes away once it is freed after a terminate.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "hang_guard.h"

namespace {

typedef int(__stdcall* FnVoid)();
typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

void LoadHopper(kt_emu::ScannerDevice* device, int documents) {
  std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
  for (int i = 0; i < documents; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(docs);
}

DWORD WINAPI FreeOnThread(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : 1; }

// Frees `module` on a thread of its own; false when the call did not return (within the hang guard).
bool FreeReturns(HMODULE module) {
  HANDLE thread = CreateThread(nullptr, 0, &FreeOnThread, module, 0, nullptr);
  if (!thread) return false;
  const bool returned = WaitForSingleObject(thread, kt_test::HangGuardMs()) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return returned;
}

// Reads pages until a nonzero result, which it returns; counts the pages.
int ReadAll(FnRecord readPage, FnRecord release, int* pages) {
  for (int guard = 0; guard < 100; ++guard) {
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    const int result = readPage(&record);
    if (result != 0) return result;
    ++*pages;
    release(&record);
  }
  return -1;
}

TEST(DriverUnload, FreeingMidBatchReturnsAndTheNextLoadScans) {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(device, nullptr);
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  const std::wstring path = dll.folder + L"\\VeskOsprin.dll";

  struct Case {
    const char* name;
    int pagesReadFirst;  // before the library is freed
  } cases[] = {{"started, nothing read", 0}, {"one page read", 1}, {"a document read", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto probe = FnVoid(GetProcAddress(module, "VdxProbe"));
    auto terminate = FnVoid(GetProcAddress(module, "VdxTerminate"));
    auto start = FnStartScan(GetProcAddress(module, "VdxStartScan"));
    auto readPage = FnRecord(GetProcAddress(module, "VdxReadPage"));
    auto release = FnRecord(GetProcAddress(module, "VdxReleaseImage"));
    ASSERT_TRUE(probe && terminate && start && readPage && release);
    if (&c != &cases[0]) {
      // The library stayed loaded with the batch freed before: a probe does not drop the
      // documents it fed (busy); a terminate ends that batch.
      EXPECT_EQ(probe(), 1002);
      EXPECT_EQ(terminate(), 0);
    }
    ASSERT_EQ(probe(), 0);
    LoadHopper(device, 5);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    for (int i = 0; i < c.pagesReadFirst; ++i) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      ASSERT_EQ(readPage(&record), 0);
      release(&record);
    }
    ASSERT_TRUE(FreeReturns(module)) << "FreeLibrary mid-batch did not return";
  }
  FreeLibrary(dll.module);  // the fixture's own load

  // Loaded again (its threads kept it loaded), the library still holds the abandoned batch with
  // the documents it fed: a probe answers busy rather than drop them; a terminate ends it, and
  // the library probes and scans a whole batch.
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FnVoid(GetProcAddress(module, "VdxProbe"))(), 1002);
  EXPECT_EQ(FnVoid(GetProcAddress(module, "VdxTerminate"))(), 0);
  ASSERT_EQ(FnVoid(GetProcAddress(module, "VdxProbe"))(), 0);
  typedef int(__stdcall * FnSet)(int, intptr_t);
  ASSERT_EQ(FnSet(GetProcAddress(module, "VdxParSet"))(3, 1), 0);  // "Duplex": both sides
  LoadHopper(device, 2);
  ASSERT_EQ(FnStartScan(GetProcAddress(module, "VdxStartScan"))(nullptr, 0, 0), 0);
  int pages = 0;
  EXPECT_EQ(ReadAll(FnRecord(GetProcAddress(module, "VdxReadPage")), FnRecord(GetProcAddress(module, "VdxReleaseImage")),
                    &pages),
            6);
  EXPECT_EQ(pages, 4);
  FnVoid(GetProcAddress(module, "VdxTerminate"))();
  dll.module = nullptr;
  ASSERT_TRUE(FreeReturns(module));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the library stayed loaded after a terminate and a free";
}

}  // namespace
