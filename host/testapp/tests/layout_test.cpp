// Every dialog template of the test program: every text fits its control, no two controls lie
// over one another and every control lies inside its dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include "layout_check.h"

TEST(FlexLayout, EveryTemplateReadsWhole) {
  EXPECT_EQ(kt_test::Joined(kt_test::ModuleTemplateProblems(GetModuleHandleW(nullptr))), "");
}
