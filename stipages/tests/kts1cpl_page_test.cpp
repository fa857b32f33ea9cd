// KTS1CPL's maintenance page through the page host, against the emulated KT-S1: what it reads,
// when Apply writes, the MSR language and HID settings, and the ink reset.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_tools.h"
#include "page_session.h"
#include "resource.h"
#include "win_test_util.h"

namespace {

using namespace page_test;

const char kFeatures[] = "12 01 F0 00 30 00";
const char kReadInk[] = "28 00 96 00 00 00 00 00 20 00";

// The refresh after opening and after Apply: count, ink, power-off, MSR, HID, then the change check.
const std::vector<std::string> kRefresh = {kReadCounters, kReadInk,      kReadSettings,
                                           kReadSettings, kReadSettings, kReadSettings};

// 123456 documents, 37 % ink, power-off after 4 hours, MSR French, HID on.
void PrepareDevice(uint8_t msr = 3, uint8_t hidOff = 0, uint32_t powerOff = 14400000) {
  DeviceState s = DeviceState::Defaults(Emulator()->Profile());
  PutBE(&s.service[4], 123456);
  s.cartridge[10] = 37;
  s.user[24] = msr;
  PutBE(&s.user[56], powerOff);
  s.user[60] = hidOff;
  // A marker in a byte the page has no control for; the Apply test looks for it in the data sent,
  // to see that the rest of the settings survives.
  s.user[100] = 0x5C;
  ResetDevice(s);
}

// Returns an empty string if nothing is selected, since CB_GETCURSEL then gives -1. Characters are
// narrowed one by one, which suits the English names compared here.
std::string Selected(PageSession& page) {
  HWND list = page.Item(IDC_MSR_LANGUAGE);
  LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  wchar_t text[64] = {};
  if (at >= 0) SendMessageW(list, CB_GETLBTEXT, WPARAM(at), LPARAM(text));
  return std::string(text, text + wcslen(text));
}

void Choose(PageSession& page, int index) {
  HWND list = page.Item(IDC_MSR_LANGUAGE);
  SendMessageW(list, CB_SETCURSEL, WPARAM(index), 0);
  // CB_SETCURSEL moves the selection without telling the parent, so the notice a user's choice
  // would cause is sent by hand. Without it the page would not know of the choice.
  SendMessageW(page.Page(), WM_COMMAND, MAKEWPARAM(IDC_MSR_LANGUAGE, CBN_SELCHANGE), LPARAM(list));
}

// The first list is a copy, so kRefresh stays as it is for the other tests.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// SetUp only checks the emulator; it does not reset the device. Tests that depend on the device's
// values set them first, because the unlisted MSR code and the new device need different ones.
class Kts1Page : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseOneStateFolder();
    SetEnvironmentVariableW(L"KT_INFOLOG_FILE", LogPath().c_str());
  }
  // The file the info-log library writes the page's lines to.
  static const std::wstring& LogPath() {
    static std::wstring path = kt_test::MakeTempDir(L"kts1log") + L"\\page.log";
    return path;
  }
  // Reads the whole log, or returns an empty string if it cannot be opened. The file is opened in
  // binary mode because the search below looks for "\r\n", which text mode would turn into "\n".
  static std::string LogText() {
    std::string text;
    if (FILE* f = _wfopen(LogPath().c_str(), L"rb")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }
  void SetUp() override {
    ASSERT_NE(Emulator(), nullptr);
    ASSERT_EQ(Emulator()->Profile().product, "KT-S1");
  }
};

