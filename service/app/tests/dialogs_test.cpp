// The main dialog and the small dialogs driven as a technician would, against the emulator.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <cctype>
#include <map>
#include <string>

#include "loc_table.h"
#include "tool_dialogs.h"
#include "host_tools.h"
#include "text_convert.h"
#include "tool_fixture.h"

using kt_test::AwaitedGone;
using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::Control;
using kt_test::UiThread;
using tool_test::DialogRun;
using tool_test::ToolTest;

namespace {

// Hidden and greyed controls both count as withheld. The tests that need to tell the two apart
// call IsWindowVisible or IsWindowEnabled directly.
bool Visible(HWND dlg, int id) { return IsWindowVisible(Control(dlg, id)) && IsWindowEnabled(Control(dlg, id)); }

// EnumThreadWindows passes its callback a single value, so the title to look for, the window to
// leave out and the result travel together in this struct.
struct WindowSearch {
  std::string title;
  HWND other, found;
};

// Returning FALSE ends the enumeration at the first match, and TRUE goes on to the next window.
// Without a match the found field is left as it was, so the caller has to clear it beforehand.
BOOL CALLBACK MatchOther(HWND w, LPARAM p) {
  WindowSearch* s = reinterpret_cast<WindowSearch*>(p);
  if (w != s->other && IsWindowVisible(w) && kt_test::Text(w) == s->title) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of the thread with this title, other than `other`.
testing::AssertionResult AwaitedOtherWindow(DWORD threadId, const std::string& title, HWND other, HWND* found) {
  WindowSearch search{title, other, nullptr};
  return kt_test::AwaitedState(
      [&] {
        search.found = nullptr;
        EnumThreadWindows(threadId, MatchOther, reinterpret_cast<LPARAM>(&search));
        *found = search.found;
        // Success is judged by the stored handle, because EnumThreadWindows itself returns FALSE
        // when the callback stops it at a match.
        return search.found != nullptr;
      },
      "the window \"" + title + "\"");
}

// A RECT is laid out as two POINTs, so mapping two points converts both corners from screen to
// dialog coordinates. Controls can then be compared wherever the dialog stands.
RECT ClientRect(HWND dlg, int id) {
  RECT r;
  GetWindowRect(Control(dlg, id), &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

TEST_F(ToolTest, MainDialogButtonsPerLevel) {
  const int adminOnly[] = {1020, 1127, 1002, 1026, 1024, 1249, 10};
  const int always[] = {1029, 1165, 1028, 2500, 1025, 8, 1143, 1003, 1031, 1032, 1138};
  // One row per user level: the admin buttons need level 5, Clear and Initialize need level 4, and
  // the serial number and power controls are there at all three.
  struct Case {
    int level;
    bool admin, clearInit, serial, power;
  } cases[] = {{2, false, false, true, true}, {4, false, true, true, true}, {5, true, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetToolUserLevel(c.level);
    DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
    const HWND dlg = run.hwnd;
    for (int id : always) EXPECT_TRUE(Visible(dlg, id)) << id;
    for (int id : adminOnly) EXPECT_EQ(c.admin, Visible(dlg, id)) << id;
    EXPECT_EQ(c.clearInit, Visible(dlg, 1137));
    EXPECT_EQ(c.clearInit, Visible(dlg, 9));
    EXPECT_EQ(c.serial, Visible(dlg, 1250));
    EXPECT_EQ(c.power, Visible(dlg, 1320));
    EXPECT_EQ(c.power, Visible(dlg, 1323));
    // Hidden controls have rectangles too, so the layout can be measured at each level. At level 4
    // button 9 is shown without button 10 and ends flush with button 1025; at levels 2 and 5 it
    // keeps the same height as button 10.
    const RECT init = ClientRect(dlg, 9), firm = ClientRect(dlg, 1025), sleep = ClientRect(dlg, 10);
    if (c.level == 4) {
      EXPECT_EQ(firm.bottom, init.bottom);
    } else {
      EXPECT_EQ(sleep.bottom - sleep.top, init.bottom - init.top);  // the template's size
    }
    kt_test::CapturePng(dlg, "tool_main_level" + std::to_string(c.level));
    Click(dlg, 8);
    ASSERT_TRUE(run.thread.Joined());
    // Control 8 ends the dialog as a cancel. The result is read after the thread has ended, when
    // it is final.
    EXPECT_EQ(IDCANCEL, run.result);
  }
}

// The counter and the serial number are stored in the device before the dialog opens. The counter
// must then appear in control 1139, and the inquiry text followed by the serial number in control
// 1119.
TEST_F(ToolTest, StatusLineAndCounterFromTheDevice) {
  SetServiceWord(4, 4321);
  scanner->SetSerialNumber("DM000042");
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  EXPECT_EQ("4321", kt_test::Text(run.hwnd, 1139));
  EXPECT_EQ(scanner->GetInquiryText() + "        Serial No : DM000042", kt_test::Text(run.hwnd, 1119));
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, BootModeShowsZeroAndSendsNothingForTheStatus) {
  SetServiceWord(4, 99);
  scanner->ChangeBootMode();
  scanner->Close();
  ASSERT_EQ(1, scanner->OpenDevice(3));
  // The scanner was closed and opened again after the mode change. This makes sure that the rest
  // of the test really runs in boot mode.
  ASSERT_NE(0, scanner->GetBootFlag());
  device->Recorder().Clear();
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  EXPECT_EQ("0", kt_test::Text(run.hwnd, 1139));
  const std::string status = kt_test::Text(run.hwnd, 1119);
  // The label with its trailing blank is 12 characters long, so a line that ends with it shows no
  // serial number.
  EXPECT_EQ("Serial No : ", status.substr(status.size() - 12));
  // Word 4 was set to 99 and the dialog shows 0, so together with an empty record this proves that
  // the counter was not asked for.
  EXPECT_TRUE(device->Recorder().Entries().empty());
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
  // The reset and the reopening take the scanner out of boot mode again.
  scanner->ServiceReset();
  scanner->Close();
  ASSERT_EQ(1, scanner->OpenDevice(0));
}

TEST_F(ToolTest, GatedCommandsPostedFromOutsideOpenNothing) {
  SetToolUserLevel(2);
  kt_test::ScriptedDialogs boxes;
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  // A value other than zero serves as a mark: Clear or Initialize getting through would set the
  // counter to 0.
  SetServiceWord(4, 777);
  // Test(&y), Sleep Mode, Initialize and Clear are not this level's; About is. The posted
  // commands are handled in order, so About opening means the earlier ones are done.
  for (int id : {1020, 10, 9, 1137, 1143}) PostMessageA(run.hwnd, WM_COMMAND, id, 0);
  HWND about = nullptr;
  // The About box has the same title as the main dialog, so the main window must be left out of
  // the search or it would be found first or instead.
  ASSERT_TRUE(AwaitedOtherWindow(run.thread.Id(), "KT-40/70Tool", run.hwnd, &about));
  EXPECT_EQ(std::string("Service Tool for KT-40/70 1, 0, 53, 0"), kt_test::Text(about, 1111));
  // The version as an independent reader of the program file finds it (python3-pefile, where the
  // machine has it; exit code 3 without it).
  const std::string program = GetModulePath();
  std::string version;
  const int pefile = kt_test::RunHost(
      "/usr/bin/python3 -c 'import sys\n"
      "try:\n import pefile\n"
      "except ImportError:\n sys.exit(3)\n"
      "pe=pefile.PE(sys.argv[1])\n"
      "print([t.entries[b\"FileVersion\"].decode() for i in pe.FileInfo[0] if i.Key==b\"StringFileInfo\" for t in i.StringTable][0])' '" +
          kt_test::UnixPath(kt_test::Widen(program)) + "'",
      &version);
  // A shell returns 127 when it cannot find the command. On a machine without Python or without
  // the module the comparison is left out and the fixed text above is the check.
  if (pefile != 127 && pefile != 3) {
    EXPECT_EQ("Service Tool for KT-40/70 " + version.substr(0, version.find('\n')), kt_test::Text(about, 1111));
  }
  kt_test::CapturePng(about, "tool_about");
  HWND test = FindWindowA(nullptr, "Test");
  // The Test window is what the first posted command would have opened.
  EXPECT_EQ(nullptr, test);
  EXPECT_EQ(777u, ServiceWord(4));  // neither cleared nor initialised
  PostMessageA(about, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(AwaitedGone(about, "the About box"));
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, ClearUnderTheWaitDialogAndInitialize) {
  SetToolUserLevel(4);
  // Two counters are set, but the dialog shows just word 4. Word 32 is read from the device later
  // to see that Clear reaches beyond the counter on screen.
  SetServiceWord(4, 50);
  SetServiceWord(32, 3);
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  EXPECT_EQ("50", kt_test::Text(run.hwnd, 1139));
  Click(run.hwnd, 1137);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(run.hwnd, 1139) == "0"; }, "the cleared counter"));
  EXPECT_EQ(0u, ServiceWord(32));
  // Set behind the dialog, which goes on showing 0, so that the initialisation has a counter to
  // reset.
  SetServiceWord(4, 60);
  device->Recorder().Clear();
  Click(run.hwnd, 9);
  // The counter shows 0 since the clear: the initialisation's own command is the event to wait for.
  ASSERT_TRUE(kt_test::AwaitedState(
      [&] {
        for (const auto& entry : device->Recorder().Entries())
          if (entry.cdb.size() > 2 && entry.cdb[0] == 0xFF && entry.cdb[2] == 0xFC) return true;
        return false;
      },
      "the initialisation's command"));
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(run.hwnd, 1139) == "0"; }, "the initialised counter"));
  const auto entries = device->Recorder().Entries();
  ASSERT_FALSE(entries.empty());
  // The record was cleared just before the click, so the first entry must be the initialisation,
  // with nothing sent ahead of it.
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x00, 0xFC, 0, 0, 0, 0, 0, 0, 0}), entries[0].cdb);
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, ChangeCounterSkipsBadFieldsAndRewritesHiddenOnes) {
  SetServiceWord(4, 10);
  SetServiceWord(32, 11);
  SetServiceWord(36, 12);
  SetServiceWord(68, 7);
  DialogRun<CChangeCounterDlg> run(IDD_CHANGECOUNTER);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Change Counter", &run.hwnd));
  const HWND dlg = run.hwnd;
  EXPECT_EQ("10", kt_test::Text(dlg, 1253));
  EXPECT_TRUE(Visible(dlg, 1147));
  EXPECT_TRUE(Visible(dlg, 1148));
  EXPECT_FALSE(IsWindowVisible(Control(dlg, 1144)));
  kt_test::CapturePng(dlg, "tool_change_counter");
  SetServiceWord(68, 99);  // changed behind the dialog: "&Set" writes what it read
  // The largest 32-bit value is accepted. The entries -1 and 12a are not numbers the dialog takes,
  // so words 32 and 36 must keep 11 and 12, while the 5 goes to word 40.
  kt_test::SetText(dlg, 1253, "4294967295");
  kt_test::SetText(dlg, 1140, "-1");
  kt_test::SetText(dlg, 1141, "12a");
  kt_test::SetText(dlg, 1142, "5");
  Click(dlg, 6);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return ServiceWord(40) == 5; }, "the written counters"));
  EXPECT_EQ(4294967295u, ServiceWord(4));
  EXPECT_EQ(11u, ServiceWord(32));
  EXPECT_EQ(12u, ServiceWord(36));
  // Word 68 got 99 after the dialog had read 7, and the 7 is back, so fields that are not on
  // screen are written as well.
  EXPECT_EQ(7u, ServiceWord(68));
  // One field's own button writes only that field.
  kt_test::SetText(dlg, 1253, "8");
  // Two fields are changed but one button is pressed. Word 40 must keep its 5, which shows that
  // the 9 typed beside it was not written.
  kt_test::SetText(dlg, 1142, "9");
  Click(dlg, 1052);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return ServiceWord(4) == 8; }, "the total counter"));
  EXPECT_EQ(5u, ServiceWord(40));
  Click(dlg, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, SerialNumberDialogWritesWhatIsTyped) {
  scanner->SetSerialNumber("AB123456");
  DialogRun<CSerialNumberDlg> run(IDD_SERIALNUMBER);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Serial Number", &run.hwnd));
  EXPECT_EQ("AB123456", kt_test::Text(run.hwnd, 1280));
  kt_test::CapturePng(run.hwnd, "tool_serial_number");
  kt_test::SetText(run.hwnd, 1280, "X");
  Click(run.hwnd, 3);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return scanner->GetSerialNumber() == "X"; }, "the one-character serial"));
  // 18 characters are typed and 15 come back: the final 901 is dropped and the serial number ends
  // in 678.
  kt_test::SetText(run.hwnd, 1280, "DM0000012345678901");
  Click(run.hwnd, 3);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return scanner->GetSerialNumber() == "DM0000012345678"; }, "15 characters"));
  Click(run.hwnd, IDCANCEL);
  ASSERT_TRUE(run.thread.Joined());
}

