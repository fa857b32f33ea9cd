// A batch from the emulated scanner through every stage: the scan thread reads the device
// through the driver's command calls, and the page reads hand out the pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverModule.h"
#include "DriverProcess.h"
#include "FileSaveProc.h"
#include "Image.h"
#include "ScanPipeline.h"
#include "ScanThread.h"
#include "VdxDriver.h"
#include "VdxExports.h"
#include "VdxStatus.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "qelsti.h"

namespace {

void NoWait(DWORD) { Sleep(1); }

class EmulatedScan : public testing::Test {
 protected:
  void SetUp() override {
    folder = kt_test::MakeTempDir(L"scan-inproc");
    CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
    for (const wchar_t* name : {L"QelVSOsprin.DLL", L"QelVSSkerin.DLL"})
      CopyFileW(kt_test::BinPath(L"KtPassThroughVS.dll").c_str(), (folder + L"\\" + name).c_str(), FALSE);
    anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
    ASSERT_NE(anchor, nullptr);
    SetDriverModule(anchor);
    kt_emu::HostSettings settings{"KT-70", "", kt_test::MakeTempDir(L"scan-state")};
    device = kt_emu::CreateDevice(settings);
    ASSERT_TRUE(device);
    sti = kt_emu::CreateEmulatedQelSti(device);
    ASSERT_EQ(0, VdxProbeCore(sti));
    driver = GetDriver();
    ASSERT_NE(nullptr, driver);
  }
  void TearDown() override {
    VdxTerminate();
    SetDriverModule(nullptr);
    if (anchor) FreeLibrary(anchor);
    if (sti) sti->Release();
  }

  void Load(int documents, const std::vector<std::pair<int, std::string>>& jams = {}) {
    std::vector<kt_emu::DocumentSpec> docs;
    docs.resize(size_t(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    for (const auto& j : jams) docs[size_t(j.first)].jamCode = j.second;
    device->LoadHopper(docs);
  }

  // Reads every page; the heights and sides as text, and the final result.
  int ReadAll(VdxScanPipeline& pipeline, std::vector<std::string>* pages = nullptr) {
    CImage page;
    int result;
    while ((result = pipeline.ReadPage(&page)) == 0) {
      int32_t window = 0, code = 0;
      pipeline.GetFinalPageInformation(183, &window, &code);
      if (pages) pages->push_back(std::to_string(window));
    }
    return result;
  }

  std::wstring folder;
  HMODULE anchor = nullptr;
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* sti = nullptr;
  VdxOsprin* driver = nullptr;
};

TEST_F(EmulatedScan, ADuplexBatchPassesEveryStageAndEndsWith6) {
  Load(3);
  driver->ParSet(3, 0);  // both sides
  VdxScanThread scan(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&scan);
  pipeline.SetWait(&NoWait);
  const DWORD handles = [] {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
  }();
  ASSERT_NE(nullptr, pipeline.StartScan());
  std::vector<std::string> pages;
  EXPECT_EQ(VDX_NOPAPER, ReadAll(pipeline, &pages));
  const std::vector<std::string> expected = {"1", "-1", "1", "-1", "1", "-1"};
  EXPECT_EQ(expected, pages);
  CImage page;
  EXPECT_EQ(VDX_NOPAPER, pipeline.ReadPage(&page));
  pipeline.FlashScannedImage();
  EXPECT_EQ(0, pipeline.GetRunningStages());
  DWORD after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &after);
  EXPECT_LE(after, handles + 2);  // the stage threads' handles are gone
  // One SCAN per document, naming both windows; the usage record at the end.
  auto scans = device->Recorder().WithOpcode(0x1B);
  EXPECT_EQ(4u, scans.size());  // the fourth finds the hopper empty
  auto sends = device->Recorder().WithOpcode(0x2A, 0xA4);
  ASSERT_EQ(1u, sends.size());
  const std::vector<uint8_t> usage = sends[0].dataOut;
  ASSERT_EQ(544u, usage.size());
  EXPECT_EQ(0x59, usage[3]);
}
}  // namespace