TEST_F(Kts1Page, OpeningReadsAndShowsTheDevice) {
  PrepareDevice();
  PageSession page(L"KTS1CPL.dll");
  ASSERT_TRUE(page.Loaded());
  // This build goes from the inquiry straight to the refresh.
  EXPECT_EQ(Commands(), Joined({kTur, kFeatures}, kRefresh));
  EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "37 %");
  EXPECT_TRUE(page.Checked(IDC_AUTO_POWER_OFF));
  EXPECT_TRUE(page.Checked(IDC_HID));
  EXPECT_EQ(Selected(page), "French");
  EXPECT_EQ(SendMessageW(page.Item(IDC_MSR_LANGUAGE), CB_GETCOUNT, 0, 0), 5);
  for (int id : {IDC_MSR_LABEL, IDC_MSR_LANGUAGE, IDC_HID}) EXPECT_TRUE(page.Shown(id)) << id;
  wchar_t title[64] = {};
  TCITEMW item = {};
  // The tab control copies the title into the caller's buffer, so both the pointer and the size
  // must be set before the message is sent.
  item.mask = TCIF_TEXT;
  item.pszText = title;
  item.cchTextMax = 64;
  SendMessageW(PropSheet_GetTabControl(page.Sheet()), TCM_GETITEMW, 0, LPARAM(&item));
  EXPECT_STREQ(title, L"Maintenance");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page.Sheet(), 12321)));  // nothing changed

  // Apply without a change reads the settings, sends nothing, and refreshes.
  Emulator()->Recorder().Clear();
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  // Apply compares with settings read afresh, not with those from opening. Finding no difference,
  // it skips the SEND but still refreshes.
  EXPECT_EQ(Commands(), Joined({kReadSettings}, kRefresh));
}

TEST_F(Kts1Page, ApplyWritesTheChangedSettingsAndKeepsTheRest) {
  PrepareDevice();
  {
    // The scope closes the page before the log is read: the OnDestroy lines are written only then.
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    page.Click(IDC_HID);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page.Sheet(), 12321)));
    page.Click(IDC_AUTO_POWER_OFF);
    // The list index is not the code the device stores: entry 3 is written as 5, and entry 0 as 2
    // in the unlisted-code test.
    Choose(page, 3);  // Spanish
    Emulator()->Recorder().Clear();
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    // Three edits make one read and one SEND: the page changes its fields in the block just read
    // and writes that block back in one piece.
    EXPECT_EQ(Commands(), Joined({kReadSettings, kSendSettings}, kRefresh));
    auto sent = Emulator()->Recorder().WithOpcode(0x2A);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].dataOut.size(), 128u);
    // Byte 24 is the MSR code, bytes 56 on the power-off time, where 0 stands for off, and byte 60
    // becomes 1 because HID was switched off.
    EXPECT_EQ(sent[0].dataOut[24], 5);
    EXPECT_EQ(GetBE(&sent[0].dataOut[56]), 0u);
    EXPECT_EQ(sent[0].dataOut[60], 1);
    // The marker from PrepareDevice() comes back unchanged, so bytes the page does not show are
    // taken from the device and not zeroed.
    EXPECT_EQ(sent[0].dataOut[100], 0x5C);
  }
  DeviceState s = Emulator()->State();
  EXPECT_EQ(s.user[24], 5);
  EXPECT_EQ(s.user[60], 1);
  // The page's lines went to the info log, in order, from the thread named "MAIN" at load.
  const std::string log = LogText();
  // Each search starts where the last line was found, so the lines must appear in this order. A
  // missing line leaves the position alone, so the lines after it are still looked for and
  // reported on their own.
  size_t at = 0;
  for (const char* line : {"EnumStiPropPages() start", "EnumStiPropPages() end", "OnInitDialog start",
                           "OnInitDialog out TRUE", "[UI]HID clicked.", "[UI]Autopoweroff clicked.",
                           "[UI]MSR lang combo clicked.", "OnNotifyApply() start", "OnNotifyApply() end",
                           "OnDestroy() start", "OnDestroy() end"}) {
    size_t found = log.find(std::string("\t1\t") + line + "\r\n", at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
}

TEST_F(Kts1Page, AnUnlistedMsrCodeIsKeptUntilTheUserPicksOne) {
  PrepareDevice(9);
  PageSession page(L"KTS1CPL.dll");
  ASSERT_TRUE(page.Loaded());
  // The list has no entry for code 9 and falls back to English, but that selection must not be
  // mistaken for the user's choice, or Apply would overwrite the 9 with 2.
  EXPECT_EQ(Selected(page), "English");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page.Sheet(), 12321)));
  page.Click(IDC_HID);
  // The second click undoes the first, so Apply has been offered a change but finds no difference
  // to write.
  page.Click(IDC_HID);
  Emulator()->Recorder().Clear();
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  EXPECT_TRUE(Emulator()->Recorder().WithOpcode(0x2A).empty());
  EXPECT_EQ(Emulator()->State().user[24], 9);
  // Picking English writes it.
  Choose(page, 0);
  // English was already showing, so it is the selection notice from Choose() that makes it count
  // as a choice.
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  auto sent = Emulator()->Recorder().WithOpcode(0x2A);
  // The recorder was not cleared between the two Applies, so a count of one covers both: the first
  // sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dataOut[24], 2);
}

