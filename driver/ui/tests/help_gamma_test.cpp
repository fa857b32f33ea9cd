// Help on the pages (the maker's help library records what it is asked) and the help file of a
// language; the gamma dialog of the maker's dialog library over the gamma parameters.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "driver_module.h"
#include "localizer.h"
#include "dialog_fixture.h"
#include "dialog_funcs.h"
#include "dialog_help.h"
#include "host_tools.h"

namespace {

// A file that cannot be opened gives an empty string, so a log that was not yet written compares
// as no requests.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PageHelp : public DialogTest {
 protected:
  // The base fixture is set up first, and the log path is in the process environment before a test
  // opens its page.
  void SetUp() override {
    DialogTest::SetUp();
    folder = kt_test::MakeTempDir(L"qelhelp");
    log = folder + L"\\help.log";
    SetEnvironmentVariableW(L"KT_QELHELP_LOG", log.c_str());
  }
  void TearDown() override {
    // A null value deletes the variable, so later tests do not log into the folder removed next.
    SetEnvironmentVariableW(L"KT_QELHELP_LOG", nullptr);
    kt_test::RemoveTree(folder);
    DialogTest::TearDown();
  }
  std::wstring folder, log;
};

TEST_F(PageHelp, EachPageAsksForItsContextInTheDriversHelpFile) {
  char file[260];
  // The expected path comes from the same lookup for the current locale, so the test holds whether
  // or not help folders exist on the machine.
  ASSERT_TRUE(HelpFilePath(DriverModuleTitle().c_str(), LocalizerGetLocale(), file, sizeof file));
  const struct {
    const char* page;
    int context;
  } pages[] = {{"SETPAGE", 101}, {"MICRPAGE", 104}, {"IMPRINTERPAGE", 106},
               {"ADDONPAGE", 107}, {"OCRPAGE", 103}, {"OTHERPAGE", 102}};
  // Grows by one line per page and is compared with the whole log, so a missing, repeated or
  // misplaced request fails at the page that caused it.
  std::string expected;
  for (const auto& p : pages) {
    HWND page = OpenPage(p.page);
    ASSERT_NE(page, nullptr);
    // SendMessage returns after the click has been handled, so the log can be read right away.
    SendMessageA(frame, WM_COMMAND, IDHELP, 0);  // the frame's Help button
    expected += std::string(file) + "|1|" + std::to_string(p.context) + "\n";
    EXPECT_EQ(ReadAll(log), expected) << p.page;
    PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Closed());
  }
}

TEST(HelpContexts, AreThoseOfTheModelsPages) {
  EXPECT_EQ(GetHelpContext("SETPAGE"), 101);
  EXPECT_EQ(GetHelpContext("OTHERPAGE"), 102);
  EXPECT_EQ(GetHelpContext("OCRPAGE"), 103);
  EXPECT_EQ(GetHelpContext("MICRPAGE"), 104);
  EXPECT_EQ(GetHelpContext("IMPRINTERPAGE"), 106);
  EXPECT_EQ(GetHelpContext("ADDONPAGE"), 107);
  // Unknown names give -1. The lookup minds case, and a dialog's name does not count as a page.
  EXPECT_EQ(GetHelpContext("ABOUTPAGE"), -1);
  EXPECT_EQ(GetHelpContext("setpage"), -1);
  EXPECT_EQ(GetHelpContext("SETDIALOG"), -1);
}

