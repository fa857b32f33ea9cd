// KT70CPL in the page host as its own process: the template language chosen from the user's
// locale, and the emulator's command-line tool seeing what the page wrote.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "host_tools.h"

namespace {

// A locale of the host system made for the test (the machine may have none installed), so that
// Wine takes the user's language from LANG.
bool MakeLocale(const std::string& unixFolder, const std::string& name) {
  std::string output;
  const std::string base = name.substr(0, name.find('.'));
  int rc = kt_test::RunHost("localedef -i " + base + " -f UTF-8 '" + unixFolder + "/" + name + "' 2>&1", &output);
  return rc == 0 || rc == 1;  // 1: made, with warnings
}

// Runs the page host in the test's Wine prefix from a host shell with the user's locale set: Wine
// takes the language of a process from the host environment it starts in.
int RunHostUnderLocale(const std::string& locales, const std::string& locale, std::string* output) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self;
  folder.erase(folder.find_last_of(L'\\'));
  const std::string bin = kt_test::UnixPath(folder);
  auto env = [](const char* name) {
    char value[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return std::string(n < sizeof value ? value : "");
  };
  return kt_test::RunHost("cd '" + bin + "' && LANG=" + locale + " LC_ALL=" + locale + " LOCPATH='" + locales +
                              "' WINEPREFIX='" + env("WINEPREFIX") + "' WINEDEBUG=-all KT_EMULATOR_MODEL=KT-70" +
                              " WINEDLLOVERRIDES='mscoree,mshtml=;sti=n' '" + env("WINELOADER") +
                              "' KtPageHost.exe KT70CPL.dll --texts",
                          output);
}

TEST(Kt70PageProcess, TemplateFollowsTheUserLanguage) {
  const std::wstring locales = kt_test::MakeTempDir(L"kt70locales");
  const std::string unixLocales = kt_test::UnixPath(locales);
  ASSERT_FALSE(unixLocales.empty());
  struct Case {
    const char* locale;
    const char* title;
    const char* standard;
  } cases[] = {
      {"es_MX.UTF-8", "Mantenimiento", "Estándar (230 mm)"},   // 2058: its primary language, 1034
      {"es_ES.UTF-8", "Mantenimiento", "Estándar (230 mm)"},   // 3082 itself
      {"fr_CA.UTF-8", "Entretien", "Standard (230 mm)"},       // 3084: 1036
      {"ja_JP.UTF-8", "メンテナンス", "標準 (230 mm)"},          // 1041
      {"de_DE.UTF-8", "Maintenance", "Standard (230 mm)"},     // no German template: 1033
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(MakeLocale(unixLocales, c.locale));
    std::string output;
    ASSERT_EQ(RunHostUnderLocale(unixLocales, c.locale, &output), 0) << output;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_NE(output.find(std::string("title ") + c.title + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find(std::string("1001 ") + c.standard + "\n"), std::string::npos) << output;
  }
  kt_test::RemoveTree(locales);
}

}  // namespace
