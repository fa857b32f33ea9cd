// The KT-S1's edit and driver processes on scripted messages: the order in which a document's
// sides and results reach the driver process, and the results the driver reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel_skerin_edit_process.h"
#include "qel_skerin_driver_process.h"
#include "window_page.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;

namespace {

// A filter that edits nothing, finds no size, a fixed four-point result and two outline points.
class PassFilter : public CQelFilter {
 public:
  using CQelFilter::CQelFilter;
  bool SpecialFilter(Image&, int, int) override { return true; }
  bool NormalFilter(Image&, int, int) override { return true; }
  // The outline and slant come from both sides measured together, as the real filter's do.
  bool PreFilterBothSide(Image&, Image&, int) override { return measured = true; }
  bool GetFourPointResult(OUTLINE_POINT* a, OUTLINE_POINT* b, OUTLINE_POINT* c, OUTLINE_POINT* d, OUTLINE_POINT* e,
                          int) override {
    *a = {1, 2}, *b = {3, 4}, *c = {5, 6}, *d = {7, 8}, *e = {9, 10};
    return measured;
  }
  bool GetOutlineResult(OUTLINE_POINT* points, int32_t* count, int) override {
    if (points) points[0] = {11, 12}, points[1] = {13, 14};
    *count = 2;
    return measured;
  }
  bool measured = false;
};

CQelImageRaster* Image8(int32_t width, int32_t lines, uint8_t value) {
  auto* image = new CQelImageRaster;
  image->Create(width, lines, 8, 1);
  std::memset(image->GetPtr(), value, image->GetSize());
  return image;
}

CQelReadData* Record(const Bytes& bytes) {
  auto* r = new CQelReadData;
  r->SetData(bytes.data(), bytes.size());
  return r;
}

rst::CQelRaster* RasterOf(const Bytes& bytes) {
  auto* r = new rst::CQelRaster;
  r->SetSize(bytes.size());
  if (!bytes.empty()) std::memcpy(r->GetPtr(), bytes.data(), bytes.size());
  return r;
}

// A message as a short word: its type, and its tag or scan side.
std::string Word(CQelMsg* m) {
  switch (m->GetType()) {
    case QEL_MSG_IMAGE_START: return "start";
    case QEL_MSG_IMAGE: return "image";
    case QEL_MSG_IMAGE_DONE: return "done";
    case QEL_MSG_NEXT_PAGE: return "next";
    case QEL_MSG_ERROR: return "error";
    case QEL_MSG_TAG_LONG: return "side " + std::to_string(static_cast<CQelTagLongMsg*>(m)->GetValue());
    case QEL_MSG_TAG_POINTER: {
      switch (static_cast<CQelTagMsg*>(m)->GetTagId()) {
        case QEL_MARGIN_RESULT: return "margin";
        case QEL_MICR_RESULT: return "micr";
        case QEL_DOCUMENT_THICKNESS: return "thickness";
        case QEL_IMPRINTED_STRING: return "imprinted";
        case QEL_DETECT_SLANT_RESULT: return "slant";
        case QEL_DETECT_OUTLINE_RESULT: return "outline";
        case QEL_DETECT_PAPER_SIZE_RESULT: return "size";
        default: return "tag";
      }
    }
    default: return "type " + std::to_string(m->GetType());
  }
}

}  // namespace