// The help folders of a locale, each made for the test and removed afterwards.
TEST(HelpFile, IsLookedForInTheLanguageThenThePrimaryLanguageThenEnglish) {
  const std::string programFiles = GetProgramFilesDir();
  ASSERT_FALSE(programFiles.empty());
  const std::string base = programFiles + "\\Brenvik Electronics";
  const std::string help = base + "\\Help";
  // True when the folder was created here; the flag decides at the end whether it is removed, so
  // an existing folder stays.
  const bool madeBase = CreateDirectoryA(base.c_str(), nullptr) != 0;
  const bool madeHelp = CreateDirectoryA(help.c_str(), nullptr) != 0;
  char path[260];
  // While no language folder holds the file, the lookup still succeeds and gives the bare name
  // with its extension changed to HLP.
  ASSERT_TRUE(HelpFilePath("VeskOsprin.dll", 0x0C0A, path, sizeof path));
  EXPECT_EQ(std::string(path), "VeskOsprin.HLP");
  std::vector<std::string> made;
  // The folders are filled from the weakest match to the strongest, so each new file must win over
  // those before it. Locale 0x0C0A has the primary language 0x0C0A & 0x3FF = 0x000A, and 0009 is
  // English.
  for (const char* language : {"0009", "000a", "0c0a"}) {
    std::string dir = help + "\\" + language;
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::string file = dir + "\\VeskOsprin.HLP";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    made.push_back(dir);
    ASSERT_TRUE(HelpFilePath("VeskOsprin.dll", 0x0C0A, path, sizeof path));
    EXPECT_EQ(std::string(path), file);
  }
  // The file goes before its folder because RemoveDirectory takes empty folders only.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    DeleteFileA((*it + "\\VeskOsprin.HLP").c_str());
    RemoveDirectoryA(it->c_str());
  }
  if (madeHelp) RemoveDirectoryA(help.c_str());
  if (madeBase) RemoveDirectoryA(base.c_str());
  EXPECT_FALSE(HelpFilePath(nullptr, 1033, path, sizeof path));
}

using GammaDialog = DialogTest;

TEST_F(GammaDialog, AConfirmedFactorIsStoredAsAFractionForTheChosenTable) {
  // The cancelled run comes first: after a confirmed run the factor would already be 11/5 and the
  // check for an unchanged value would prove nothing.
  for (bool ok : {false, true}) {
    ui.reset(new kt_test::UiThread([this] {
      result = GammaDlgFunc(&setting, nullptr, nullptr);
    }));
    HWND dialog = nullptr;
    ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), "Gamma Settings", &dialog));
    HWND list = GetDlgItem(dialog, 101);
    ASSERT_GT(SendMessageA(list, LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), setting["nGammaIndex"].GetChoice()->GetCount());
    // The second table: factor 2.2, used as the factor; the gamma switch on.
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    // LB_SETCURSEL sends the parent no notification, so the test sends the selection change
    // itself.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(101, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    SendMessageA(GetDlgItem(dialog, 105), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("2.2"));
    SendMessageA(GetDlgItem(dialog, 102), BM_CLICK, 0, 0);
    // Unlike BM_CLICK, this sets the mark without telling the dialog.
    SendMessageA(GetDlgItem(dialog, 106), BM_SETCHECK, BST_CHECKED, 0);
    PostMessageA(dialog, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
    ASSERT_TRUE(Closed());
    const VdxLongC id = setting["nGammaIndex"].GetChoice()->GetLong(1);
    setting["nGammaIndex"].SetLong(id, 0);
    // The mode left by the dialog is kept, set to 1 while the factor is read, and put back.
    const VdxLongC mode = setting["nGammaMode"].GetLong(0);
    setting["nGammaMode"].SetLong(1, 0);
    CRat factor = setting["ratGammaFactor"].GetRat(0);
    setting["nGammaMode"].SetLong(mode, 0);
    if (ok) {
      EXPECT_EQ(result, 0);
      // 2.2 is 22/10, stored in lowest terms as 11/5.
      EXPECT_EQ(factor.numerator, 11);
      EXPECT_EQ(factor.denominator, 5);
      EXPECT_EQ(mode, 1);
      EXPECT_EQ(setting["bGamma"].GetLong(0), 1);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_FALSE(factor.numerator == 11 && factor.denominator == 5);
      EXPECT_EQ(setting["bGamma"].GetLong(0), 0);
    }
  }
}

}  // namespace
