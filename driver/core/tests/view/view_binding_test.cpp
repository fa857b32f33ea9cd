// The driver's image views through its exports: parameters 229 to 233 with windows of a test
// window, pages read from the emulated KT-70 shown in them, and the binding's errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "qel_sti.h"
#include "document.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "emulated_qelsti.h"
#include "view_window.h"
#include "process_start.h"

using namespace view_test;

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

// The view record as a caller of this build declares it: the handles in their natural places.
struct ViewRecord {
  uint32_t size;
  HWND front;
  HWND back;
};
const uint32_t kViewRecordSize = sizeof(ViewRecord);  // 12, or 24 in a 64-bit build

class DriverView : public testing::Test {
 protected:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(dll.Loaded());
    ASSERT_TRUE(CopyBuildFile(L"QelOwView.dll", dll.folder, L"QelOwView.dll"));
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override {
    if (dll.Loaded()) dll.VdxTerminate();
  }
  int SetAndCode(int id, intptr_t value) {
    dll.VdxSetLastError(0);
    int result = dll.VdxParSet(id, value);
    return result == 0 ? 0 : dll.VdxGetLastError();
  }
  bool ViewLoaded() { return GetModuleHandleW(L"QelOwView.dll") != nullptr; }

  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
};

TEST_F(DriverView, PagesFromTheScannerAreShownFittedInTheirSidesWindows) {
  TestWindow window(2, 500, 500);
  ASSERT_TRUE(window.top && window.children[0] && window.children[1]) << "the test window was not made";
  ViewRecord record = {kViewRecordSize, window.children[0], window.children[1]};
  ASSERT_EQ(dll.VdxParSet(229, reinterpret_cast<intptr_t>(&record)), 0);
  HWND front = ChildOfClass(window.children[0], L"VdxView");
  HWND back = ChildOfClass(window.children[1], L"VdxView");
  ASSERT_TRUE(front && back);
  EXPECT_EQ(ReadPixels(front).At(250, 250), Grey(128));  // nothing shown yet

  auto start = FnStartScan(dll.Proc("VdxStartScan"));
  auto readPage = FnRecord(dll.Proc("VdxReadPage"));
  auto release = FnRecord(dll.Proc("VdxReleaseImage"));
  ASSERT_TRUE(start && readPage && release);
  // Duplex, grey, auto size: the first document's front and back.
  for (auto v : {std::pair<int, int>{3, 1}, {22, 4}, {12, 1}}) ASSERT_EQ(dll.VdxParSet(v.first, v.second), 0);
  device->LoadHopper(kt_emu::DefaultBatch());
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  QELIMAGEINFO pages[2] = {};
  for (QELIMAGEINFO& page : pages) {
    page.cbSize = QELIMAGEINFO_SIZE;
    ASSERT_EQ(readPage(&page), 0);
  }
  ASSERT_EQ(dll.VdxParSet(231, reinterpret_cast<intptr_t>(&pages[0])), 0);
  ASSERT_EQ(dll.VdxParSet(232, reinterpret_cast<intptr_t>(&pages[1])), 0);
  // The rest of the batch is not needed.
  typedef int(__stdcall* FnVoid)();
  ASSERT_EQ(FnVoid(dll.Proc("VdxStopScan"))(), 0);
  for (int guard = 0; guard < 20; ++guard) {
    QELIMAGEINFO rest = {};
    rest.cbSize = QELIMAGEINFO_SIZE;
    if (readPage(&rest) != 0) break;
    release(&rest);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "front" : "back");
    const QELIMAGEINFO& page = pages[i];
    Pixels p = ReadPixels(i == 0 ? front : back);
    // The fit rule: the page's width fills the window, its height in proportion, grey below.
    const int dw = int(std::min<int64_t>(500, int64_t(page.lWidth) * 500 / page.lHeight));
    const int dh = int(std::min<int64_t>(500, int64_t(page.lHeight) * 500 / page.lWidth));
    EXPECT_EQ(dw, 500);
    ASSERT_LT(dh, 500);
    EXPECT_EQ(p.At(250, dh), Grey(128));
    EXPECT_EQ(p.At(499, 499), Grey(128));
    // Inside the drawing the pixels are the page's greys (not the background).
    int page_pixels = 0;
    for (int x = 0; x < 500; x += 7)
      if (p.At(x, dh / 2) != Grey(128)) ++page_pixels;
    EXPECT_GT(page_pixels, 50);
    const uint32_t corner = p.At(0, 0);
    EXPECT_EQ(corner & 0xFF, (corner >> 8) & 0xFF);  // grey
  }
  SaveBmp(ReadPixels(window.top), kt_test::BinPath(L"driver-view-screenshot.bmp"));
  for (QELIMAGEINFO& page : pages) release(&page);

  // 230 closes both windows; 233 makes them again, grey until the next page.
  ASSERT_EQ(dll.VdxParSet(230, 0), 0);
  EXPECT_EQ(ChildOfClass(window.children[0], L"VdxView"), nullptr);
  EXPECT_EQ(ChildOfClass(window.children[1], L"VdxView"), nullptr);
  ASSERT_EQ(dll.VdxParSet(233, 0), 0);
  ASSERT_EQ(dll.VdxParSet(229, reinterpret_cast<intptr_t>(&record)), 0);
  front = ChildOfClass(window.children[0], L"VdxView");
  ASSERT_NE(front, nullptr);
  ASSERT_EQ(dll.VdxParSet(233, 0), 0);
  front = ChildOfClass(window.children[0], L"VdxView");
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(ReadPixels(front).At(10, 10), Grey(128));
}

