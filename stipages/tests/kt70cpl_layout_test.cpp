// KT70CPL's page in every language it carries a template for: every text fits its control, no
// two controls lie over one another and every control lies inside the page.
#include <gtest/gtest.h>
#include <windows.h>

#include "layout_check.h"

namespace {

TEST(Kt70Layout, EveryLanguagesPageFits) {
  HMODULE module = LoadLibraryExW(L"KT70CPL.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(kt_test::TemplateLanguages(module, L"#109").size(), 7u);
  EXPECT_EQ(kt_test::Joined(kt_test::ModuleTemplateProblems(module)), "");
  FreeLibrary(module);
}

}  // namespace
