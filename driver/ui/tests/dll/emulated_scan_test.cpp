// A resolution chosen in the settings sheet reaches the emulated scanner: the next batch's SET
// WINDOW carries it.
#include <gtest/gtest.h>
#include <windows.h>
#include <prsht.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "device_state.h"
#include "dialog_driver.h"
#include "document.h"
#include "driver_dll.h"
#include "emulator_env.h"

namespace {

typedef int(__stdcall* FnSetDialog)(HINSTANCE, HWND);
typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnVoid)();
typedef int(__stdcall* FnDialog)(HINSTANCE, HWND, int);

// The driver library over the emulated scanner, its dialog and scan exports bound by name.
class DialogOnTheEmulator : public testing::Test {
 protected:
  void SetUp() override {
    // The emulated scanner behind the driver. The test needs it directly to fill the hopper and
    // read back what was sent, so nothing else is set up without it.
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
    ASSERT_TRUE(dll.Loaded());
    setDialog = reinterpret_cast<FnSetDialog>(dll.Proc("VdxDrvSetDialog"));
    dialog = reinterpret_cast<FnDialog>(dll.Proc("VdxDrvDialog"));
    start = reinterpret_cast<FnStartScan>(dll.Proc("VdxStartScan"));
    abortScan = reinterpret_cast<FnVoid>(dll.Proc("VdxAbortScan"));
    ASSERT_TRUE(setDialog && dialog && start && abortScan);
  }
  void TearDown() override {
    // The sheet's thread runs library code and writes `result`, so its object goes before the
    // library is terminated.
    ui.reset();
    dll.VdxTerminate();
  }
  // Opens the settings sheet on a thread of its own; its frame once shown.
  HWND OpenSheet() {
    ui.reset(new kt_test::UiThread([this] { result = setDialog(nullptr, nullptr); }));
    HWND frame = nullptr;
    EXPECT_TRUE(kt_test::AwaitedWindow(ui->Id(), "Brenvik KT-40 / 70 / S1", &frame));
    return frame;
  }

  // Not owned: the fixture never frees it. Changes to its state can therefore outlast a test,
  // which is why the counter test puts its value back.
  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
  FnSetDialog setDialog = nullptr;
  FnDialog dialog = nullptr;
  FnStartScan start = nullptr;
  FnVoid abortScan = nullptr;
  std::unique_ptr<kt_test::UiThread> ui;
  std::atomic<int> result{-1};
};

TEST_F(DialogOnTheEmulator, ThreeHundredDpiChosenOnBasicIsSentWithTheNextBatch) {
  ASSERT_EQ(dll.VdxProbe(), 0);
  HWND frame = OpenSheet();
  ASSERT_NE(frame, nullptr);
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND list = nullptr;
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char text[64] = "";
    GetWindowTextA(child, text, sizeof text);
    // The list follows its label in z-order, and the label is compared with its ampersand.
    if (std::string(text) == "Dots pe&r inch :") list = GetWindow(child, GW_HWNDNEXT);
  }
  ASSERT_NE(list, nullptr);
  LRESULT item = SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("300 dpi"));
  ASSERT_NE(item, CB_ERR);
  SendMessageA(list, CB_SETCURSEL, WPARAM(item), 0);
  // Setting the selection by message notifies nobody, so the page is told of the choice by hand.
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELENDOK), reinterpret_cast<LPARAM>(list));
  PostMessageA(frame, WM_COMMAND, IDOK, 0);
  // The batch must not start before the sheet has closed, and `result` is final only after the
  // join.
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 0);
  int resolution = 0;
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  EXPECT_EQ(resolution, 300);

  kt_emu::DocumentSpec doc;
  doc.number = 1;
  doc.codeLine = kt_emu::DefaultCodeLine(1);
  device->LoadHopper({doc});
  // Drops what the probe had the scanner record, so a command found below comes from this batch.
  device->Recorder().Clear();
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  abortScan();
  // 0x24 is the SCSI operation code of SET WINDOW.
  ASSERT_FALSE(device->Recorder().WithOpcode(0x24).empty());
  // Without any window the loop below would check nothing and pass.
  ASSERT_FALSE(device->Windows().empty());
  for (const auto& w : device->Windows()) {
    EXPECT_EQ(w.second.xResolution, 300) << "window " << w.first;
    EXPECT_EQ(w.second.yResolution, 300) << "window " << w.first;
  }
}