TEST_F(DriverView, OpeningTwiceReleasesTheFirstViewsAndTerminateFreesTheLibrary) {
  TestWindow window(2, 300, 300);
  ASSERT_TRUE(window.top && window.children[0]) << "the test window was not made";
  ViewRecord record = {kViewRecordSize, window.children[0], nullptr};  // a front view only
  ASSERT_EQ(dll.VdxParSet(229, reinterpret_cast<intptr_t>(&record)), 0);
  EXPECT_TRUE(ViewLoaded());
  EXPECT_EQ(CountChildrenOfClass(window.children[1], L"VdxView"), 0);
  ASSERT_EQ(dll.VdxParSet(229, reinterpret_cast<intptr_t>(&record)), 0);
  EXPECT_EQ(CountChildrenOfClass(window.children[0], L"VdxView"), 1);  // the first view's window went with it
  // The back view exists without a window: showing on it does nothing.
  std::vector<uint8_t> bits(64 * 64, 0);
  QELIMAGEINFO page = {QELIMAGEINFO_SIZE, bits.data(), 0, 0, 64, 64, 64, uint32_t(bits.size()), 8, 1, 0, 200, 200};
  EXPECT_EQ(dll.VdxParSet(232, reinterpret_cast<intptr_t>(&page)), 0);
  EXPECT_EQ(dll.VdxParSet(231, reinterpret_cast<intptr_t>(&page)), 0);
  EXPECT_EQ(ReadPixels(ChildOfClass(window.children[0], L"VdxView")).At(0, 0), Grey(0));
  ASSERT_EQ(dll.VdxTerminate(), 0);
  EXPECT_FALSE(ViewLoaded());
  EXPECT_EQ(CountChildrenOfClass(window.children[0], L"VdxView"), 0);
}

