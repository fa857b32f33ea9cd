// The scanner state's queries over windows and pages as the driver and the device send them.
#include <gtest/gtest.h>

#include <vector>

#include "qel_cut_out.h"
#include "qel_setting.h"
#include "window_page.h"

using namespace vsl;
using Bytes = std::vector<uint8_t>;

namespace {

void Be(Bytes& b, size_t at, uint32_t v, int n) { kt_test::PutBigEndian(b, at, v, n); }

using kt_test::WindowPage;

void Keep(CQelCdbData& d, const Bytes& b) { ASSERT_TRUE(d.SetData(b.data(), b.size())); }

// The page is twelve bytes: a zeroed four-byte header, page code 0x03 with length 6, then the unit
// in bytes 8 and 9. Calling it again replaces the earlier unit, which the geometry test relies on.
void Unit(CQelSetting& s, uint16_t unit) {
  Bytes ms = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 0, 0, 0};
  Be(ms, 8, unit, 2);
  Keep(s.modeSelect, ms);
}

}  // namespace

TEST(ScannerState, GeometryFromWindows) {
  CQelSetting s(kEditionSkerin);
  Unit(s, 1200);
  // Resolutions are in dpi, positions and sizes in measurement units, so pixels are size * dpi /
  // unit: 10200 * 200 / 1200 = 1700 across and 6000 * 200 / 1200 = 1000 down.
  Keep(s.Window(1, 0), WindowPage(0x10, 200, 200, 600, -1200, 10200, 6000, 2, 8));
  Keep(s.Window(0, 0), WindowPage(0, 200, 200, 1200, 1200, 9600, 6000, 5, 8));
  Keep(s.Window(2, 1), WindowPage(3, 300, 150, 0, 0, 1200, 2400, 1, 1));
  EXPECT_EQ(1200u, s.GetMeasurementUnit());
  EXPECT_EQ(1700, s.GetPixelsPerLine(1, 0));
  EXPECT_EQ(1000, s.GetLines(1, 0));
  EXPECT_EQ(2550, s.ScaleWidth(1, 0, 300));
  // The difference is the first set's offset less the second's, scaled to the given dpi: (1200 -
  // 600) * 200 / 1200 = 100. Down the page it is (1200 - -1200) * 200 / 1200 = 400.
  EXPECT_EQ(100, s.GetXOffsetDifference(0, 1, 0, 200));
  EXPECT_EQ(400, s.GetYOffsetDifference(0, 1, 0, 200));  // signed positions
  EXPECT_EQ(-200, s.GetTopLines(1, 0));
  s.extraTopMargin = 1200;
  EXPECT_EQ(0, s.GetTopLines(1, 0));

  struct Colour {
    unsigned set, side;
    int mode;
    unsigned samples, total;
    bool halftone;
  } colours[] = {{1, 0, 1, 1, 8, false}, {0, 0, 2, 3, 24, false}, {2, 1, 0, 1, 1, true}};
  for (const Colour& c : colours) {
    EXPECT_EQ(c.mode, s.GetColorMode(c.set, c.side));
    EXPECT_EQ(c.samples, s.GetSamplesPerPixel(c.set, c.side));
    EXPECT_EQ(c.total, s.GetTotalBitsPerPixel(c.set, c.side));
    EXPECT_EQ(c.halftone, s.IsHalftone(c.set, c.side));
  }
  EXPECT_THROW(s.NeedsBinarization(2, 1, 1), std::out_of_range);  // set 1 side 1 is still empty
  Keep(s.Window(1, 1), WindowPage(0x11, 200, 200, 0, 0, 1200, 1200, 2, 8));
  // The arguments are target set, source set and side. A one-bit target with an eight-bit grey
  // source has to be binarized; both windows must be filled before the question can be answered.
  EXPECT_TRUE(s.NeedsBinarization(2, 1, 1));
  EXPECT_FALSE(s.NeedsBinarization(0, 1, 0));  // a colour target
  EXPECT_THROW(s.Window(3, 0), std::out_of_range);

  // Nothing is cached: another unit gives other pixel counts; a unit of 0 gives 0.
  Unit(s, 600);
  // The windows are untouched, only the unit is halved: 10200 * 200 / 600 = 3400.
  EXPECT_EQ(3400, s.GetPixelsPerLine(1, 0));
  Unit(s, 0);
  EXPECT_EQ(0, s.GetPixelsPerLine(1, 0));
}

