#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "fixture.h"
#include "rat_math.h"
#include "rat_test_util.h"
#include "test_wait.h"
#include "vdx_status.h"

using namespace params_test;

namespace {

// Takes and leaves a callback lock on a thread of its own, noting whether the test had let go of
// the lock by the time it got in.
struct Taker {
  SEMI_CRIT_SECT* lock;
  std::atomic<bool>* released;
  bool gotInAfterRelease = false;
};
DWORD WINAPI TakeAndLeave(void* p) {
  Taker* taker = static_cast<Taker*>(p);
  taker->lock->Lock();
  taker->gotInAfterRelease = taker->released->load();
  taker->lock->Unlock();
  return 0;
}

// Whether the lock, held by this thread, keeps another thread out until this thread leaves it
// (the `leave` call). The other thread is given a moment to get in early, which a held lock
// refuses: a slow machine can only make this check miss a fault, never fail a sound lock.
testing::AssertionResult KeepsOthersOutUntilLeft(SEMI_CRIT_SECT& lock, void (*leave)(SEMI_CRIT_SECT&)) {
  std::atomic<bool> released{false};
  Taker taker{&lock, &released};
  HANDLE thread = CreateThread(nullptr, 0, &TakeAndLeave, &taker, 0, nullptr);
  if (!thread) return testing::AssertionFailure() << "no thread";
  const bool early = WaitForSingleObject(thread, 200) == WAIT_OBJECT_0;
  released = true;
  leave(lock);
  testing::AssertionResult ended = kt_test::Awaited(thread, "the other thread to take and leave the lock");
  CloseHandle(thread);
  if (!ended) return ended;
  if (early || !taker.gotInAfterRelease) return testing::AssertionFailure() << "the other thread got in while held";
  return testing::AssertionSuccess();
}

TEST(Layers, AccessorsOfAnotherValueTypeReadNeutralValues) {
  TestSetting s;
  VdxTagBaseC* integer = s.FindTag(ID_ALWAYS);
  VdxTagBaseC* text = s.FindTag(ID_TEXT);
  integer->SetLong(5, 0);
  text->SetAscii("12");

  // An integer tag: no text; its rational view is its validated value over 1.
  EXPECT_STREQ(integer->GetRawAscii(), "");
  EXPECT_STREQ(integer->GetCellAscii(), "");
  integer->SetRawAscii("x");
  integer->SetCellAscii("x");
  ExpectRat(integer->GetRawRat(0), 5, 1);
  ExpectRat(integer->GetCellRat(0), 5, 1);
  ExpectRat(integer->WindowGetRat(2, 0), 5, 1);
  integer->SetRawRat(R(9, 1), 0);
  EXPECT_EQ(integer->GetLong(0), 5);

  // A text tag: 0 and 0/1; integer and rational writes store nothing.
  EXPECT_EQ(text->GetRawLong(0), 0);
  EXPECT_EQ(text->GetCellLong(0), 0);
  EXPECT_EQ(text->WindowGetLong(1, 0), 0);
  ExpectRat(text->GetRawRat(0), 0, 1);
  ExpectRat(text->GetCellRat(0), 0, 1);
  ExpectRat(text->WindowGetRat(1, 0), 0, 1);
  text->SetRawLong(3, 0);
  text->SetCellRat(R(1, 2), 0);
  text->WindowSetLong(3, 1, 0);
  EXPECT_STREQ(text->GetAscii(), "12");
}

TEST(Layers, RationalReadsNormaliseExceptTheWindowLayer) {
  TestSetting s;
  VdxTagBaseC* rat = s.FindTag(ID_RATWIN);
  rat->SetRat(R(7, 2), 0);
  EXPECT_EQ(rat->GetRawLong(0), 3);
  EXPECT_EQ(rat->GetLong(0), 3);
  rat->SetRat(R(-7, 2), 0);
  EXPECT_EQ(rat->GetRawLong(0), -3);  // toward zero
  EXPECT_EQ(rat->WindowGetLong(1, 0), -3);

  rat->SetCellRat(R(2, 4), 0);
  ExpectRat(rat->GetRawRat(0), 1, 2);
  ExpectRat(rat->GetCellRat(0), 1, 2);
  ExpectRat(rat->WindowGetRat(1, 0), 2, 4);  // as stored
  ExpectRat(rat->WindowGetRawRat(1, 0), 1, 2);

  // A zero denominator stored through the window layer reads as n/1, never divides by zero.
  rat->WindowSetRat(R(7, 0), -1, 0);
  ExpectRat(rat->WindowGetRat(-1, 0), 7, 0);
  EXPECT_EQ(rat->WindowGetLong(-1, 0), 7);
  ExpectRat(rat->WindowGetValidatedRat(-1, 0), 7, 1);
  s.Selector()->SetLong(-1, 0);
  ExpectRat(rat->GetRat(0), 7, 1);
  EXPECT_STREQ(rat->GetValueText(), "7.000000");
  rat->WindowValidateAndSetRat(R(3, 6), -2, 0);
  ExpectRat(rat->WindowGetRat(-2, 0), 1, 2);
}

TEST(Layers, CapabilityReadsItsOwnValueNotTheCell) {
  TestSetting s;
  auto* capable = s.Tag<VdxCatalogLongC>("bCapable");
  EXPECT_EQ(capable->GetLong(0), 0);
  capable->SetCapability(4);
  capable->SetLong(9, 0);  // only the cell changes
  EXPECT_EQ(capable->GetLong(0), 4);
  EXPECT_EQ(capable->GetRawLong(0), 4);
  EXPECT_EQ(capable->GetCellLong(0), 9);
  // Through the container: its own value succeeds, any other fails with 5.
  EXPECT_EQ(SetCode(s, ID_CAPABLE, 4), VDX_OK);
  EXPECT_EQ(SetCode(s, ID_CAPABLE, 5), VDX_BADPARM);
  EXPECT_EQ(capable->GetLong(0), 4);
}

TEST(Layers, IdentityTextReadsTheStoredIdentity) {
  TestSetting s;
  auto* info = s.Tag<VdxCatalogAsciiC>("strInfo");
  info->SetIdentityText("Brenvik KT-70");
  info->SetAscii("cell");
  EXPECT_STREQ(info->GetAscii(), "Brenvik KT-70");
  EXPECT_STREQ(info->GetCellAscii(), "cell");
}

TEST(Layers, BlockCallbackSwitchesTheCallbackLock) {
  TestSetting s;
  VdxTagBaseC* block = s.FindTag(ID_BLOCK);
  EXPECT_EQ(block->GetLong(0), 1);
  EXPECT_EQ(SetCode(s, ID_BLOCK, 5), VDX_OK);  // boolean: 1
  EXPECT_EQ(block->GetLong(0), 1);
  EXPECT_TRUE(s.GetCallbackLock().IsEnabled());
  EXPECT_EQ(SetCode(s, ID_BLOCK, 0), VDX_OK);
  EXPECT_EQ(block->GetLong(0), 0);
  EXPECT_FALSE(s.GetCallbackLock().IsEnabled());
  EXPECT_EQ(block->GetCellLong(0), 0);  // the cell keeps its initial value
  // A lock taken while the switch is on is left even when the switch changes meanwhile.
  block->SetLong(1, 0);
  s.GetCallbackLock().Lock();
  block->SetLong(0, 0);
  s.GetCallbackLock().Lock();    // not entered
  s.GetCallbackLock().Unlock();  // leaves nothing
  block->SetLong(1, 0);
  // The first is still held, and the next unlock leaves it.
  EXPECT_TRUE(KeepsOthersOutUntilLeft(s.GetCallbackLock(), [](SEMI_CRIT_SECT& lock) { lock.Unlock(); }));
}

TEST(Layers, UnavailableTagsShowTheirUnavailableValue) {
  // A tag class whose availability follows a flag (the rules of later parameters do this).
  struct Switchable : VdxCatalogLongC {
    using VdxCatalogLongC::VdxCatalogLongC;
    bool available = true;
    bool IsAvailable() override { return available; }
    VdxLongC GetUnavailableLong() override { return -1; }
  };
  const VdxTagDesc desc = {70, "X", "nSwitch", VDX_TYPE_LONG, 0, 1, VdxLongRange(0, 9, 1, 4)};
  Switchable tag(desc);
  tag.Init();
  tag.SetLong(6, 0);
  tag.available = false;
  EXPECT_EQ(tag.GetLong(0), -1);
  CChoicePtr choice = tag.GetChoice();
  EXPECT_EQ(choice->GetKind(), VDX_CHOICE_LIST);
  EXPECT_EQ(choice->GetCount(), 1);
  EXPECT_EQ(choice->GetLong(0), -1);
  EXPECT_EQ(tag.GetFullChoice()->GetKind(), VDX_CHOICE_RANGE);
  EXPECT_EQ(tag.GetDefaultLong(), 4);  // the real default, from the full choice
  tag.ValidateAndSet(3, 0);            // only the unavailable value is legal now
  EXPECT_EQ(tag.GetCellLong(0), 6);
  tag.available = true;
  EXPECT_EQ(tag.GetLong(0), 6);
}

}  // namespace
