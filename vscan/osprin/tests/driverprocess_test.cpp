// The KT-40/KT-70 driver processes answering the driver's reads for scripted documents: each
// result type of the model, the image reads and the ends of a batch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "osprin_fixture.h"
#include "qel_older_process.h"
#include "qel_osprin_filter.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

template <class T>
CQelMsg* Tagged(int tag, T* payload) {
  return new CQelTagPtrMsg<T>(tag, payload);
}

CQelReadData* Record(std::initializer_list<int32_t> values) {
  auto* r = new CQelReadData;
  Bytes b(values.size() * 4, 0);
  size_t i = 0;
  for (int32_t v : values) Be(b, 4 * i++, uint32_t(v), 4);
  r->SetData(b.data(), b.size());
  return r;
}

// Raw bytes (points in host order) as a record.
CQelReadData* Points(std::initializer_list<int32_t> xy) {
  auto* r = new CQelReadData;
  std::vector<int32_t> v(xy);
  r->SetData(v.data(), v.size() * 4);
  return r;
}

rst::CQelRaster* Raster(const Bytes& bytes) {
  auto* r = new rst::CQelRaster;
  r->SetType(rst::kStorageVector);
  r->SetSize(bytes.size());
  std::memcpy(r->GetPtr(), bytes.data(), bytes.size());
  return r;
}

CQelImageRaster* Piece(int32_t lines, uint8_t value) {
  auto* p = new CQelImageRaster;
  MakeImage(*p, 4, lines, 4, 8, 1, PIXEL_ORDER, Bytes(size_t(4 * lines), value));
  return p;
}

void Image(CQelMsgQueue& q, int side, std::initializer_list<CQelImageRaster*> pieces) {
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
  q.Push(new CQelTagLongMsg(QEL_SCANSIDE, side), 0);
  for (auto* p : pieces) q.Push(new CQelImgMsg(QEL_MSG_IMAGE, p), 0);
  q.Push(new CQelMsg(QEL_MSG_IMAGE_DONE), 0);
}

struct Notes {
  std::vector<int> codes;
  static void Fn(void* user, int code) { static_cast<Notes*>(user)->codes.push_back(code); }
};

class DriverProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(q.Create(40));
    Duplex(setting, 200, 2400, 2400, 2400, 0, false);
  }
  void Resampling() {
    Bytes p(12, 0);
    p[4] = 0x30;
    p[9] = 0x08;
    Keep(setting.scanMode30[0], p);
    // Driver's window: 200 dpi at (1200, 2400); resampled image: 300 x 100 dpi at (600, 1200).
    Keep(setting.Window(0, 0), WindowPage(0, 200, 200, 1200, 2400, 2400, 2400, 2, 8));
    Keep(setting.Window(2, 0), WindowPage(0, 300, 100, 600, 1200, 2400, 2400, 2, 8));
  }
  CQelSetting setting{kEditionOsprin};
  CQelRequestSenseData sense;
  CQelMsgQueue q;
  Notes notes;
};

