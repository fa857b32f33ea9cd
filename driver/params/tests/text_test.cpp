/*
 * Checks how texts become parameter values and back, and that two threads can use one setting.
 * Each test builds its own setting, finds tags by id, writes through text or number setters and
 * reads the result back as a number, a text or both. The threaded tests count mismatches in an
 * atomic and check it only after both threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "rat_math.h"
#include "rat_test_util.h"
#include "vdx_status.h"

using namespace params_test;

namespace {

// The cases run in order on one tag, so "abc" has to write 0 over the 1 left by "1e0". Decimals
// past the fourth are dropped, not rounded: 1.00009 becomes 10000/10000.
TEST(TextForms, RationalTextsAreMultiplesOfOneTenThousandth) {
  TestSetting s;
  VdxTagBaseC* rat = s.FindTag(ID_RAT);  // 0 .. 2300/254
  struct {
    const char* text;
    int32_t num, den;
  } cases[] = {
      {"1.23456", 2469, 2000},  // 12345.6 cut to 12345, over 10000
      {"0.57", 57, 100},        // exact, not 5699/10000
      {"  2.5", 5, 2},
      {"3", 3, 1},
      {"-1", 0, 1},             // clamped to the minimum
      {"1e0", 1, 1},
      {"abc", 0, 1},
      {"1.00009", 1, 1},
      {"99", 1150, 127},        // clamped to the maximum
  };
  for (auto& c : cases) {
    rat->SetFromText(c.text);
    SCOPED_TRACE(c.text);
    ExpectRat(rat->GetRat(0), c.num, c.den);
  }
  // Parsed directly, since the tag would clamp a negative to 0. The cut goes towards zero: -1.9
  // ten-thousandths become -1, not -2.
  ExpectRat(vdxrat::ParseDecimal("-0.00019"), -1, 10000);
}

TEST(TextForms, IntegerAndRationalTexts) {
  TestSetting s;
  VdxTagBaseC* range = s.FindTag(ID_RANGE);  // 0..10 step 3
  EXPECT_STREQ(range->GetChoiceText(2), "6");
  // The entries are 0, 3, 6 and 9; 8 drops to the entry below it although 9 is nearer.
  range->SetFromText("8");
  EXPECT_EQ(range->GetLong(0), 6);
  EXPECT_STREQ(range->GetValueText(), "6");

  VdxTagBaseC* list = s.FindTag(ID_LIST);  // {1, 2, 4}
  list->SetFromText("4");
  EXPECT_EQ(list->GetLong(0), 4);
  list->SetFromText("3");  // no entry has that text
  EXPECT_EQ(list->GetLong(0), 4);
  // SetCellLong stores the 3 although the list lacks it; the value is validated on reading.
  list->SetCellLong(3, 0);
  EXPECT_STREQ(list->GetValueText(), "2");  // validated value: the default's entry

  VdxTagBaseC* any = s.FindTag(ID_ALWAYS);
  any->SetFromText("-17");
  EXPECT_STREQ(any->GetValueText(), "-17");

  VdxTagBaseC* rat = s.FindTag(ID_RAT);
  EXPECT_STREQ(rat->GetChoiceText(3), "3.000000");
  rat->SetFromText("2");
  EXPECT_STREQ(rat->GetValueText(), "2.000000");
  rat->SetFromText("0.5");
  EXPECT_STREQ(rat->GetValueText(), "0.500000");
  VdxTagBaseC* ratList = s.FindTag(ID_RATLIST);
  ratList->SetFromText("0.750000");
  ExpectRat(ratList->GetRat(0), 3, 4);

  VdxTagBaseC* kinds = s.FindTag(ID_TEXTLIST);
  EXPECT_STREQ(kinds->GetChoiceText(1), "Custom");
  kinds->SetFromText("Custom");
  EXPECT_STREQ(kinds->GetValueText(), "Custom");
}

TEST(TextForms, IntegerListValueTextFallsBackToDecimal) {
  // A list whose default is not one of its entries: a stored 3 reads as 5, which no entry names.
  static const VdxLongC values[] = {1, 2, 4};
  const VdxTagDesc desc = {71, "X", "nShown", VDX_TYPE_LONG, 0, 1, VdxLongList(values, 5)};
  CVdxSetting one(&desc, 1);
  VdxTagBaseC* tag = one.FindTag(71);
  tag->SetCellLong(3, 0);
  EXPECT_EQ(tag->GetLong(0), 5);
  EXPECT_STREQ(tag->GetValueText(), "5");
}

// Texts are the caller's own: two threads asking at once each get their value.
TEST(TextForms, TextsDoNotShareABufferAcrossThreads) {
  TestSetting s;
  VdxTagBaseC* range = s.FindTag(ID_RANGE);
  VdxTagBaseC* rat = s.FindTag(ID_RAT);
  range->SetLong(9, 0);
  rat->SetRat(vdxrat::Make(1, 4), 0);
  std::atomic<int> wrong{0};
  auto ask = [&](VdxTagBaseC* tag, const char* expected, const char* secondChoice) {
    for (int i = 0; i < 2000; ++i) {
      // Both texts are held before either is compared, so a buffer shared by the two calls would
      // show even within one thread.
      CStr value = tag->GetValueText();
      CStr choice = tag->GetChoiceText(1);
      if (std::string(value) != expected) ++wrong;
      if (std::string(choice) != secondChoice) ++wrong;
    }
  };
  std::thread a(ask, range, "9", "3");
  std::thread b(ask, rat, "0.250000", "1.000000");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Walks over the windows hold the selector's lock: two threads that each walk every window never
// see the other's selection.
TEST(WindowLock, WalksDoNotInterleave) {
  TestSetting s;
  VdxTagBaseC* perWindow = s.FindTag(ID_PERWIN);
  VdxTagBaseC* ratWin = s.FindTag(ID_RATWIN);
  std::atomic<int> bad{0};
  std::thread setter([&] {
    // Only this thread writes ID_PERWIN, so each window must read back the k just set. If the
    // other walk moved the selection midway, a write could land in the wrong window and leave an
    // earlier value in another.
    for (int k = 1; k <= 255; ++k) {
      if (s.SetInSelectedWindows(ID_PERWIN, k) != VDX_OK) ++bad;
      for (int32_t w = -2; w <= 2; ++w) {
        if (perWindow->WindowGetLong(w, 0) != k) ++bad;
      }
    }
  });
  std::thread resetter([&] {
    for (int k = 0; k < 300; ++k) {
      for (int32_t w = -2; w <= 2; ++w) ratWin->WindowSetRat(vdxrat::Make(k, 1), w, 0);
      ratWin->SetDefaultAllWindows();
    }
  });
  setter.join();
  resetter.join();
  EXPECT_EQ(bad.load(), 0);
  // Each walk has to put the selection back when it ends.
  EXPECT_EQ(s.Selector()->GetLong(0), 0);
}

}  // namespace