TEST_F(ToolTest, AutoPowerOffChoices) {
  // The top bit of the stored word goes with button 1316, and the lower bits are a delay in
  // milliseconds. 0x8002BF20 is the top bit with 180000, 3 minutes; 0x00DBBA00 is 14400000, 4
  // hours, without the top bit.
  struct Case {
    int level;
    uint32_t stored;
    int check;  // the radio button to click before OK (0: none)
    bool cancel;
    // The word is checked twice, once the dialog is up and again after it has closed. In the first
    // row both are 0x80000000, so opening alone replaced the stored value and Cancel did not bring
    // it back.
    uint32_t afterOpen, written;
    int validChecked, offChecked, onChecked, threeChecked;
    bool choicesEnabled;
  } cases[] = {
      // 3 minutes below the administrator level: valid-off at once, even on Cancel.
      {2, 0x8002BF20u, 0, true, 0x80000000u, 0x80000000u, 1, 1, 0, 0, true},
      {5, 0x8002BF20u, 0, false, 0x8002BF20u, 0x8002BF20u, 1, 0, 0, 1, true},
      {2, 0x00DBBA00u, 0, false, 0x00DBBA00u, 0u, 0, 0, 1, 0, false},
      {2, 0x80000000u | 600000u, 0, false, 0x80000000u | 600000u, 0x80000000u, 1, 0, 0, 0, true},
      {2, 0x80000000u, 1318, false, 0x80000000u, 0x80DBBA00u, 1, 1, 0, 0, true},
      {4, 0u, 1316, false, 0u, 0x80000000u, 0, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " stored " << std::hex << c.stored);
    SetToolUserLevel(c.level);
    SetUserWord(56, c.stored);
    DialogRun<CAutoPowerOffDlg> run(IDD_AUTOPOWEROFF);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Auto Power Off", &run.hwnd));
    const HWND dlg = run.hwnd;
    // Read before anything is clicked, so a difference from the stored word can only come from
    // opening the dialog.
    EXPECT_EQ(c.afterOpen, UserWord(56));
    EXPECT_EQ(c.validChecked, kt_test::Checked(dlg, 1316));
    EXPECT_EQ(1 - c.validChecked, kt_test::Checked(dlg, 1315));
    EXPECT_EQ(c.offChecked, kt_test::Checked(dlg, 1317));
    EXPECT_EQ(c.onChecked, kt_test::Checked(dlg, 1318));
    EXPECT_EQ(c.threeChecked, kt_test::Checked(dlg, 1319));
    // The delay choices are enabled while button 1316 is checked and greyed while 1315 is. The
    // comparison with FALSE turns the BOOL into a bool.
    EXPECT_EQ(c.choicesEnabled, IsWindowEnabled(Control(dlg, 1318)) != FALSE);
    EXPECT_EQ(c.level == 5, IsWindowVisible(Control(dlg, 1319)) != FALSE);
    if (c.level == 5) kt_test::CapturePng(dlg, "tool_auto_power_off");
    if (c.check) Click(dlg, c.check);
    if (c.check == 1316) {
      // The click takes effect on the dialog's thread, so the choices must be seen enabled before
      // OK is pressed.
      ASSERT_TRUE(kt_test::AwaitedState([&] { return IsWindowEnabled(Control(dlg, 1317)) != FALSE; }, "choices on"));
    }
    if (c.check == 1318) {
      ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Checked(dlg, 1318) == 1; }, "4 hours"));
    }
    Click(dlg, c.cancel ? IDCANCEL : IDOK);
    ASSERT_TRUE(run.thread.Joined());
    // 600000 milliseconds match none of the choices: no button is checked and OK stores
    // 0x80000000. Without the top bit OK stores 0, even where 4 hours is checked.
    EXPECT_EQ(c.written, UserWord(56));
  }
}

