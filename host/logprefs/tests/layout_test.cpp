// Every dialog template of the log preference editor: every text fits its control, no two
// controls lie over one another and every control lies inside its dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include "layout_check.h"

TEST(LogPrefsLayout, EveryTemplateReadsWhole) {
  EXPECT_EQ(kt_test::Joined(kt_test::ModuleTemplateProblems(GetModuleHandleW(nullptr))), "");
}