TEST(SkerinEditProcess, ADocumentReachesTheDriverProcessSideBySide) {
  struct Case {
    const char* what;
    bool uv, failing;
    std::vector<std::string> want;
    unsigned sides = 7;  // handed on: bit 0 front, 1 back, 2 UV
  } cases[] = {
      // A simplex scan: the back is measured with the front for the outline and slant, and not
      // handed on.
      {"the front only", false, false,
       {"side 0", "start", "margin", "image", "done", "slant", "outline", "micr", "thickness", "imprinted", "next"}, 1},
      {"front and back", false, false,
       {"side 0", "start", "margin", "image", "done", "slant", "outline", "micr", "thickness", "imprinted", "next",
        "side 1", "start", "margin", "image", "done", "slant", "outline", "next"}},
      {"front, back and UV", true, false,
       {"side 0", "start", "margin", "image", "done", "slant", "outline", "micr", "thickness", "imprinted", "next",
        "side 3", "start", "margin", "image", "done", "slant", "outline", "next",
        "side 1", "start", "margin", "image", "done", "slant", "outline", "next"}},
      {"an edit that fails", false, true, {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQelSetting setting(kEditionSkerin);
    CQelMsgQueue in, out;
    ASSERT_TRUE(in.Create(40) && out.Create(100));
    CQelEditComplexedImageProcess edit(&in, &out, "QelVSSkerinTest");
    edit.waitMs = 0;
    edit.sideMask = c.sides;
    in.Push(new CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, new PassFilter(setting, "QelVSSkerinTest")), 0);
    in.Push(new CQelTagPtrMsg<CQelReadData>(QEL_MARGIN_RESULT, Record(Bytes(16, 0))), 0);
    in.Push(new CQelTagPtrMsg<rst::CQelRaster>(QEL_MICR_RESULT, RasterOf(Bytes(8, 1))), 0);
    in.Push(new CQelTagPtrMsg<CQelReadData>(QEL_DOCUMENT_THICKNESS, Record(Bytes(16, 2))), 0);
    in.Push(new CQelTagPtrMsg<rst::CQelRaster>(QEL_IMPRINTED_STRING, RasterOf(Bytes(98, 3))), 0);
    auto* images = new CQelImgsMsg;
    images->front.Reset(Image8(8, 4, 10));
    if (!c.failing) images->back.Reset(Image8(8, 4, 20));  // a document without a back cannot be edited
    if (c.uv) images->uv.Reset(Image8(8, 4, 30));
    in.Push(images, 0);
    in.Push(new CQelMsg(QEL_MSG_DOC_DONE), 0);
    while (in.Count()) edit.Dispatch();
    std::vector<std::string> got;
    CQelMsg* m = nullptr;
    while (out.Pop(&m, 0)) {
      got.push_back(Word(m));
      // A document without its back is reported on its own: the batch goes on.
      if (auto* e = dynamic_cast<CQelErrorMsg*>(m)) {
        EXPECT_EQ(c.failing, e->documentOnly);
      }
      if (auto* slant = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m)) {
        if (slant->GetTagId() == QEL_DETECT_SLANT_RESULT) {
          EXPECT_EQ(1u, slant->payload.Ptr()->GetValue(ReadData::LeftTopX));
        }
      }
      delete m;
    }
    EXPECT_EQ(c.want, got);
  }
}

namespace {

struct Notes {
  std::vector<int> codes;
  static void Fn(void* user, int code) { static_cast<Notes*>(user)->codes.push_back(code); }
};

void Page(CQelSetting& s, std::vector<CQelDefineScanModeData>& copies, Bytes bytes) {
  for (auto& c : copies) c.SetData(bytes.data(), bytes.size());
}

// A state in resampling mode with the driver's and the resampled windows alike (200 dpi, the
// same place), the unit 1/1200 inch.
void ResamplingState(CQelSetting& s, bool lengthDetection) {
  Bytes unit = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
  s.modeSelect.SetData(unit.data(), unit.size());
  Bytes p30(20, 0), p32(20, 0);
  p30[4] = 0x30, p30[9] = 0x08;
  p32[4] = 0x32, p32[10] = lengthDetection ? 0x20 : 0;
  Page(s, s.scanMode30, p30);
  Page(s, s.scanMode32, p32);
  // Only the resolutions and the width: no length, composition or depth.
  const Bytes w = kt_test::WindowPage(0, 200, 2400, 0, 0, 0);
  for (unsigned set : {0u, 2u}) s.Window(set, 0).SetData(w.data(), w.size());
}

}  // namespace

