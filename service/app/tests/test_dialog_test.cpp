// The Test dialog against the emulator: unit ready, identification, the restart test's
// countdown, loader and firmware, the power LED and the DFD wave file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tool_dialogs.h"
#include "tool_fixture.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::UiThread;
using tool_test::ToolTest;

namespace {
// The thread is declared last, so the dialog and hwnd exist before its function can use them, and
// it is destroyed before them. Each test waits for the window, works the controls from its own
// thread, then presses button 8 and joins.
struct TestRun {
  CTestDlg dialog;
  HWND hwnd = nullptr;
  UiThread thread{[this] { DoModalLocalized(dialog, IDD_TEST); }};
};
}  // namespace

TEST_F(ToolTest, TestDialogUnitReadyInquiryAndLoader) {
  // Declared before the run, so the scripted answers outlive the dialog thread that asks for them.
  kt_test::ScriptedDialogs boxes;
  TestRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Test", &run.hwnd));
  const HWND dlg = run.hwnd;
  kt_test::CapturePng(dlg, "tool_test");
  Click(dlg, 9);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(dlg, 1088) == "OK"; }, "TEST UNIT READY"));
  Click(dlg, 10);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(dlg, 1089).empty(); }, "the identification"));
  // Kept for the end of the test, where the text after the reset must equal it.
  const std::string firmware = kt_test::Text(dlg, 1089);
  EXPECT_EQ(scanner->GetInquiryText(), firmware);
  // B&oot: the loader answers with a revision starting with "B".
  boxes.AnswerMessageBox(IDOK);
  // The answer is queued before the press, so the box finds it waiting.
  Click(dlg, 1024);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  EXPECT_EQ("boot", boxes.Requests()[0].text);
  // Without clearing the field, the wait below would pass at once on the earlier identification.
  kt_test::SetText(dlg, 1089, "");
  Click(dlg, 10);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(dlg, 1089).empty(); }, "the loader's identification"));
  // In a SCSI inquiry 8 vendor and 16 product characters come first, so the revision begins at
  // index 24.
  EXPECT_EQ('B', kt_test::Text(dlg, 1089)[24]);
  // R&eselect: the firmware again.
  boxes.AnswerMessageBox(IDOK);
  Click(dlg, 1023);
  // Requests are counted from the start of the test: the boot box is number 0, this one number 1.
  ASSERT_TRUE(boxes.AwaitRequests(2));
  EXPECT_EQ("reset", boxes.Requests()[1].text);
  kt_test::SetText(dlg, 1089, "");
  Click(dlg, 10);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !kt_test::Text(dlg, 1089).empty(); }, "the firmware's identification"));
  EXPECT_EQ(firmware, kt_test::Text(dlg, 1089));
  Click(dlg, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, TestDialogSmallDialogs) {
  TestRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Test", &run.hwnd));
  // The first value is shown as a signed 16-bit number: 0xFFFE is 65534, and 65534 - 65536 = -2.
  scanner->SetResistData(0xFFFE, 12);
  Click(run.hwnd, 13);
  HWND regist = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "TarnTool", &regist));
  EXPECT_EQ("-2", kt_test::Text(regist, 1275));
  EXPECT_EQ("12", kt_test::Text(regist, 1167));
  EXPECT_FALSE(IsWindowEnabled(kt_test::Control(regist, 1274)));
  kt_test::CapturePng(regist, "tool_regist_data");
  Click(regist, IDCANCEL);
  ASSERT_TRUE(kt_test::AwaitedGone(regist, "the Regist data dialog"));
  Click(run.hwnd, 12);
  HWND descriptor = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Temp Descriptor ID", &descriptor));
  // Eleven characters are typed and eight must remain. An edit control's limit holds for typing,
  // not for text set by program.
  kt_test::Type(kt_test::Control(descriptor, 1166), "123456789AB");
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(descriptor, 1166) == "12345678"; }, "8 characters"));
  kt_test::CapturePng(descriptor, "tool_temp_descriptor");
  Click(descriptor, IDOK);
  ASSERT_TRUE(kt_test::AwaitedGone(descriptor, "the Temp Descriptor dialog"));
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, TestDialogBlinkFlipsOnlyOnSuccess) {
  TestRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Test", &run.hwnd));
  // The flag is not part of the dialog and may start either way, so the test compares with this
  // value only.
  const bool before = GetBlinkState();
  Click(run.hwnd, 1165);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return GetBlinkState() != before; }, "the blink flag"));
  EXPECT_EQ(!before, device->Switches().powerLedBlinking);
  // A refused command leaves the flag; the next press asks the same again.
  device->InjectSenseOnOpcode(0x2A, kt_emu::Sense::Make(5, 0x24, 0x00));
  // Starting from false, the first press above gave true; the refused one here leaves true, and
  // the next gives false again.
  Click(run.hwnd, 1165);
  Click(run.hwnd, 1165);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return GetBlinkState() == before; }, "the flag back"));
  EXPECT_EQ(before, device->Switches().powerLedBlinking);
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, TestDialogDfdWaveReplacesTheFile) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  // The process id keeps test programs running side by side off each other's file.
  const std::string path = std::string(folder) + "kt_tool_dfd_" + std::to_string(GetCurrentProcessId()) + ".dat";
  { std::ofstream(path, std::ios::binary) << std::string(3000, 'z'); }
  CMsgBuffer expected(1024);
  // Read before the dialog starts, so the two threads do not use the scanner at once.
  scanner->ReadDeviceData(DeviceData::kType, DeviceData::kReadDfdWave, expected);
  // The file dialog moves the current folder to the chosen file's; it is put back at the end.
  struct KeepFolder {
    char path[MAX_PATH] = {};
    KeepFolder() { GetCurrentDirectoryA(MAX_PATH, path); }
    ~KeepFolder() { SetCurrentDirectoryA(path); }
  } keepFolder;
  kt_test::ScriptedDialogs boxes;
  boxes.AnswerFileDialog(path);
  TestRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Test", &run.hwnd));
  Click(run.hwnd, 1281);
  ASSERT_TRUE(boxes.AwaitRequests(1));
  // False means a save dialog was asked for, not an open one.
  EXPECT_FALSE(boxes.Requests()[0].open);
  EXPECT_EQ("dat", boxes.Requests()[0].defaultExtension);
  Click(run.hwnd, 8);
  // Once the thread has ended, the dialog can no longer be writing the file read below.
  ASSERT_TRUE(run.thread.Joined());
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows refuses to delete the file while this stream holds it open. Deleting before the
  // assertions leaves nothing behind when one fails.
  in.close();
  DeleteFileA(path.c_str());
  // The file held 3000 bytes before, so 1024 shows that no old tail survived; it also guards the
  // memcmp, which reads 1024 bytes.
  ASSERT_EQ(1024u, bytes.size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), expected.GetData(), 1024));
}

TEST_F(ToolTest, TestDialogRestartCountdownEndsAtZeroWithoutBoxes) {
  // No answer is queued: the object is here to record any box, and the list is checked after the
  // join, when no more can come.
  kt_test::ScriptedDialogs boxes;
  TestRun run;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Test", &run.hwnd));
  // The device stays away after its restart: ten attempts fail without a command error.
  device->SetAwayAfterRestart(true);
  Click(run.hwnd, 1020);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(run.hwnd, 1138) == "0"; }, "the countdown's end"));
  Click(run.hwnd, 8);  // handled once the wait box has closed
  ASSERT_TRUE(run.thread.Joined());
  EXPECT_TRUE(boxes.Requests().empty());
  // The emulated device lasts as long as the process, so its absence would carry over into later
  // tests. The scanner is then closed and opened anew to show that the device answers again.
  device->SetAwayAfterRestart(false);
  device->SetGone(false);
  scanner->Close();
  ASSERT_EQ(1, scanner->OpenDevice(0));
}
