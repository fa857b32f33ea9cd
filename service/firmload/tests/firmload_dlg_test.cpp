// The Firm Load dialog under the display, driven as a user would: the file asked for, the load
// run to its end with full counts and bars (screenshot), OK and Cancel ignored while it runs;
// Cancel in the file dialog and a missing file touch nothing.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "firm_load_dlg.h"
#include "scanner.h"
#include "service_text.h"
#include "device.h"
#include "emulated_sti.h"
#include "dialog_driver.h"
#include "host_tools.h"
#include "test_files.h"

using kt_emu::ScannerDevice;

namespace {

ScannerDevice* Emulated() { return kt_test::EmulatedStiDevice(); }

struct FirmLoadDialogTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  svc_test::Scratch dir{L"firmdlg"};
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // lets the writer's last wait end
  // The emulator's device lives as long as its DLL: kept loaded over the close and reopen of the
  // loader change, as a device keeps running its loader.
  HMODULE pin = LoadLibraryA("sti.dll");
  ~FirmLoadDialogTest() override { FreeLibrary(pin); }
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    scanner.AddDeviceName("STI\\BRENVIK KT-40 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = Emulated();
    ASSERT_NE(nullptr, device);
    // The writer's 2000 ms after the last block waits for the test; every other wait is none.
    scanner.SetWaitFunction([this](uint32_t ms) {
      if (ms == 2000) WaitForSingleObject(release, kt_test::HangGuardMs());
    });
  }
  void TearDown() override {
    CloseHandle(release);
    if (device) {
      scanner.ServiceReset();
      scanner.TestUnitReadyQuiet();
    }
  }
  INT_PTR Run(kt_test::ScriptedDialogs& boxes, const std::function<void(HWND)>& whileOpen) {
    INT_PTR result = -2;
    std::unique_ptr<CFirmLoadDlg> dialog(new CFirmLoadDlg(scanner));
    {
      kt_test::UiThread ui([&] { result = dialog->DoModal(); });
      HWND window = nullptr;
      if (whileOpen) {
        EXPECT_TRUE(kt_test::AwaitedWindow(ui.Id(), "Firm Load", &window));
        if (window) whileOpen(window);
      }
      SetEvent(release);
      EXPECT_TRUE(ui.Joined());
    }
    (void)boxes;
    return result;
  }
};

TEST_F(FirmLoadDialogTest, LoadsWithFullCountsAndIgnoresOkAndCancelMeanwhile) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(5000);
  for (uint8_t& b : data) b = uint8_t(rng());
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("d.bin"), data.data(), data.size()));
  std::string out;
  ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && srec_cat d.bin -binary -offset 0x30000 -o firm.mot -motorola "
                                "2>/dev/null", &out)) << out;
  WriteProfileStringValue(CFirmLoadDlg::kSection, "LastFile", "C:\\old\\last.mot");
  WriteProfileIntValue(CFirmLoadDlg::kSection, "AutoReset", 0);
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerFileDialog(dir.W("firm.mot"));
  const INT_PTR result = Run(boxes, [&](HWND window) {
    EXPECT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(window, IDC_FIRM_COMPARE_COUNT) == "65536 / 65536"; },
                                      "the compare count at its end"));
    EXPECT_EQ("65536 / 65536", kt_test::Text(window, IDC_FIRM_WRITE_COUNT));
    for (int bar : {IDC_FIRM_WRITE_BAR, IDC_FIRM_COMPARE_BAR}) {
      EXPECT_EQ(65536, SendMessageA(kt_test::Control(window, bar), PBM_GETPOS, 0, 0));
      EXPECT_EQ(65536, SendMessageA(kt_test::Control(window, bar), PBM_GETRANGE, FALSE, 0));
    }
    EXPECT_EQ("Write data completed.", kt_test::Text(window, IDC_FIRM_WRITE_STATUS));
    kt_test::CapturePng(window, "firm_load_done");
    // The load has not ended (the writer waits): OK and Cancel change nothing.
    SendMessageA(kt_test::Control(window, IDOK), BM_CLICK, 0, 0);  // handled when it returns
    SendMessageA(kt_test::Control(window, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
  });
  EXPECT_EQ(IDOK, result);
  const auto requests = boxes.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].messageBox);
  EXPECT_EQ("C:\\old\\last.mot", requests[0].text);
  EXPECT_EQ("MOT", requests[0].defaultExtension);
  EXPECT_EQ("MOT File(*.MOT)|*.mot|All Files(*.*)|*.*||", requests[0].caption);
  EXPECT_EQ(dir.W("firm.mot"), GetProfileStringValue(CFirmLoadDlg::kSection, "LastFile", ""));
  device = Emulated();  // the dialog opened the device again: a new emulator object
  EXPECT_EQ(data, device->FlashContents(0x30000, data.size()));
  EXPECT_EQ(0, GetProfileIntValue(CFirmLoadDlg::kSection, "AutoReset", -1));
}

TEST_F(FirmLoadDialogTest, CancelOrAMissingFileTouchNothing) {
  device->Recorder().Clear();
  {
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerFileDialog("");
    EXPECT_EQ(IDCANCEL, Run(boxes, nullptr));
    EXPECT_EQ(1u, boxes.Requests().size());
  }
  {
    kt_test::ScriptedDialogs boxes;
    boxes.AnswerFileDialog(dir.W("none.mot"));
    boxes.AnswerMessageBox(IDOK);
    EXPECT_EQ(IDCANCEL, Run(boxes, nullptr));
    const auto requests = boxes.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_TRUE(requests[1].messageBox);
    EXPECT_EQ("The object file is not exist.!!\nPlease confirm the object file.", requests[1].text);
  }
  EXPECT_TRUE(device->Recorder().Entries().empty());
}

}  // namespace