TEST_F(ToolTest, SleepTimeEntries) {
  // Entries are seconds and the stored word is milliseconds: 11 gives 11000, and 86400, a full
  // day, gives 86400000. 10 is stored as 10001, not 10000. 86401 and -1 are refused and the word
  // stays at 1234000, though the dialog still ends with IDOK.
  struct Case {
    const char* entry;
    uint32_t written;
  } cases[] = {{"10", 10001}, {"11", 11000}, {"86400", 86400000}, {"86401", 1234000}, {"-1", 1234000}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    SetUserWord(12, 1234567);
    DialogRun<CSleepModeDlg> run(IDD_SLEEPMODE);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "Set Sleep Mode", &run.hwnd));
    // 1234567 milliseconds are shown as whole seconds, with the remaining 567 dropped.
    EXPECT_EQ("1234", kt_test::Text(run.hwnd, 1321));
    // Only the entry "10" begins with these two characters, so one picture is taken for the whole
    // table. For "0" the second character is the terminator, which is still there to be read.
    if (c.entry[0] == '1' && c.entry[1] == '0') kt_test::CapturePng(run.hwnd, "tool_sleep_mode");
    SetUserWord(12, 1234000);
    kt_test::SetText(run.hwnd, 1321, c.entry);
    Click(run.hwnd, IDOK);
    ASSERT_TRUE(run.thread.Joined());
    EXPECT_EQ(IDOK, run.result);
    EXPECT_EQ(c.written, UserWord(12));
  }
}