TEST_F(Kts1Page, InkResetAsksFirst) {
  PrepareDevice();
  PageSession page(L"KTS1CPL.dll");
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  page.PressButton(IDC_INK_RESET);
  HWND box = nullptr;
  std::string text;
  ASSERT_TRUE(page.AwaitBox(&box, &text, L"Confirmation"));
  EXPECT_EQ(text, "Did you change the ink cartridge?");
  ASSERT_TRUE(page.Answer(box, IDNO));
  // The question comes before any traffic; a No leaves the device untouched, without even a read.
  EXPECT_TRUE(Commands().empty());

  page.PressButton(IDC_INK_RESET);
  ASSERT_TRUE(page.AwaitBox(&box, &text, L"Confirmation"));
  ASSERT_TRUE(page.Answer(box, IDYES));
  // The cartridge data is read and sent back with the new level, then the ink is read again so
  // that the page shows the device's answer and not an assumed value.
  EXPECT_EQ(Commands(), (std::vector<std::string>{kReadCartridge, kSendCartridge, kReadInk}));
  auto sent = Emulator()->Recorder().WithOpcode(0x2A);
  ASSERT_EQ(sent.size(), 1u);
  // Byte 10 is the level in percent: PrepareDevice() set it to 37, and the reset writes 100.
  EXPECT_EQ(sent[0].dataOut[10], 100);
  EXPECT_EQ(page.Text(IDC_RESIDUAL_INK), "100 %");
}

TEST_F(Kts1Page, RefusedLocksSendNothing) {
  PrepareDevice();
  FailLocks(1);  // the test unit ready after opening; the page still opens
  {
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "123456");
  }
  FailLocks(0);
  // Every lock refused: nothing is read, nothing is sent.
  FailLocks(1000);
  Emulator()->Recorder().Clear();
  {
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    // An unread count is left blank, not shown as 0.
    EXPECT_EQ(page.Text(IDC_TOTAL_COUNT), "");
    page.Click(IDC_AUTO_POWER_OFF);
    page.PressApply();
    HWND box = nullptr;
    std::string text;
    ASSERT_TRUE(page.AwaitBox(&box, &text, L"Error"));
    EXPECT_EQ(text, "The settings cannot be changed.");
    ASSERT_TRUE(page.Answer(box, IDOK));
    // No command was recorded during opening or Apply: the lock comes before the traffic, and a
    // refusal ends the attempt.
    EXPECT_TRUE(Commands().empty());
  }
  // The refusals belong to the emulator, not to this page, so they are taken back before the next
  // test.
  FailLocks(0);
}

