// The edit processes on scripted message streams: both sides of interleaved pieces, the back
// handed on whole after the front, scan sides, next-page handling, results and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osprin_fixture.h"
#include "qel_osprin_edit_process.h"
#include "qel_osprin_filter.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

// Runs the edit processes without a scanner: a test queues a whole stream of messages in `in`,
// calls Run on its own thread, then reads what was left in `out`. Drain turns the output into
// plain Out records, and Types reduces those to the sequence of message types, which is compared
// first so that later indexes into the records are valid. Pixel values encode side, column and
// line, so a misplaced sample shows up as a wrong number. The last test skips the stream and calls
// the process's switch methods directly.
struct Out {
  int type;
  int tag;
  int32_t value;
  Bytes image;
  uint32_t senseKey;
};

// Empties the queue without waiting. A popped message belongs to the caller, so what the checks
// need is copied into the record before the delete. A tag of -1 marks a message that carries none.
std::vector<Out> Drain(CQelQueue& q) {
  std::vector<Out> out;
  CQelMsg* m = nullptr;
  while (q.Pop(&m, 0)) {
    Out o{m->GetType(), -1, 0, {}, 0};
    if (auto* t = dynamic_cast<CQelTagLongMsg*>(m)) {
      // Only this message type has a value to copy; the branch below covers other tagged messages,
      // such as pointer tags, whose value stays 0.
      o.tag = t->GetTagId();
      o.value = t->GetValue();
    } else if (auto* t = dynamic_cast<CQelTagMsg*>(m)) {
      o.tag = t->GetTagId();
    }
    if (auto* i = dynamic_cast<CQelImgMsg*>(m))
      if (i->image.Ptr()) o.image = Content(*i->image.Ptr());
    if (auto* e = dynamic_cast<CQelErrorMsg*>(m)) o.senseKey = e->sense.GetValue(SenseData::SenseKey);
    out.push_back(o);
    delete m;
  }
  return out;
}

std::vector<int> Types(const std::vector<Out>& out) {
  std::vector<int> t;
  for (auto& o : out) t.push_back(o.type);
  return t;
}

// Two lines of four pixels per side, interleaved: front k = 10k + line, back p = 100 + 10p + line.
CQelImageRaster* Interleaved(int firstLine) {
  Bytes raw;
  for (int r = firstLine; r < firstLine + 2; ++r)
    for (int k = 0; k < 4; ++k) {
      raw.push_back(uint8_t(10 * k + r));
      raw.push_back(uint8_t(100 + 10 * (3 - k) + r));
    }
  auto* p = new CQelImageRaster;
  // The width counts both sides: 8 samples a line for 4 pixels each.
  MakeImage(*p, 8, 2, 8, 8, 1, PIXEL_ORDER, raw);
  return p;
}

class EditProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the tone curve on, the greys would no longer match the values worked out by hand.
    SetSwitch("CancelGamma", 1);
    ASSERT_TRUE(in.Create(40));
    ASSERT_TRUE(out.Create(40));
    // 24 units of 1200 to the inch at 200 dpi make 4 pixels, the width of one side in Interleaved,
    // so centring removes no columns. A head distance of 0 keeps every line.
    Duplex(setting, 200, 24, 24, 24, 0, false);
  }
  SwitchScope switches;
  CQelSetting setting{kEditionOsprin};
  CQelMsgQueue in, out;
};

