// The layout check itself, over templates that each show one fault (or none): a check that found
// nothing would let every layout test pass.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "layout_check.h"

namespace {

TEST(LayoutCheck, FindsEachFaultOfItsTemplate) {
  const struct {
    const wchar_t* name;
    const char* found;  // a part of the one problem line, or empty for none
  } cases[] = {
      {L"LAYOUT_FITS", ""},  // a group box round its rows, a spin control on its buddy, a hidden control
      {L"LAYOUT_NARROW", "\"A label much longer than its room\" (id -1) needs"},
      {L"LAYOUT_OVERLAP", "\"One\" (id 1001) and \"Two\" (id 1002) overlap"},
      {L"LAYOUT_ON_FRAME", "\"Counter\" (id -1) and \"Start :\" (id -1) overlap"},
      {L"LAYOUT_OUTSIDE", "\"Far\" (id 1001) lies outside the dialog"},
  };
  for (const auto& c : cases) {
    kt_test::TemplateDialog dialog(GetModuleHandleW(nullptr), c.name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(dialog.Window(), nullptr);
    const std::string problems = kt_test::Joined(kt_test::LayoutProblems(dialog.Window()));
    if (*c.found) {
      EXPECT_NE(problems.find(c.found), std::string::npos) << problems;
      EXPECT_EQ(problems.find('\n'), problems.size() - 1) << problems;  // that one alone
    } else {
      EXPECT_EQ(problems, "");
    }
  }
}

}  // namespace