// A write the device does not take is said, and the sheet stays open with the user's edits: OK
// does not close it until the device takes them.
TEST_F(Kts1Page, FailedWritesAreSaidAndKeepTheSheetAndItsEdits) {
  const char kBusy[] = "The device could not be locked.  Check that another application isn't using the device.";
  struct Case {
    const char* what;
    // True refuses the lock, so the SEND is never reached and the sense of that case is unused;
    // false lets the SEND go out and fail with the given sense.
    bool refuseLocks;
    kt_emu::Sense sense;
    const char* message;
  } cases[] = {
      {"the settings page's SEND fails", false, kt_emu::Sense::Make(4, 0x44, 0), "The settings cannot be changed."},
      {"the device is in use by another", false, kt_emu::Sense::Make(2, 0x80, 0), kBusy},
      {"the device's lock is refused", true, kt_emu::Sense::Make(0, 0, 0), "The settings cannot be changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareDevice();
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    page.Click(IDC_AUTO_POWER_OFF);
    // The failure is set up only after the page has loaded and been edited. The injected one has a
    // count of 1 and applies to the settings page, 0x8C, so it is used up by the first OK.
    if (c.refuseLocks)
      FailLocks(1000);
    else
      Emulator()->InjectSenseOnOpcode(0x2A, c.sense, 1, 0x8C);
    // OK and not Apply, because OK would normally close the sheet; a failed write has to prevent
    // that.
    ASSERT_TRUE(page.ClickSheetButton(IDOK));
    HWND box = nullptr;
    std::string text;
    ASSERT_TRUE(page.AwaitBox(&box, &text, L"Error"));
    EXPECT_EQ(text, c.message);
    ASSERT_TRUE(page.Answer(box, IDOK));
    // Lifts the refusals so that the second OK can succeed; an injected sense is already spent by
    // then.
    FailLocks(0);
    EXPECT_TRUE(page.Open());
    EXPECT_FALSE(page.Checked(IDC_AUTO_POWER_OFF));  // as the user left it
    // The device still has its 4 hours, 4 x 3600 x 1000 = 14400000 ms, while the page keeps the
    // unchecked box.
    EXPECT_EQ(GetBE(&Emulator()->State().user[56]), 14400000u);
    ASSERT_TRUE(page.ClickSheetButton(IDOK));
    ASSERT_TRUE(page.Ended());
    // The second OK writes the edit kept since the failure; the test does not click the box again.
    EXPECT_EQ(GetBE(&Emulator()->State().user[56]), 0u);
  }
}

// A new device switches itself off after 4 hours: the page shows it so, and an Apply keeps the
// setting as the device keeps it.
TEST_F(Kts1Page, ANewDevicesPowerOffIsShownAndKeptAsTheDeviceHasIt) {
  // The defaults are used without the changes PrepareDevice() makes, because the default power-off
  // time is what is tested here.
  ResetDevice(DeviceState::Defaults(Emulator()->Profile()));
  {
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    EXPECT_TRUE(page.Checked(IDC_AUTO_POWER_OFF));
    // A change elsewhere forces a write of the whole settings block, and with it the power-off
    // time, which must come out as it went in.
    page.Click(IDC_HID);
    ASSERT_TRUE(page.ClickSheetButton(IDOK));
    ASSERT_TRUE(page.Ended());
  }
  EXPECT_EQ(GetBE(&Emulator()->State().user[56]), 14400000u);
  std::string output;
  // A separate process reads the state, so the value is checked as stored and not only as this
  // process holds it.
  ASSERT_EQ(emu_test::RunChild(L"ktemu.exe settings", &output), 0) << output;
  EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")),
            "maximum length 230000 um, auto power-off 14400000 ms, residual ink 100 %");
}