TEST_F(DriverProcessTest, AnswersEveryResultOfAScriptedDocument) {
  Resampling();
  Bytes wave(3000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = uint8_t(i % 251);
  q.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  Image(q, 0, {Piece(2, 1)});
  q.Push(Tagged(QEL_MARGIN_RESULT, Record({0, -300, 0, 0})), 0);
  q.Push(Tagged(QEL_MICR_RESULT, Raster(wave)), 0);
  q.Push(Tagged(QEL_DOCUMENT_THICKNESS, Raster({9, 8, 7, 6, 5})), 0);
  q.Push(Tagged(QEL_IMPRINTED_STRING, Raster({'A', 'B', 'C'})), 0);
  q.Push(Tagged(QEL_DETECT_SLANT_RESULT, Record({100, 50, -10, 7, 0, -7, 1, 1, 4, -6})), 0);
  q.Push(Tagged(QEL_DETECT_OUTLINE_RESULT, Points({10, 20, -4, 3})), 0);
  Image(q, 1, {Piece(2, 2)});
  q.Push(new CQelMsg(QEL_MSG_NEXT_PAGE), 0);
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);

  CQelOsprinDriverProcess p(&q, setting, sense);
  p.waitMs = 0;
  p.Reset();
  p.SetNotify(&Notes::Fn, &notes);
  Bytes buf(1200, 0xEE);

  // The waveform: kind 0x82 is the second of three 1000-byte channel blocks.
  ASSERT_EQ(0, p.ReadMicrWaveform(0x82, buf.data(), 1000));
  EXPECT_EQ(Bytes(wave.begin() + 1000, wave.begin() + 2000), Bytes(buf.begin(), buf.begin() + 1000));
  EXPECT_TRUE(p.m_ResamplingImageRaster[0].IsImageComplete());
  ASSERT_EQ(-4999, p.ReadMicrWaveform(0x82, buf.data(), 1200));
  EXPECT_EQ(Bytes(wave.begin() + 1000, wave.begin() + 2000), Bytes(buf.begin(), buf.begin() + 1000));
  EXPECT_EQ(Bytes(200, 0), Bytes(buf.begin() + 1000, buf.end()));
  EXPECT_EQ(1u, sense.GetValue(SenseData::IncorrectLength));
  EXPECT_EQ(200u, sense.GetValue(SenseData::Information));
  EXPECT_EQ(std::vector<int>({-4999}), notes.codes);
  EXPECT_EQ(-4996, p.ReadMicrWaveform(0x84, buf.data(), 10));
  ASSERT_EQ(0, p.ReadMicrWaveform(0x10080, buf.data(), 1200));  // only the low 16 bits name the kind
  EXPECT_EQ(Bytes(wave.begin(), wave.begin() + 1200), buf);

  ASSERT_EQ(0, p.ReadDocumentThickness(buf.data(), 8));
  EXPECT_EQ(Bytes({9, 8, 7, 6, 5, 0, 0, 0}), Bytes(buf.begin(), buf.begin() + 8));
  ASSERT_EQ(0, p.ReadImprintedString(buf.data(), 2));
  EXPECT_EQ(Bytes({'A', 'B'}), Bytes(buf.begin(), buf.begin() + 2));

  // Slant: X scaled by 300/200 plus (1200 - 600) x 300 / 1200 = 150 (not the slant's own X), Y
  // by 100/200, truncating toward zero.
  Bytes slant(40);
  ASSERT_EQ(0, p.ReadSlantSize(slant.data(), 40));
  CQelReadData got;
  got.SetData(slant.data(), slant.size());
  const int32_t want[10] = {300, 25, 135, 3, 150, -3, 151, 0, 6, -3};
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(want[i], int32_t(got.GetValue(ReadData::LeftTopX + i))) << i;

  // Outline: the count, then both coordinates scaled by 300/200 and moved by (150, 300).
  std::vector<int32_t> outline(5, -1);
  ASSERT_EQ(0, p.ReadOutlineResult(outline.data(), 4));
  EXPECT_EQ(std::vector<int32_t>({2, -1, -1, -1, -1}), outline);
  ASSERT_EQ(0, p.ReadOutlineResult(outline.data(), 20));
  EXPECT_EQ(std::vector<int32_t>({2, 165, 330, 144, 304}), outline);
  EXPECT_EQ(-4996, p.ReadOutlineResult(outline.data(), 3));

  // Margin as it came; auto size off: zeros at once.
  Bytes margin(16, 0xEE);
  ASSERT_EQ(0, p.ReadMargin(margin.data(), 16));
  EXPECT_EQ(0xFFFFFED4u, uint32_t(margin[4] << 24 | margin[5] << 16 | margin[6] << 8 | margin[7]));
  ASSERT_EQ(0, p.ReadAutoSize(margin.data(), 16));
  EXPECT_EQ(Bytes(16, 0), margin);

  // The back image ends the document: its results are released, and a read then finds the next
  // page instead, returning 0 with a zero buffer.
  while (!(p.side == 1 && p.imageDone)) ASSERT_NE(QEL_MSG_BATCH_DONE, p.Dispatch());
  EXPECT_EQ(nullptr, p.m_MicrResult.Ptr());
  EXPECT_EQ(nullptr, p.m_SlantSize.Ptr());
  buf.assign(8, 0xEE);
  EXPECT_EQ(0, p.ReadImprintedString(buf.data(), 8));
  EXPECT_EQ(Bytes(8, 0), buf);
  EXPECT_TRUE(p.nextPage);
  EXPECT_EQ(-5000, p.WaitForNextDocument());
}