TEST(ScannerState, DeviceDataAndPages) {
  CQelSetting s(kEditionSkerin);
  Unit(s, 1200);
  Keep(s.Window(1, 0), WindowPage(0x10, 200, 200, 0, 0, 100, 100, 2, 8));
  Bytes head(128, 0);
  // The cast keeps the two's complement bit pattern, so the four stored bytes must be read back as
  // a signed number.
  Be(head, 0, static_cast<uint32_t>(-15240), 4);
  Keep(s.headDistanceData, head);
  EXPECT_EQ(-120, s.GetHeadDistance(1));

  Bytes vpd(30, 0);
  // Each direction has its own basic resolution, and the maximum is converted to measurement units
  // with it: 1700 * 1200 / 200 = 10200 wide, 4000 * 1200 / 400 = 12000 long.
  Be(vpd, 5, 200, 2);
  Be(vpd, 7, 400, 2);
  Be(vpd, 20, 1700, 4);
  Be(vpd, 24, 4000, 4);
  Keep(s.inquiryEx[1], vpd);
  EXPECT_EQ(10200, s.GetMaxWidth(1));
  EXPECT_EQ(12000, s.GetMaxLength(1));
  Be(vpd, 5, 0, 2);  // a device page without its basic resolution: no division fault
  Keep(s.inquiryEx[1], vpd);
  EXPECT_EQ(0, s.GetMaxWidth(1));

  // Values 2 and 3 both mean two sides; only 1 means the back alone, and 0 sets neither flag.
  struct Side {
    uint8_t scanSide;
    bool both, backOnly;
  } sides[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, false}};
  for (const Side& c : sides) {
    Bytes page(20, 0);
    page[4] = 0x32;
    page[6] = c.scanSide;
    page[10] = 0x20 | 0x10;  // length detection, maximum length
    Be(page, 12, 250, 2);
    Keep(s.scanMode32[0], page);
    EXPECT_EQ(c.both, s.IsBothSides()) << int(c.scanSide);
    EXPECT_EQ(c.backOnly, s.IsBackOnly()) << int(c.scanSide);
  }
  // These read the page left by the last pass of the loop; its other fields were the same in every
  // pass.
  EXPECT_TRUE(s.IsLengthDetection(0));
  EXPECT_TRUE(s.IsMaxLength());
  EXPECT_TRUE(s.IsSingleDocument());
  EXPECT_EQ(250u, s.GetMaxDoc());

  Bytes filter(20, 0);
  filter[4] = 0x36;
  filter[7] = 2;
  filter[12] = 1;
  Keep(s.scanMode36[0], filter);
  EXPECT_EQ(2u, s.GetEdgeEmphasis(0));
  EXPECT_EQ(1u, s.GetDropOutColor(0, 1));
  EXPECT_TRUE(s.IsAnyFilter(0));

  Bytes micr(24, 0);
  micr[22] = 0x80;
  micr[21] = 5;
  micr[23] = 2;
  // The weight sits above bit 0 of its byte, so 0x06 reads as 3.
  micr[18] = 0x06;  // OCR weight 3
  Keep(s.scanMode3A[0], micr);
  EXPECT_TRUE(s.IsCmc7(0));
  EXPECT_TRUE(s.IsMicrBit16_0Clear(0));
  EXPECT_EQ(5u, s.GetSensitivity(0));
  EXPECT_EQ(2u, s.GetPlurality(0));
  EXPECT_EQ(3u, s.GetOcrWeight(0));

  // Gamma tables by kind; the identity default until the driver sends one.
  EXPECT_EQ(29u, s.Gamma(CQelSetting::kCustomDropOut, 1)->extra);
  EXPECT_EQ(17u, s.Gamma(CQelSetting::kGammaGrey, 2)->extra);
  EXPECT_EQ(nullptr, s.Gamma(99, 0));
  // A custom table is read as big-endian 32-bit entries: the first is bytes 0 to 3, and byte 7 is
  // the low byte of the second, hence 9.
  Bytes custom(8, 0);
  Be(custom, 0, 0x01020304, 4);
  custom[7] = 9;
  Keep(*s.Gamma(CQelSetting::kCustomEmphasis, 0), custom);
  EXPECT_EQ(0x01020304u, s.GetCustomEmphasisValue(0, 0));
  EXPECT_EQ(9u, s.GetCustomEmphasisValue(0, 1));
  // No custom drop-out table was sent, so this is the identity default, where each byte equals its
  // index: 00 01 02 03.
  EXPECT_EQ(0x00010203u, s.GetCustomDropOutValue(0, 0));
}

TEST(ScannerState, EarlierEditionReadsPagesByName) {
  CQelSetting s(kEditionOsprin);
  Bytes page(20, 0);
  page[9] = 0x08;
  Keep(s.scanMode30[0], page);
  EXPECT_TRUE(s.IsResampling());
  EXPECT_FALSE(s.IsMicr(0));
  EXPECT_EQ(1u, s.scanMode30[0].GetValue(6));  // field 6 is Resampling in this edition
}

TEST(CutOut, SetAndTest) {
  CQelCutOut c;
  EXPECT_FALSE(c.IsCut());
  // The offsets alone do not make a cut: with 5 and 6 set but the size unchanged at 100 by 200,
  // IsCut stays false.
  c.Set(100, 200, 5, 6, 100, 200);
  EXPECT_FALSE(c.IsCut());
  c.Set(100, 200, 5, 6, 90, 200);
  EXPECT_TRUE(c.IsCut());
  EXPECT_EQ(5, c.xOffset);
  EXPECT_EQ(90, c.newWidth);
}