// The page host under a user locale, started from a host shell (Wine takes the language of a
// process from the host environment it starts in); the page's texts and layout.
std::string PageTextsUnderLocale(const std::string& locales, const std::string& locale) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self;
  // Cuts the program's name and the backslash before it, leaving the folder the host shell changes
  // to; the command names the page host and the library without a path.
  folder.erase(folder.find_last_of(L'\\'));
  auto env = [](const char* name) {
    char value[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // For a value that does not fit, the call returns the size needed, which is at least the
    // buffer's size, and the result is empty. An unset variable gives 0 and also an empty string.
    return std::string(n < sizeof value ? value : "");
  };
  std::string output;
  int rc = kt_test::RunHost("cd '" + kt_test::UnixPath(folder) + "' && LANG=" + locale + " LC_ALL=" + locale +
                                " LOCPATH='" + locales + "' WINEPREFIX='" + env("WINEPREFIX") +
                                "' WINEDEBUG=-all KT_EMULATOR_MODEL=KT-S1 WINEDLLOVERRIDES='mscoree,mshtml=;sti=n' '" +
                                env("WINELOADER") + "' KtPageHost.exe KTS1CPL.dll --texts",
                            &output);
  // Removes the carriage returns of Windows line ends, so the caller can match a line's end with
  // "\n" alone.
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  return rc == 0 ? output : "exit " + std::to_string(rc) + ": " + output;
}

TEST_F(Kts1Page, TextsFollowTheLocalisersLocale) {
  const std::wstring locales = kt_test::MakeTempDir(L"kts1locales");
  const std::string unixLocales = kt_test::UnixPath(locales);
  struct Case {
    const char* locale;
    std::vector<std::string> lines;
  } cases[] = {
      {"es_ES.UTF-8", {"title Mantenimiento", "layout ltr", "1044 &Restablecer", "1012 &Apagar automáticamente tras 4 horas"}},
      {"ar_SA.UTF-8", {"title الصيانة", "layout rtl", "1044 &إعادة تعيين"}},  // right to left
      {"de_DE.UTF-8", {"title Wartung", "layout ltr", "1016 &MSR-Sprache :"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    std::string output;
    // The locale is built into the temporary folder, so it need not be installed: "es_ES" is the
    // first five characters of "es_ES.UTF-8". The exit code is that of the directory test, not of
    // localedef, which can return an error for mere warnings although it wrote the locale.
    ASSERT_EQ(kt_test::RunHost("localedef -i " + std::string(c.locale).substr(0, 5) + " -f UTF-8 '" + unixLocales + "/" +
                                   c.locale + "' >/dev/null 2>&1; test -d '" + unixLocales + "/" + c.locale + "'",
                               &output),
              0)
        << output;
    const std::string texts = PageTextsUnderLocale(unixLocales, c.locale);
    // The added "\n" ties the match to the end of the line, so a longer text that merely starts
    // the same way does not pass.
    for (const std::string& line : c.lines) EXPECT_NE(texts.find(line + "\n"), std::string::npos) << line << "\n" << texts;
  }
  kt_test::RemoveTree(locales);
}

TEST_F(Kts1Page, TheLocalisersFilesLiveOnlyWhileThePageDoes) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // Lists the page's folders in the temporary folder as they are at the time of the call; it is
  // called before, during and after the page. With no match the search handle is invalid and the
  // list is empty.
  auto folders = [&] {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((std::wstring(temp) + L"KTS1CPL-*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    // FindFirstFileW has already delivered the first entry, so it is stored before the next one is
    // asked for.
    do found.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    FindClose(h);
    return found;
  };
  // Counted first, so that folders left by other runs do not matter; the test looks only at the
  // difference.
  const size_t before = folders().size();
  PrepareDevice();
  {
    PageSession page(L"KTS1CPL.dll");
    ASSERT_TRUE(page.Loaded());
    auto now = folders();
    ASSERT_EQ(now.size(), before + 1);
    // The library and the table, written by the page into its own folder.
    const std::wstring folder = std::wstring(temp) + now.back() + L"\\";
    EXPECT_NE(GetFileAttributesW((folder + L"vdxloc64.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((folder + L"cht.loc").c_str()), INVALID_FILE_ATTRIBUTES);
    // Nothing under the fixed names in the shared temporary folder.
    EXPECT_EQ(GetFileAttributesW((std::wstring(temp) + L"vdxloc64.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // The inner scope has ended the page, which must have removed its folder with both files in it.
  EXPECT_EQ(folders().size(), before);
}

}  // namespace
