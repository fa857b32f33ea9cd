// Every dialog template of the service tool in English and in German (the German localisation
// file of the build), with the font and texts the tool gives it: every text fits its control, no
// two controls lie over one another and every control lies inside its dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "loc_table.h"
#include "tool_resource.h"
#include "layout_check.h"
#include "text_convert.h"

namespace {

std::string Ansi(const std::wstring& s) {
  char out[1024] = {};
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// The templates the tool opens with their own font rather than the localised one.
bool KeepsItsFont(const std::wstring& name) {
  for (int id : {IDD_FACTORYMENU, IDD_FACTORYWAIT, IDD_REGISTERBYTES, IDD_REGISTERVALUE})
    if (name == L"#" + std::to_wstring(id)) return true;
  return false;
}

std::vector<std::string> Problems(const CLocTable& table, uint32_t language, const char* tag) {
  std::vector<std::string> all;
  HMODULE self = GetModuleHandleW(nullptr);
  char spec[64] = {}, face[64] = {};
  lstrcpynA(spec, table.Translate("MS Sans Serif/8", language).c_str(), sizeof spec);
  lstrcpynA(face, spec, sizeof face);
  const int points = GetFontPointSize(spec);
  const std::wstring faceName = kt_test::Widen(GetFontFaceName(face));
  for (const auto& name : kt_test::TemplateNames(self)) {
    kt_test::TemplateDialog dialog(self, kt_test::ResourceName(name), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   KeepsItsFont(name) ? std::wstring() : faceName, points);
    const std::string label = std::string(tag) + " " + Ansi(name) + ": ";
    if (!dialog.Window()) {
      all.push_back(label + "not made");
      continue;
    }
    kt_test::TranslateTexts(dialog.Window(), [&](const std::wstring& text) {
      return kt_test::Widen(table.Translate(Ansi(text), language));
    });
    for (const auto& p : kt_test::LayoutProblems(dialog.Window())) all.push_back(label + p);
  }
  return all;
}

TEST(ToolLayout, EveryTemplateReadsWholeInEnglishAndGerman) {
  CLocTable english;
  EXPECT_EQ(kt_test::Joined(Problems(english, 1033, "en")), "");
  char unix[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("KT_TOOL_LOC_FILE", unix, MAX_PATH));
  std::string path = std::string("Z:") + unix;
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  CLocTable german;
  ASSERT_TRUE(german.Load(path.c_str()));
  EXPECT_EQ(kt_test::Joined(Problems(german, 1031, "de")), "");
}

}  // namespace