// While a batch runs no dialog opens: every dialog export answers 1002, before it looks at the
// type; once the batch has ended they answer as before.
TEST_F(DialogOnTheEmulator, DuringABatchEveryDialogExportIsBusy) {
  ASSERT_EQ(dll.VdxProbe(), 0);
  std::vector<kt_emu::DocumentSpec> docs(2);
  for (int i = 0; i < 2; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(docs);
  // The batch is left open until `abortScan` below, so the calls in between meet a running one.
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  // Type 2 is the telling case: it is unknown and gives 5 when no batch runs, so 1002 here shows
  // that the running batch is checked first. The refused calls open no window and can run on this
  // thread.
  const struct {
    const char* call;
    std::function<int()> run;
  } calls[] = {{"VdxDrvSetDialog", [&] { return setDialog(nullptr, nullptr); }},
               {"VdxDrvDialog type 1", [&] { return dialog(nullptr, nullptr, 1); }},
               {"VdxDrvDialog type 2", [&] { return dialog(nullptr, nullptr, 2); }}};
  for (const auto& c : calls) {
    // Cleared before each call, so that a 1002 left by the one before cannot pass for its own.
    dll.VdxSetLastError(0);
    EXPECT_EQ(c.run(), 1002) << c.call;
    EXPECT_EQ(dll.VdxGetLastError(), 1002) << c.call;
  }
  EXPECT_EQ(abortScan(), 0);
  EXPECT_EQ(dialog(nullptr, nullptr, 2), 5);
}

// The sheet's About button without a caller's callback opens the About dialog, which reads the
// device's counters as it opens.
TEST_F(DialogOnTheEmulator, TheAboutDialogShowsTheDevicesCounters) {
  struct CountKept {  // the device's own count again afterwards
    kt_emu::ScannerDevice* device;
    uint32_t count;
    // A destructor also runs when a failed assertion leaves the test early. It reads the state
    // afresh and replaces just the count, so other changes to the device are kept.
    ~CountKept() {
      kt_emu::DeviceState state = device->State();
      state.SetServiceValue(kt_emu::DeviceState::kTotalScanningCount, count);
      device->SetState(state);
    }
  } kept{device, device->State().ServiceValue(kt_emu::DeviceState::kTotalScanningCount)};
  kt_emu::DeviceState state = device->State();
  state.SetServiceValue(kt_emu::DeviceState::kTotalScanningCount, 123456);
  // The edited state is a local object; the device has the new count only after this call. It is
  // set before the sheet opens, as the dialog reads the counters when it opens.
  device->SetState(state);
  ASSERT_EQ(dll.VdxProbe(), 0);
  HWND frame = OpenSheet();
  ASSERT_NE(frame, nullptr);
  HWND page = reinterpret_cast<HWND>(SendMessageA(frame, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND about = FindWindowExA(page, nullptr, "Button", "Abo&ut...");
  ASSERT_NE(about, nullptr);
  // Posted, since a sent click would not return while its handler keeps the About dialog open.
  PostMessageA(page, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(about), BN_CLICKED), reinterpret_cast<LPARAM>(about));
  HWND box = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), "About", &box));
  std::string count;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char text[128] = "";
    GetWindowTextA(child, text, sizeof text);
    if (std::string(text) == "Total Scanning Count :") {
      // The value is in the control after its label. The buffer is reused, as the label's text is
      // no longer needed.
      GetWindowTextA(GetWindow(child, GW_HWNDNEXT), text, sizeof text);
      count = text;
    }
  }
  EXPECT_EQ(count, "123456");
  kt_test::CapturePng(box, "about-emulated-kt70");
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  // The sheet is cancelled only after the dialog on top of it has gone.
  ASSERT_TRUE(kt_test::AwaitedGone(box, "the About dialog"));
  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(ui->Joined());
  EXPECT_EQ(result, 29);
}

}  // namespace