TEST_F(DriverView, CallsBeforeOpeningDoNothingAndBadRecordsFail) {
  std::vector<uint8_t> bits(64 * 64, 0);
  QELIMAGEINFO page = {QELIMAGEINFO_SIZE, bits.data(), 0, 0, 64, 64, 64, uint32_t(bits.size()), 8, 1, 0, 200, 200};
  for (int id : {230, 231, 232, 233}) EXPECT_EQ(SetAndCode(id, reinterpret_cast<intptr_t>(&page)), 0) << id;
  EXPECT_FALSE(ViewLoaded());

  ViewRecord small = {8, nullptr, nullptr};
  EXPECT_EQ(SetAndCode(229, reinterpret_cast<intptr_t>(&small)), 5);
  if (sizeof(void*) == 8) {
    // The sizes of the record with 32-bit fields and packed to 4 bytes: their handles would be
    // read from the wrong places.
    for (uint32_t size : {12u, 20u}) {
      ViewRecord other = {size, nullptr, nullptr};
      EXPECT_EQ(SetAndCode(229, reinterpret_cast<intptr_t>(&other)), 5) << size;
    }
  }
  EXPECT_EQ(SetAndCode(229, 0), 5);
  EXPECT_FALSE(ViewLoaded());  // nothing loaded

  TestWindow window(1, 200, 200);
  ViewRecord record = {kViewRecordSize, window.children[0], nullptr};
  ASSERT_EQ(SetAndCode(229, reinterpret_cast<intptr_t>(&record)), 0);
  HWND front = ChildOfClass(window.children[0], L"VdxView");
  ASSERT_EQ(SetAndCode(231, reinterpret_cast<intptr_t>(&page)), 0);
  struct Case {
    const char* what;
    void (*spoil)(QELIMAGEINFO&);
    int code;
  } cases[] = {
      {"width 0", [](QELIMAGEINFO& i) { i.lWidth = 0; }, 1000},
      {"height 0", [](QELIMAGEINFO& i) { i.lHeight = 0; }, 1000},
      {"rows shorter than the width", [](QELIMAGEINFO& i) { i.lSync = 32; }, 1000},
      {"data shorter than the rows", [](QELIMAGEINFO& i) { i.tImageSize = 64 * 63; }, 1000},
      {"colour in line order", [](QELIMAGEINFO& i) {
         i.lSpp = 3;
         i.dwRGBOrder = 1;
       }, 1000},
  };
  for (const Case& c : cases) {
    QELIMAGEINFO bad = page;
    std::vector<uint8_t> light(bits.size(), 250);
    bad.lpImage = light.data();
    c.spoil(bad);
    EXPECT_EQ(SetAndCode(231, reinterpret_cast<intptr_t>(&bad)), c.code) << c.what;
    EXPECT_EQ(ReadPixels(front).At(0, 0), Grey(0)) << c.what << ": the earlier page stays";
  }
  EXPECT_EQ(SetAndCode(231, 0), 5);
  ViewRecord notWindows = {kViewRecordSize, reinterpret_cast<HWND>(uintptr_t(0x1234)), nullptr};
  EXPECT_EQ(SetAndCode(229, reinterpret_cast<intptr_t>(&notWindows)), 27);
}

// Run in a process of its own, from a folder without the view library (see below).
TEST(DriverViewMissing, WithoutTheLibraryOpeningFailsWith1001) {
  if (GetEnvironmentVariableW(L"KT_VIEW_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs in the child process";
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  kt_emu::HostSettings settings{"KT-70", "", kt_test::MakeTempDir(L"view-missing-state")};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  ASSERT_TRUE(device);
  VDXPROBEINFO probe{0, 0, kt_emu::CreateEmulatedQelSti(device)};
  ASSERT_EQ(dll.VdxProbeEx(&probe), 0);
  ViewRecord record = {kViewRecordSize, nullptr, nullptr};
  dll.VdxSetLastError(0);
  EXPECT_NE(dll.VdxParSet(229, reinterpret_cast<intptr_t>(&record)), 0);
  EXPECT_EQ(dll.VdxGetLastError(), 1001);
  EXPECT_EQ(GetModuleHandleW(L"QelOwView.dll"), nullptr);
  dll.VdxTerminate();
}

// This program copied with the driver into a folder of its own: neither beside the driver nor
// beside the program is there a QelOwView.dll.
TEST(DriverViewMissing, RunsInAFolderWithoutTheLibrary) {
  if (GetEnvironmentVariableW(L"KT_VIEW_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  const std::wstring folder = kt_test::MakeTempDir(L"view-missing");
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring exe = folder + L"\\driver_view_tests.exe";
  ASSERT_TRUE(CopyFileW(self, exe.c_str(), FALSE));
  for (const wchar_t* file : {L"VeskOsprin.dll", L"KtPassThroughVS.dll", L"libstdc++-6.dll", L"libwinpthread-1.dll",
                              L"libgcc_s_seh-1.dll", L"libgcc_s_dw2-1.dll"})
    CopyBuildFile(file, folder, file);
  SetEnvironmentVariableW(L"KT_VIEW_CHILD", L"1");
  std::wstring command = L"\"" + exe + L"\" --gtest_filter=DriverViewMissing.WithoutTheLibraryOpeningFailsWith1001";
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  BOOL started = kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi);
  SetEnvironmentVariableW(L"KT_VIEW_CHILD", nullptr);
  ASSERT_TRUE(started);
  WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs());  // a hang guard only
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
}

}  // namespace