TEST(SkerinDriverProcess, ResultsOfADocumentAsTheDriverReadsThem) {
  CQelSetting setting(kEditionSkerin);
  ResamplingState(setting, false);
  CQelRequestSenseData sense;
  CQelMsgQueue q;
  ASSERT_TRUE(q.Create(40));
  // 100 samples of four bytes: bytes 0, 1 and 2 of each go to three planes.
  Bytes samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i % 4 == 3 ? 0xEE : (i / 4) + 50 * (i % 4));
  Bytes slant(40, 0);
  const int32_t corners[10] = {100, 50, 900, 70, 100, 250, 900, 260, 4, -6};
  for (int i = 0; i < 10; ++i)
    for (int b = 0; b < 4; ++b) slant[size_t(4 * i + b)] = uint8_t(uint32_t(corners[i]) >> (24 - 8 * b));
  q.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  q.Push(new CQelTagLongMsg(QEL_SCANSIDE, 0), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
  q.Push(new CQelTagPtrMsg<CQelReadData>(QEL_MARGIN_RESULT, Record(Bytes(16, 0))), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE, Image8(8, 2, 1)), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE_DONE), 0);
  q.Push(new CQelTagPtrMsg<CQelReadData>(QEL_DETECT_SLANT_RESULT, Record(slant)), 0);
  q.Push(new CQelTagPtrMsg<rst::CQelRaster>(QEL_MICR_RESULT, RasterOf(samples)), 0);
  q.Push(new CQelTagPtrMsg<CQelReadData>(QEL_DOCUMENT_THICKNESS, Record({0, 0, 100, 0, 110})), 0);
  q.Push(new CQelMsg(QEL_MSG_NEXT_PAGE), 0);
  q.Push(new CQelTagLongMsg(QEL_SCANSIDE, 2), 0);  // not a side: the back stays where it was
  q.Push(new CQelTagLongMsg(QEL_SCANSIDE, 1), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE, Image8(8, 2, 2)), 0);
  q.Push(new CQelImgMsg(QEL_MSG_IMAGE_DONE), 0);
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelSkerinDriverProcess p(&q, setting, sense, nullptr, "QelVSSkerinTest");
  Notes notes;
  p.SetNotify(&Notes::Fn, &notes);
  p.waitMs = 0;
  p.Reset();

  // Plane 1 into a buffer larger than a plane: 100 bytes and the short end, 28 missing.
  Bytes buffer(128, 0xEE);
  EXPECT_EQ(-4999, p.ReadMicrWaveform(0x82, buffer.data(), 128));
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(uint8_t(i + 50), buffer[i]) << i;
  EXPECT_EQ(Bytes(28, 0), Bytes(buffer.begin() + 100, buffer.end()));
  EXPECT_EQ(1u, sense.GetValue(SenseData::IncorrectLength));
  EXPECT_EQ(28u, sense.GetValue(SenseData::Information));
  EXPECT_EQ(std::vector<int>{-4999}, notes.codes);
  Bytes whole(300);
  EXPECT_EQ(0, p.ReadMicrWaveform(0x80, whole.data(), 300));
  EXPECT_EQ(100, whole[200]);  // plane 2 (byte 2 of each sample) starts at 200
  EXPECT_EQ(-4996, p.ReadMicrWaveform(0x84, whole.data(), 300));
  // Thickness as the device gave it, cut to the buffer.
  Bytes thickness(4, 0xEE);
  EXPECT_EQ(0, p.ReadDocumentThickness(thickness.data(), 4));
  EXPECT_EQ(Bytes({0, 0, 100, 0}), thickness);
  // Without the automatic size every Y is taken from the top-left Y as the record held it.
  Bytes read(40, 0);
  EXPECT_EQ(0, p.ReadSlantSize(read.data(), 40));
  const int32_t want[10] = {100, 0, 900, 20, 100, 200, 900, 210, 4, -56};
  for (int i = 0; i < 10; ++i) {
    int32_t v = int32_t((uint32_t(read[4 * i]) << 24) | (uint32_t(read[4 * i + 1]) << 16) |
                        (uint32_t(read[4 * i + 2]) << 8) | read[4 * i + 3]);
    EXPECT_EQ(want[i], v) << i;
  }
  // The back's image done drops the front's results: a zero waveform, without an error.
  for (int type = -1; !(p.side == 1 && type == QEL_MSG_IMAGE_DONE);) {
    type = p.Dispatch();
    ASSERT_NE(QEL_MSG_BATCH_DONE, type);
  }
  EXPECT_EQ(nullptr, p.m_MicrResult.Ptr());
  buffer.assign(128, 0xEE);
  EXPECT_EQ(0, p.ReadMicrWaveform(0x82, buffer.data(), 128));
  EXPECT_EQ(Bytes(128, 0), buffer);
  Bytes record(289, 0xEE);
  EXPECT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(Bytes(289, 0), record);
}