TEST_F(EditProcessTest, ComplexedProcessPassesTheFrontAsScannedAndTheBackWholeAfterIt) {
  // The filter has to come before the first piece, since pieces are passed on unseparated without
  // one. It is used up by the process and does not appear in the output.
  in.Push(new CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, new CQelOsprinFilter(setting, TestTitle())), 0);
  in.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
  in.Push(new CQelTagLongMsg(QEL_SCANSIDE, 1), 0);  // becomes side 0
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE, Interleaved(0)), 0);
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE, Interleaved(2)), 0);
  in.Push(new CQelMsg(QEL_MSG_IMAGE_DONE), 0);
  in.Push(new CQelMsg(QEL_MSG_NEXT_INFORMATION), 0);
  in.Push(new CQelMsg(QEL_MSG_NEXT_PAGE), 0);
  in.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelEditComplexedImageProcess p(&in, &out, TestTitle());
  p.waitMs = 0;
  p.Run();
  auto got = Drain(out);
  // The front leaves piece by piece, two image messages for two inputs. The back follows as an
  // image of its own, with its own start, side tag, done and next page, but in a single image
  // message.
  ASSERT_EQ(std::vector<int>({QEL_MSG_BATCH_START, QEL_MSG_IMAGE_START, QEL_MSG_TAG_LONG, QEL_MSG_IMAGE, QEL_MSG_IMAGE,
                              QEL_MSG_IMAGE_DONE, QEL_MSG_NEXT_PAGE, QEL_MSG_IMAGE_START, QEL_MSG_TAG_LONG,
                              QEL_MSG_IMAGE, QEL_MSG_IMAGE_DONE, QEL_MSG_NEXT_PAGE, QEL_MSG_BATCH_DONE}),
            Types(got));
  EXPECT_EQ(0, got[2].value);
  EXPECT_EQ(1, got[8].value);
  EXPECT_EQ(Bytes({0, 10, 20, 30, 1, 11, 21, 31}), got[3].image);
  EXPECT_EQ(Bytes({2, 12, 22, 32, 3, 13, 23, 33}), got[4].image);
  Bytes back;
  // All four back lines are expected in one block, with the mirroring undone: the first is 100,
  // 110, 120, 130 and the last 103, 113, 123, 133.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) back.push_back(uint8_t(100 + 10 * x + r));
  EXPECT_EQ(back, got[9].image);
  EXPECT_TRUE(p.ended);
}

// Here the batch ends straight after the image, with no next-page message between them. The front
// still goes out, but no second image follows it, and the store for the back ends up empty.
TEST_F(EditProcessTest, BackIsNotPushedOnceTheBatchHasEnded) {
  in.Push(new CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, new CQelOsprinFilter(setting, TestTitle())), 0);
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE, Interleaved(0)), 0);
  in.Push(new CQelMsg(QEL_MSG_IMAGE_DONE), 0);
  in.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelEditComplexedImageProcess p(&in, &out, TestTitle());
  p.waitMs = 0;
  p.Run();
  EXPECT_EQ(std::vector<int>({QEL_MSG_IMAGE_START, QEL_MSG_IMAGE, QEL_MSG_IMAGE_DONE, QEL_MSG_BATCH_DONE}),
            Types(Drain(out)));
  EXPECT_EQ(0u, p.m_back.GetSize());
}

TEST_F(EditProcessTest, FailedPieceBecomesOneInnerError) {
  in.Push(new CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, new CQelOsprinFilter(setting, TestTitle())), 0);
  auto* bad = new CQelImageRaster;
  // The 8 bytes do match 2 lines of 4, so the data size agrees with the line length; it is the
  // width of 8 samples that does not fit.
  MakeImage(*bad, 8, 2, 4, 8, 1, PIXEL_ORDER, Bytes(8, 0));  // lines shorter than their width
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE, bad), 0);
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE), 0);  // a message without a piece fails too
  in.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelEditComplexedImageProcess p(&in, &out, TestTitle());
  p.waitMs = 0;
  p.Run();
  auto got = Drain(out);
  // Each failing piece gives its own error in place of an image, and the process carries on to the
  // end of the batch.
  ASSERT_EQ(std::vector<int>({QEL_MSG_ERROR, QEL_MSG_ERROR, QEL_MSG_BATCH_DONE}), Types(got));
  EXPECT_EQ(7u, got[0].senseKey);
}