TEST_F(DriverProcessTest, ResultReadsRefusedOutsideResampling) {
  q.Push(Tagged(QEL_DETECT_SLANT_RESULT, Record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), 0);
  q.Push(Tagged(QEL_DETECT_OUTLINE_RESULT, Points({1, 2})), 0);
  CQelOsprinDriverProcess p(&q, setting, sense);
  p.waitMs = 0;
  p.Reset();
  Bytes buf(40, 0xEE);
  EXPECT_EQ(-4996, p.ReadSlantSize(buf.data(), 40));
  int32_t out[3] = {0, 7, 7};
  EXPECT_EQ(-4996, p.ReadOutlineResult(out, 12));
  EXPECT_EQ(1, out[0]);  // the count stays written
  EXPECT_EQ(0, out[1]);
  // Nothing more arrives: the reads give up with zero buffers once the queue yields nothing.
  buf.assign(4, 0xEE);
  EXPECT_EQ(0, p.ReadDocumentThickness(buf.data(), 4));
  EXPECT_EQ(Bytes(4, 0), buf);
  EXPECT_TRUE(p.IsEnd());
}

TEST_F(DriverProcessTest, ImageReadsShortTransferAndBatchEnd) {
  q.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  Image(q, 0, {Piece(1, 3), Piece(2, 4)});
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelOsprinDriverProcess p(&q, setting, sense);
  p.waitMs = 0;
  p.Reset();
  p.SetNotify(&Notes::Fn, &notes);
  ASSERT_EQ(0, p.WaitForNextDocument());
  Bytes buf(8, 0);
  ASSERT_EQ(0, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(Bytes({3, 3, 3, 3, 4, 4, 4, 4}), buf);
  EXPECT_FALSE(p.m_StoreImage.IsImageComplete());  // the read needed no more than what was there
  buf.assign(8, 0);
  ASSERT_EQ(-4999, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(Bytes({4, 4, 4, 4, 0, 0, 0, 0}), buf);
  EXPECT_EQ(4u, sense.GetValue(SenseData::Information));
  EXPECT_FALSE(p.m_StoreImage.IsImageComplete());
  // The batch ends: a further read is a sequence error.
  ASSERT_EQ(-4999, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(5u, sense.GetValue(SenseData::SenseKey));
  EXPECT_EQ(0x2Cu, sense.GetValue(SenseData::AdditionalSenseCode));
  EXPECT_EQ(-5000, p.WaitForNextDocument());
}

TEST_F(DriverProcessTest, ErrorsSidesAndDiscard) {
  auto* e = new CQelErrorMsg;
  e->sense.SetSense(7, 0x01, 0x00);
  q.Push(new CQelTagLongMsg(QEL_SCANSIDE, 2), 0);  // not a side of this layer: ignored
  q.Push(e, 0);
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelOsprinDriverProcess p(&q, setting, sense);
  p.waitMs = 0;
  p.Reset();
  p.side = 1;
  EXPECT_EQ(-4999, p.WaitForNextDocument());
  EXPECT_EQ(1, p.side);
  EXPECT_EQ(7u, sense.GetValue(SenseData::SenseKey));
  uint8_t back = 1;
  EXPECT_EQ(-4996, p.Discard(&back, 1));  // nothing held for the back
  p.Abort();
  EXPECT_EQ(0, p.side);
  EXPECT_EQ(-1, OlderMessageNumber(QEL_MSG_IMAGES));
  EXPECT_EQ(7, OlderMessageNumber(QEL_MSG_BATCH_DONE));
  EXPECT_EQ(12, OlderMessageNumber(QEL_MSG_TAG_POINTER));
}

}  // namespace

namespace {

CQelImageRaster* Lines(int32_t first, int32_t count) {
  Bytes b;
  for (int r = first; r < first + count; ++r)
    for (int c = 0; c < 4; ++c) b.push_back(uint8_t(10 * r + c));
  auto* p = new CQelImageRaster;
  MakeImage(*p, 4, count, 4, 8, 1, PIXEL_ORDER, b);
  return p;
}

// The resampled window lies one pixel and one line into the driver's 4 x 4 window and is 2 x 2;
// the driver reads it in lines padded to 32 bits.
TEST_F(DriverProcessTest, RescanCutsTheResampledWindowWhileTheImageArrivesAndWhenItIsWhole) {
  SwitchScope switches;
  Bytes p30(12, 0);
  p30[4] = 0x30;
  p30[9] = 0x08;
  Keep(setting.scanMode30[0], p30);
  for (unsigned side = 0; side < 2; ++side) {
    Keep(setting.Window(0, side), WindowPage(uint8_t(side), 200, 200, 0, 0, 24, 24, 2, 8));
    Keep(setting.Window(2, side), WindowPage(uint8_t(side), 200, 200, 6, 6, 12, 12, 2, 8));
  }
  Image(q, 0, {Lines(0, 2), Lines(2, 2)});
  Image(q, 1, {Lines(0, 4)});
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelOsprinDriverProcess p(&q, setting, sense, new CQelOsprinFilterForResampling(setting, TestTitle()), TestTitle());
  p.waitMs = 0;
  p.Reset();
  Bytes buf(8, 0);
  EXPECT_EQ(-4999, p.ReadImage(buf.data(), 8));  // before RESCAN: sequence error
  EXPECT_EQ(0x2Cu, sense.GetValue(SenseData::AdditionalSenseCode));

  setting.currentSide = 0;
  ASSERT_EQ(0, p.Rescan(nullptr, 0));
  ASSERT_EQ(0, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(Bytes({11, 12, 0, 0, 21, 22, 0, 0}), buf);

  setting.currentSide = 1;
  ASSERT_EQ(0, p.Rescan(nullptr, 0));  // the back arrives whole
  ASSERT_EQ(0, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(Bytes({11, 12, 0, 0, 21, 22, 0, 0}), buf);
  ASSERT_TRUE(p.m_ResamplingImageRaster[1].IsImageComplete());
  ASSERT_EQ(0, p.Rescan(nullptr, 0));  // again, from the whole image kept
  buf.assign(8, 0);
  ASSERT_EQ(0, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(Bytes({11, 12, 0, 0, 21, 22, 0, 0}), buf);
  EXPECT_EQ(16u, p.m_ResamplingImageRaster[1].GetSize());  // the kept image is unchanged
}

}  // namespace

namespace {

// A scanner state that holds no pages yet: reads end with the batch instead of throwing.
TEST(DriverProcessBlankState, ReadsEndWithTheBatch) {
  CQelSetting blank(kEditionOsprin);
  CQelRequestSenseData sense;
  CQelMsgQueue q;
  ASSERT_TRUE(q.Create(4));
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE, Piece(1, 5)), 0);
  CQelOsprinDriverProcess p(&q, blank, sense);
  p.waitMs = 0;
  p.Reset();
  Bytes buf(8, 0);
  EXPECT_EQ(-4999, p.ReadImage(buf.data(), 8));
  EXPECT_EQ(0x2Cu, sense.GetValue(SenseData::AdditionalSenseCode));  // the batch ended first
  EXPECT_EQ(0, p.ReadAutoSize(buf.data(), 8));
}

}  // namespace