TEST_F(ToolTest, WaitDialogReturnsTheWorkersResult) {
  struct Run {
    // A manual-reset event that starts unset. The worker blocks on it, so the box stays open until
    // the test has looked at it and tried to close it.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int result = 0;
  } run;
  UiThread thread([&] {
    CWaitDlg wait;
    wait.SetText("Working");
    // The worker is passed as a lambda without captures together with an untyped pointer, so its
    // state has to come in through that argument.
    run.result = wait.RunThread(
        [](void* a) -> int {
          WaitForSingleObject(static_cast<Run*>(a)->release, INFINITE);
          return 42;
        },
        &run);
  });
  HWND box = nullptr;
  // The wait box has an empty title, so the thread id is what singles it out.
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "", &box));
  EXPECT_EQ("Working", kt_test::Text(box, 1134));
  kt_test::CapturePng(box, "tool_wait");
  PostMessageA(box, WM_COMMAND, IDCANCEL, 0);  // Esc and Enter do nothing
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  SetEvent(run.release);
  ASSERT_TRUE(thread.Joined());
  // The result is written on the other thread without a lock, so it is read only after that thread
  // has been joined.
  EXPECT_EQ(42, run.result);
  CloseHandle(run.release);
  // A worker that is done before the box shows closes it at the first tick.
  int quick = 0;
  UiThread second([&] {
    CWaitDlg wait;
    quick = wait.RunThread([](void*) -> int { return 7; }, nullptr);
  });
  ASSERT_TRUE(second.Joined());
  EXPECT_EQ(7, quick);
}

