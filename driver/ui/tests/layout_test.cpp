// Every settings dialog and page as the framework shows it (bound, with its value texts and list
// items), in English and in German: every text fits its control, no two controls lie over one
// another, and every control lies inside its dialog.
#include "localizer.h"
#include "dialog_fixture.h"
#include "layout_check.h"

namespace {

const char* const kDialogs[] = {"MICRUSERSENSITIVDIALOG", "ABOUTDIALOG", "SETDIALOG", "SETDIALOGEX", "MOREDIALOG",
                                "MICRDIALOG", "OCRDIALOG", "ADDONDIALOG", "ADDONDIALOG1", "ADDONDIALOG2",
                                "SETDIALOGDEBUG", "SETDIALOGDEBUGEX", "UPLOADPROGRESS"};
const char* const kPages[] = {"SETPAGE", "MICRPAGE", "IMPRINTERPAGE", "ADDONPAGE", "OCRPAGE", "OTHERPAGE"};

class Layout : public DialogTest {
 protected:
  // The problems of every template, each line naming its template and language.
  std::vector<std::string> Problems(const std::string& language) {
    std::vector<std::string> all;
    auto add = [&](const char* name, HWND window) {
      if (!window) {
        all.push_back(language + " " + name + ": not shown");
        return;
      }
      for (const auto& p : kt_test::LayoutProblems(window)) all.push_back(language + " " + name + ": " + p);
    };
    for (const char* name : kDialogs) {
      HWND window = Open(name, "");
      add(name, window);
      if (window) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
      EXPECT_TRUE(Closed());
    }
    for (const char* name : kPages) {
      add(name, OpenPage(name));
      if (frame) PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
      EXPECT_TRUE(Closed());
      frame = nullptr;
    }
    return all;
  }
};

TEST_F(Layout, EveryDialogAndPageReadsWholeInEnglishAndGerman) {
  EXPECT_EQ(kt_test::Joined(Problems("en")), "");
  ASSERT_TRUE(LocalizerLoad());
  LocalizerAddFileA((GetDriverModuleFolder() + "german.loc").c_str());
  const int previous = LocalizerGetLocale();
  LocalizerSetLocale(1031);
  std::vector<std::string> german = Problems("de");
  LocalizerSetLocale(previous);
  LocalizerUnload();
  EXPECT_EQ(kt_test::Joined(german), "");
}

}  // namespace
