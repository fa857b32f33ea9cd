// Whole copies of the live setting made while other threads use it: the pipeline copies the
// setting for every batch while the application reads parameters and its per-document callback
// sets the add-on and imprint texts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "rat_math.h"
#include "val_setting.h"
#include "vdx_status.h"

namespace {

const int32_t kImprintedString = 256;  // text, settable while the driver scans
const int32_t kFileName = 15;
const int32_t kBrightnessManual = 218;  // per window

// Grey in every window makes the manual brightness available; the imprinter on makes the
// imprinted text available.
void UseManualBrightnessAndImprinter(CVdxSetting& live) {
  ASSERT_EQ(live.SetInSelectedWindows(22, 4), VDX_OK);
  ASSERT_TRUE(live.SetById(60, 1));
}

TEST(CopyWhileInUse, CopiesAreWholeWhileOtherThreadsReadAndSet) {
  CVdxSetting live;
  UseManualBrightnessAndImprinter(live);
  VdxTagBaseC* brightness = live.FindTag(kBrightnessManual);
  for (int32_t w = -4; w <= 4; ++w) brightness->WindowSetLong(100 + w, w, 0);
  const std::string fileName = "C:\\scan\\batch " + std::string(200, 'f') + ".tif";
  live.SetAscii(kFileName, fileName.c_str());
  live.FindTagByMemberName("ratPageWidth")->SetRat(vdxrat::Make(17, 2), 0);
  const std::string textA(300, 'A'), textB(300, 'B');
  live.SetAscii(kImprintedString, textA.c_str());
  live.GetWindowSelector()->SetLong(-3, 0);

  std::atomic<bool> stop{false};
  std::atomic<int> wrongReads{0}, failedSets{0};
  // The application reads parameters of the selected window.
  std::thread reader([&] {
    while (!stop.load()) {
      if (live.GetWindowSelector()->GetLong(0) != -3) ++wrongReads;
      if (brightness->GetLong(0) != 97) ++wrongReads;
      if (std::string(live.FindTag(kFileName)->GetAscii()) != fileName) ++wrongReads;
      std::string imprinted(live.FindTag(kImprintedString)->GetAscii());
      if (imprinted != textA && imprinted != textB) ++wrongReads;
      CRat width = live.FindTagByMemberName("ratPageWidth")->GetRat(0);
      if (width.numerator != 17 || width.denominator != 2) ++wrongReads;
    }
  });
  // The per-document callback sets the imprinted text, replacing (and freeing) the old one.
  std::thread callback([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string& text = i % 2 ? textA : textB;
      if (!live.SetById(kImprintedString, reinterpret_cast<VdxParValue>(text.c_str()))) {
        ++failedSets;
      }
    }
  });

  int wrongCopies = 0;
  for (int k = 0; k < 60; ++k) {
    CVdxValSetting copy(&live);
    bool whole = copy.GetWindowSelector()->GetLong(0) == -3;
    for (int32_t w = -4; w <= 4; ++w) {
      int32_t expected = 100 + (w == 0 ? 1 : w);
      whole = whole && copy.FindTag(kBrightnessManual)->WindowGetLong(w, 0) == expected;
    }
    whole = whole && std::string(copy.FindTag(kFileName)->GetAscii()) == fileName;
    std::string imprinted(copy.FindTag(kImprintedString)->GetAscii());
    whole = whole && (imprinted == textA || imprinted == textB);
    CRat width = copy.FindTagByMemberName("ratPageWidth")->GetRat(0);
    whole = whole && width.numerator == 17 && width.denominator == 2;
    wrongCopies += !whole;
  }
  stop.store(true);
  reader.join();
  callback.join();
  EXPECT_EQ(wrongCopies, 0);
  EXPECT_EQ(wrongReads.load(), 0);
  EXPECT_EQ(failedSets.load(), 0);
  EXPECT_EQ(live.GetWindowSelector()->GetLong(0), -3);
}

// A set with both sides selected walks every window under the selector's lock; a copy taken
// meanwhile holds either all windows before the walk or all after it, never half of one.
TEST(CopyWhileInUse, CopiesNeverHoldHalfAWindowWalk) {
  CVdxSetting live;
  UseManualBrightnessAndImprinter(live);
  std::atomic<bool> stop{false};
  std::atomic<int> failedSets{0};
  std::thread setter([&] {
    for (int32_t k = 1; !stop.load(); k = k % 250 + 1) {
      if (live.SetInSelectedWindows(kBrightnessManual, k) != VDX_OK) ++failedSets;
    }
  });
  int halfWalks = 0;
  for (int k = 0; k < 60; ++k) {
    CVdxSetting copy(&live);
    VdxTagBaseC* tag = copy.FindTag(kBrightnessManual);
    int32_t first = tag->WindowGetLong(-4, 0);
    for (int32_t w = -3; w <= 4; ++w) halfWalks += tag->WindowGetLong(w, 0) != first;
    halfWalks += copy.GetWindowSelector()->GetLong(0) != 0;
  }
  stop.store(true);
  setter.join();
  EXPECT_EQ(halfWalks, 0);
  EXPECT_EQ(failedSets.load(), 0);
  EXPECT_EQ(live.GetWindowSelector()->GetLong(0), 0);
}

}  // namespace