TEST_F(ToolTest, GermanFileTranslatesTheMainDialogInItsFont) {
  char unix[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_TOOL_LOC_FILE", unix, MAX_PATH));
  // The variable holds a Unix path. Under Wine the drive Z: stands for the Unix root, so adding
  // the drive and turning the slashes gives a path that CopyFileA can open.
  std::string source = std::string("Z:") + unix;
  for (char& ch : source)
    if (ch == '/') ch = '\\';
  char temp[MAX_PATH] = {}, previous[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  // The process id keeps test programs that run at the same time out of each other's folder.
  const std::string folder = std::string(temp) + "kt_tool_loc_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(source.c_str(), (folder + "\\" + tool_test::ProgramName() + ".LOC").c_str(), FALSE));
  GetCurrentDirectoryA(MAX_PATH, previous);
  // The folder with the copy becomes the current directory before the localization is reset and
  // the language chosen, so the lookup that follows meets this file.
  SetCurrentDirectoryA(folder.c_str());
  ResetLocalization();
  SetLocalizationLanguage(3079);  // Austrian German takes the file's German
  SetToolUserLevel(5);
  {
    DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
    ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70-Werkzeug", &run.hwnd));
    EXPECT_EQ("&Firmware laden...", kt_test::Text(run.hwnd, 1025));
    EXPECT_EQ("&Test Scan ", kt_test::Text(run.hwnd, 1127));  // no entry: English
    LOGFONTA font = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(run.hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ("Tahoma", font.lfFaceName);
    // Each access key of the translated dialog leads to one control.
    std::map<char, std::string> keys;
    for (HWND child = GetWindow(run.hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      // Hidden controls are passed over. At level 5 all the gated buttons are shown, so the keys
      // are compared with the dialog at its fullest.
      if (!IsWindowVisible(child)) continue;
      char text[256] = {};
      GetWindowTextA(child, text, sizeof text);
      const std::string t = text;
      // The loop stops one short of the end because an ampersand there has no letter after it. A
      // doubled ampersand is a literal one and is skipped as a pair; the first single one gives
      // the access key and ends the search.
      for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '&') continue;
        if (t[i + 1] == '&') {
          ++i;
          continue;
        }
        // Translated captions can hold characters above 127, which are negative as plain char and
        // not allowed as an argument to tolower, hence the cast. Lower case makes &F and &f the
        // same key.
        const char key = char(std::tolower(static_cast<unsigned char>(t[i + 1])));
        // When the key is taken, emplace leaves the map unchanged, so the message can still name
        // the control that had it first.
        EXPECT_TRUE(keys.emplace(key, t).second) << "'" << key << "' in " << t << " and " << keys[key];
        break;
      }
    }
    SetCurrentDirectoryA(previous);  // the picture goes where the others go
    kt_test::CapturePng(run.hwnd, "tool_main_german");
    Click(run.hwnd, 8);
    ASSERT_TRUE(run.thread.Joined());
  }
  // The current directory is changed back before the clean-up, since a folder in use as the
  // current directory cannot be removed. The file goes first because RemoveDirectoryA takes only
  // empty folders.
  SetCurrentDirectoryA(previous);
  DeleteFileA((folder + "\\" + tool_test::ProgramName() + ".LOC").c_str());
  RemoveDirectoryA(folder.c_str());
  ResetLocalization();
  SetLocalizationLanguage(1033);
}

TEST_F(ToolTest, NoDeviceShowsConfigAndRescanConnects) {
  scanner->Close();
  device->SetGone(true);
  // Both rounds use the same dialog object. The result starts at -1, which is neither the 1 for
  // connected nor the 0 for giving up.
  struct Run {
    CConfigDlg config;
    int connected = -1;
  } loop;
  loop.config.m_names = {"STI\\BRENVIK KT-70 USB"};
  UiThread thread([&] { loop.connected = loop.config.ConnectLoop(); });
  HWND config = nullptr;
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "Config", &config));
  kt_test::CapturePng(config, "tool_config");
  // The device has to be back before the rescan button is pressed, or the loop would find nothing
  // to connect to.
  device->SetGone(false);
  Click(config, 1000);
  ASSERT_TRUE(thread.Joined());
  EXPECT_EQ(1, loop.connected);
  // Esc gives up.
  scanner->Close();
  device->SetGone(true);
  UiThread second([&] { loop.connected = loop.config.ConnectLoop(); });
  ASSERT_TRUE(AwaitedWindow(second.Id(), "Config", &config));
  PostMessageA(config, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(second.Joined());
  // The first round left a 1 here, so the 0 must come from this one.
  EXPECT_EQ(0, loop.connected);
  // The device returns and the scanner is opened again, as it was before the test closed it.
  device->SetGone(false);
  ASSERT_EQ(1, scanner->OpenDevice(0));
}

TEST_F(ToolTest, PasswordDialogHidesTheWord) {
  struct Run {
    CPasswordDlg dialog;
    // A starting text that differs from the typed one shows that the dialog really writes the
    // word.
    std::string word = "unchanged";
    INT_PTR result = 0;
  } run;
  UiThread thread([&] { run.result = run.dialog.DoModalGetText(run.word); });
  HWND dlg = nullptr;
  ASSERT_TRUE(AwaitedWindow(thread.Id(), "Password", &dlg));
  // The ES_PASSWORD style makes the edit draw a substitute for each character, while its real text
  // can still be read by the program.
  EXPECT_NE(0, GetWindowLongA(Control(dlg, 1019), GWL_STYLE) & ES_PASSWORD);
  kt_test::SetText(dlg, 1019, "secret");
  kt_test::CapturePng(dlg, "tool_password");
  Click(dlg, IDOK);
  ASSERT_TRUE(thread.Joined());
  EXPECT_EQ(IDOK, run.result);
  EXPECT_EQ("secret", run.word);
}

// A firmware load that fails after the scanner went into its loader: the status line reads the
// revision again and shows the loader's, not the firmware's it showed before.
TEST_F(ToolTest, StatusLineAfterAFailedFirmwareLoadShowsTheLoader) {
  RegisterToolDialogs();
  SetToolUserLevel(4);
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string mot = std::string(temp) + "kt_bad_" + std::to_string(GetCurrentProcessId()) + ".mot";
  // The S3 record announces nine bytes: four of address, four of data and the checksum. 09, 07,
  // 01, 02, 03 and 04 add up to 0x1A, whose complement is E5, so the 0A at the end does not match.
  // The temporary stream closes with this statement, so the file is complete before the load.
  std::ofstream(mot, std::ios::binary) << "S30900070000010203040A\r\n";  // a wrong checksum
  // The destructor runs even when an ASSERT leaves the test early. It is declared before the
  // dialog run and so is destroyed after it, when the dialog no longer uses the scanner that is
  // reset and reopened here.
  struct Restore {
    std::string mot;
    CScanner* scanner;
    ~Restore() {
      DeleteFileA(mot.c_str());
      try {
        scanner->ServiceReset();
      } catch (CCmdError* error) {
        // A failed reset is swallowed, because an exception must not leave a destructor, and the
        // close and reopen still follow.
        delete error;
      }
      scanner->Close();
      scanner->OpenDevice(0);
    }
  } restore{mot, scanner.get()};
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  const std::string revision = device->Profile().revision;
  // The firmware's revision must be on the line beforehand; otherwise its absence at the end would
  // prove nothing.
  ASSERT_NE(std::string::npos, kt_test::Text(run.hwnd, 1119).find(revision));
  kt_test::ScriptedDialogs boxes;
  // Answers are queued in the order of the requests: the file dialog gets the bad file, then the
  // failure message gets its OK.
  boxes.AnswerFileDialog(mot);
  boxes.AnswerMessageBox(IDOK);
  Click(run.hwnd, 1025);
  ASSERT_TRUE(boxes.AwaitRequests(2));
  EXPECT_EQ("Failure Loading", boxes.Requests()[1].text);
  // The failure box is answered before the status line has been read again, so the new text is
  // awaited.
  ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(run.hwnd, 1119).find("BOOT") != std::string::npos; },
                                    "the loader's revision in the status line"));
  EXPECT_EQ(std::string::npos, kt_test::Text(run.hwnd, 1119).find(revision));
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
}