TEST_F(EditProcessTest, SingleSideProcessHandlesSidesNextInformationAndResults) {
  in.Push(new CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, new CQelOsprinFilter(setting, TestTitle())), 0);
  in.Push(new CQelTagLongMsg(QEL_SCANSIDE, 7), 0);  // not a side: dropped, side kept
  in.Push(new CQelTagLongMsg(3, 5), 0);             // another tag: passed on
  in.Push(new CQelMsg(QEL_MSG_NEXT_INFORMATION), 0);
  auto* size = new CQelReadData;
  Bytes zeros(16, 0);
  size->SetData(zeros.data(), zeros.size());
  in.Push(new CQelTagPtrMsg<CQelReadData>(QEL_AUTO_SIZE_RESULT, size), 0);
  in.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelEditImageProcess p(&in, &out, TestTitle());
  p.waitMs = 0;
  p.Run();
  auto got = Drain(out);
  // The filter and the rejected side leave no output, and next information goes out as next page.
  ASSERT_EQ(std::vector<int>({QEL_MSG_TAG_LONG, QEL_MSG_NEXT_PAGE, QEL_MSG_TAG_POINTER, QEL_MSG_BATCH_DONE}),
            Types(got));
  EXPECT_EQ(3, got[0].tag);
  // No valid side arrived, so this is still the value the process started with.
  EXPECT_EQ(1, p.side);
  EXPECT_EQ(QEL_AUTO_SIZE_RESULT, got[2].tag);  // no size found: forwarded as it came
}

TEST_F(EditProcessTest, WithoutAFilterPiecesPassUntouched) {
  in.Push(new CQelImgMsg(QEL_MSG_IMAGE, Interleaved(0)), 0);
  in.Push(new CQelMsg(QEL_MSG_IMAGE_DONE), 0);
  in.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelEditComplexedImageProcess p(&in, &out, TestTitle());
  p.waitMs = 0;
  p.Run();
  auto got = Drain(out);
  ASSERT_EQ(std::vector<int>({QEL_MSG_IMAGE, QEL_MSG_IMAGE_DONE, QEL_MSG_BATCH_DONE}), Types(got));
  // Both lines of 8 samples are still interleaved; a separated front would be 8 bytes. No back
  // image follows either.
  EXPECT_EQ(16u, got[0].image.size());
}

// The general key's switches are kept between pieces, and a change of the key is seen at the next
// image (the pieces of one image keep what its first read found): set, changed again, and removed;
// the process's own write is seen at its next read.
TEST_F(EditProcessTest, GeneralSwitchesFollowTheKey) {
  // Opens the inherited switch methods to the test, and starts a new image by calling the handler
  // directly instead of going through the queue.
  struct Reader : CQelEditImageProcess {
    using CQelEditImageProcess::CQelEditImageProcess;
    using CQelEditImageProcess::General;
    using CQelEditImageProcess::SetGeneral;
    void NextImage() { OnImageStart(new CQelMsg(QEL_MSG_IMAGE_START)); }
  } p(&in, &out, TestTitle());
  EXPECT_EQ(0u, p.General("DebugImage"));
  // This is the fixture's function, which writes the registry behind the process's back;
  // p.SetGeneral further down writes through the process itself.
  SetGeneral("DebugImage", 3);
  EXPECT_EQ(0u, p.General("DebugImage"));  // the same image
  p.NextImage();
  EXPECT_EQ(3u, p.General("DebugImage"));
  EXPECT_EQ(3u, p.General("DebugImage"));
  EXPECT_EQ(0u, p.General("DebugDuplexImage"));
  SetGeneral("DebugImage", 4);
  p.NextImage();
  EXPECT_EQ(4u, p.General("DebugImage"));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueA(HKEY_CURRENT_USER, (std::string(kSwitchKey) + "\\General").c_str(),
                                              "DebugImage"));
  p.NextImage();
  EXPECT_EQ(0u, p.General("DebugImage"));
  // No new image is started before the next read, unlike after the outside writes above.
  p.SetGeneral("DebugImage", 7);
  EXPECT_EQ(7u, p.General("DebugImage"));
}

}  // namespace