// "&Firm Load..." opens the Firm Load dialog over the tool's scanner: it asks for the file
// first; Cancel there sends nothing and comes back to the main dialog.
TEST_F(ToolTest, FirmLoadButtonAsksForTheFirmwareFile) {
  RegisterToolDialogs();
  SetToolUserLevel(4);
  DialogRun<CServiceToolDlg> run(IDD_SERVICETOOL);
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "KT-40/70Tool", &run.hwnd));
  kt_test::ScriptedDialogs boxes;
  // An empty file name stands for Cancel in the file dialog.
  boxes.AnswerFileDialog("");
  device->Recorder().Clear();
  // Sent as the button itself would notify, with BN_CLICKED and the control's handle, but posted,
  // so the test goes on at once while the dialog's thread is busy asking for the file.
  PostMessageA(run.hwnd, WM_COMMAND, MAKEWPARAM(1025, BN_CLICKED), reinterpret_cast<LPARAM>(Control(run.hwnd, 1025)));
  ASSERT_TRUE(boxes.AwaitRequests(1));
  const auto requests = boxes.Requests();
  EXPECT_FALSE(requests[0].messageBox);
  EXPECT_EQ("MOT", requests[0].defaultExtension);
  Click(run.hwnd, 8);
  ASSERT_TRUE(run.thread.Joined());
  // The record is read after the thread has ended and is complete by then. Only opcode 0xFF is
  // ruled out; other commands would not fail the test.
  for (const auto& entry : device->Recorder().Entries()) EXPECT_NE(0xFF, entry.cdb[0]) << "a vendor command was sent";
}
