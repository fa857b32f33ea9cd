/*
 * Judges one image in two ways: by the share of black pixels inside its margins, and by the size
 * it has after the caller's callback compresses it. Initialize loads six setting records per test,
 * one for each pairing of bit depth (1, 8, 4) and side, first from the defaults and then from the
 * settings file if a path is kept. StartTest then checks the caller's record, logs it and calls
 * TestCore, which picks the matching record and writes m_result. GetResult copies that out. The
 * checks must come first, because the logging and TestCore use the record's fields without testing
 * them again.
 */
#include "iqa_test.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <string>

#include "black_count.h"
#include "iqa_log.h"

namespace {

// Ties a bit depth and a side (0 front, 1 back) to the name under which the log shows that setting
// record.
struct RecordName {
  int32_t bps;
  int side;
  const wchar_t* name;
};
// The order matters: both Initialize methods log kRecordNames[r] beside records[r], so these rows
// must stay in step with their records and kinds arrays (1, 1, 8, 8, 4, 4 with the sides
// alternating).
const RecordName kRecordNames[] = {
    {1, 0, L"m_Setting_Black_Front"}, {1, 1, L"m_Setting_Black_Back"}, {8, 0, L"m_Setting_Gray_Front"},
    {8, 1, L"m_Setting_Gray_Back"},   {4, 0, L"m_Setting_Gray4_Front"}, {4, 1, L"m_Setting_Gray4_Back"},
};

// Any non-zero side counts as the back, so side 5 at 8 bits finds the same row as side 1.
const wchar_t* RecordNameOf(int32_t bps, int32_t side) {
  for (const RecordName& r : kRecordNames)
    if (r.bps == bps && r.side == (side ? 1 : 0)) return r.name;
  // Not reached through StartTest, since CheckImage has already refused depths other than 1, 4 and
  // 8.
  return L"";
}

// Chooses one of six records by depth and side and returns a reference to it, not a copy. A
// template, because the brightness and file-size records are different types. A depth other than 1
// or 4 falls through to the gray pair, which after CheckImage can only mean 8.
template <class Record>
Record& Pick(int32_t bps, int32_t side, Record& blackFront, Record& blackBack, Record& grayFront, Record& grayBack,
             Record& gray4Front, Record& gray4Back) {
  if (bps == 1) return side ? blackBack : blackFront;
  if (bps == 4) return side ? gray4Back : gray4Front;
  return side ? grayBack : grayFront;
}

// Lets both tests share CheckImage while the error still tells which one failed: "CFileSizeTest"
// and "CheckInputParam ..." become "CFileSizeTest::CheckInputParam ...".
std::wstring Message(const wchar_t* name, const wchar_t* rest) { return std::wstring(name) + L"::" + rest; }

// Margin in pixels: millimetres / 25.4 x dots per inch, truncated, kept inside 32 bits.
int64_t MarginPixels(int32_t millimetres, int32_t resolution) {
  // Dividing by 25.4 first makes the whole product a double, so it cannot overflow as an integer.
  // For 5 mm at 200 dpi: 5 / 25.4 * 200 = 39.37, which gives 39 pixels.
  double pixels = millimetres / 25.4 * resolution;
  // Two large 32-bit inputs can give a product near 1.8e17. The clamp lets TestCore log the margin
  // as an int without loss and double it in 64 bits without overflow.
  if (pixels > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (pixels < double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int64_t(pixels);
}

// Reads through info without a null test, so it may run only after CheckInputParam. It leaves
// early when there is no log or the log is off.
void LogImageRecord(const IQAIMAGEINFO* info) {
  CQelHtmlTrace* log = IqaLog();
  if (!log || !log->IsEnabled()) return;
  const QELIMAGEINFO& i = info->imginfo;
  log->Printf(L"dwSize : %u", unsigned(info->dwSize));
  log->Printf(L"imginfo.cbSize : %u", unsigned(i.cbSize));
  log->Printf(L"imginfo.lpImage : %p", i.lpImage);
  log->Printf(L"imginfo.lXpos : %d, imginfo.lYpos : %d", int(i.lXpos), int(i.lYpos));
  log->Printf(L"imginfo.lWidth : %d, imginfo.lHeight : %d", int(i.lWidth), int(i.lHeight));
  log->Printf(L"imginfo.lSync : %d, imginfo.tImageSize : %u", int(i.lSync), unsigned(i.tImageSize));
  log->Printf(L"imginfo.lBps : %d, imginfo.lSpp : %d, imginfo.dwRGBOrder : %u", int(i.lBps), int(i.lSpp),
              unsigned(i.dwRGBOrder));
  log->Printf(L"imginfo.lXResolution : %d, imginfo.lYResolution : %d", int(i.lXResolution), int(i.lYResolution));
  log->Printf(L"nSide : %d, nFileType : %d, nComptype : %d, nJpegQuality : %d", int(info->nSide),
              int(info->nFileType), int(info->nComptype), int(info->nJpegQuality));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CIQATest::CIQATest(uint32_t id) : m_path(nullptr), m_id(id) { ResetResult(); }

// The path is this object's own copy, or null if none was set, which delete[] accepts.
CIQATest::~CIQATest() { delete[] m_path; }

// Runs in the constructor and again before each run from CQelIQAModule::Test. TestCore sets
// lResult only at its end, so a run that raises on the way still reads -1.
void CIQATest::ResetResult() {
  m_result.dwSize = sizeof(IQARESULT);
  m_result.lResult = -1;
  m_result.lValue = 0;
  m_result.reserved = 0;
}

// The new copy is made before the old one is freed. A failed allocation therefore keeps the
// earlier path, and passing in m_path itself would also work.
void CIQATest::SetSettingFilePath(const wchar_t* path) {
  if (!path) IQA_RAISE(1, L"CIQATest::SetSettingFilePath lpPath == NULL");
  size_t length = std::wcslen(path);
  wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
  if (!copy) IQA_RAISE(2, L"CIQATest::SetSettingFilePath m_lpSettingFilePath == NULL");
  // The extra character is the terminating null.
  std::wmemcpy(copy, path, length + 1);
  delete[] m_path;
  m_path = copy;
}

void CIQATest::Initialize(const wchar_t* path) {
  if (path) SetSettingFilePath(path);
}

// The order is fixed: LogImageRecord and TestCore both dereference info. CheckInputParam and
// TestCore are virtual, so the derived test's own checks and measurement run here.
void CIQATest::StartTest(IQAIMAGEINFO* info) {
  CheckInputParam(info);
  LogImageRecord(info);
  TestCore(info);
}

void CIQATest::CheckInputParam(IQAIMAGEINFO* info) {
  if (!info) IQA_RAISE(1, L"CIQATest::CheckInputParam lpImageInfo == NULL");
  // Comes before any other field is read, because a record of another size may have another
  // layout.
  if (info->dwSize != sizeof(IQAIMAGEINFO))
    IQA_RAISE(1, L"CIQATest::CheckInputParam lpImageInfo->dwSize != sizeof(IQAIMAGEINFO)");
}

// The size must match exactly, since GetResult writes sizeof(IQARESULT) bytes into the caller's
// memory.
void CIQATest::CheckOutputParam(IQARESULT* result) {
  if (!result) IQA_RAISE(1, L"CIQATest::CheckOutputParam lpResult == NULL");
  if (result->dwSize != sizeof(IQARESULT))
    IQA_RAISE(1, L"CIQATest::CheckOutputParam lpResult->dwSize != sizeof(IQARESULT)");
}

void CIQATest::GetResult(IQARESULT* result) {
  CheckOutputParam(result);
  // Overwrites the whole record including dwSize, which ResetResult has set to the same size, so
  // the caller can pass the record in again.
  std::memcpy(result, &m_result, sizeof(IQARESULT));
}

// Needs a non-null info, so the derived CheckInputParam methods call the base check first. What
// passes here is relied on later: positive width and height keep the divisor in
// CBrightnessTest::TestCore from being zero, and the depth check limits what Pick can meet.
void CIQATest::CheckImage(const IQAIMAGEINFO* info, const wchar_t* name) {
  const QELIMAGEINFO& i = info->imginfo;
  // Two record sizes are accepted; the checks below use the same fields for both.
  if (i.cbSize != QELIMAGEINFO_SIZE && i.cbSize != QELIMAGEINFO2_SIZE)
    IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.cbSize != sizeof(QELIMAGEINFO)").c_str());
  if (i.lWidth <= 0) IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lWidth <= 0").c_str());
  if (i.lHeight <= 0) IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lHeight <= 0").c_str());
  if (i.lSync <= 0) IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lSync <= 0").c_str());
  if (i.lBps != 1 && i.lBps != 4 && i.lBps != 8) {
    IQA_RAISE(1, m_id == IQA_TEST_BRIGHTNESS
                     ? L"CBrightnessTest::CheckInputParam (lpImageInfo->imginfo.lBps != 1) && "
                       L"(lpImageInfo->imginfo.lBps != 8) && (lpImageInfo->imginfo.lBps != 4)"
                     : L"CFileSizeTest::CheckInputParam (lpImageInfo->imginfo.lBps != 1) && "
                       L"(lpImageInfo->imginfo.lBps != 8)");
  }
  // With one sample per pixel, width times lBps is the full number of bits in a row, as the row
  // size below assumes.
  if (i.lSpp != 1) IQA_RAISE(1, Message(name, L"CheckInputParam (lpImageInfo->imginfo.lSpp != 1)").c_str());
  if (i.tImageSize == 0)
    IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.tImageSize <= 0").c_str());
  if (i.lXResolution <= 0)
    IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lXResolution <= 0").c_str());
  if (i.lYResolution <= 0)
    IQA_RAISE(1, Message(name, L"CheckInputParam  lpImageInfo->imginfo.lYResolution <= 0").c_str());
  if (!i.lpImage) IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lpImage == NULL").c_str());
  // The rows must hold their pixels and the buffer all its rows: nothing is read past it.
  const int64_t rowBytes = (int64_t(i.lWidth) * i.lBps + 7) / 8;
  // The row size is rounded up to whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes. A
  // larger lSync is fine and means padding at the row's end.
  if (i.lSync < rowBytes)
    IQA_RAISE(1, Message(name, L"CheckInputParam lpImageInfo->imginfo.lSync < bytes of a row").c_str());
  // Multiplied in 64 bits, since two 32-bit values can overflow 32. The last row must be present
  // with its padding too: lSync 12 and 10 rows need 120 bytes.
  if (int64_t(i.lSync) * i.lHeight > int64_t(i.tImageSize))
    IQA_RAISE(1, Message(name, L"CheckInputParam lSync * lHeight > tImageSize").c_str());
}

// ---------------------------------------------------------------------------------------------

void CBrightnessTest::Initialize(const wchar_t* path) {
  // Must come first, because it stores the path that the loop below tests through m_path.
  CIQATest::Initialize(path);
  CDefaultSetting* defaults = CDefaultSetting::GetInstance();
  BrightnessSetting* records[] = {&m_Setting_Black_Front, &m_Setting_Black_Back, &m_Setting_Gray_Front,
                                  &m_Setting_Gray_Back,   &m_Setting_Gray4_Front, &m_Setting_Gray4_Back};
  const int32_t kinds[] = {1, 1, 8, 8, 4, 4};
  // Records and kinds run in parallel, front before back, so r % 2 is the side: r = 3 is depth 8,
  // back.
  for (int r = 0; r < 6; ++r) {
    BrightnessSetting& s = *records[r];
    const int side = r % 2;
    // The defaults fill the record first, and each value then goes into IqaReadInt as its last
    // argument. Without a path the defaults stand as they are.
    defaults->GetBrightnessTestSetting(kinds[r], side, &s);
    if (m_path) {
      const wchar_t* section = IqaSection(L"Brightness", kinds[r], side);
      s.lIgnoreXMargin = IqaReadInt(m_path, section, L"Ignore Margin X", s.lIgnoreXMargin);
      s.lIgnoreYMargin = IqaReadInt(m_path, section, L"Ignore Margin Y", s.lIgnoreYMargin);
      s.lMaximumBlackPercentage = IqaReadInt(m_path, section, L"Maximum Black Percentage", s.lMaximumBlackPercentage);
      s.lMinimumBlackPercentage = IqaReadInt(m_path, section, L"Minimum Black Percentage", s.lMinimumBlackPercentage);
    }
  }
  if (CQelHtmlTrace* log = IqaLog()) {
    for (int r = 0; r < 6; ++r) {
      const BrightnessSetting& s = *records[r];
      log->PrintfColor(IQA_COLOR_SETTING, L"-----%ls-----", kRecordNames[r].name);
      log->PrintfColor(IQA_COLOR_SETTING, L"IgnoreMarginX : %d", int(s.lIgnoreXMargin));
      log->PrintfColor(IQA_COLOR_SETTING, L"IgnoreMarginY : %d", int(s.lIgnoreYMargin));
      log->PrintfColor(IQA_COLOR_SETTING, L"lMaximumBlackPercentage : %d", int(s.lMaximumBlackPercentage));
      log->PrintfColor(IQA_COLOR_SETTING, L"lMinimumBlackPercentage : %d", int(s.lMinimumBlackPercentage));
    }
  }
}

// The base check has to run first, as CheckImage reads through info.
void CBrightnessTest::CheckInputParam(IQAIMAGEINFO* info) {
  CIQATest::CheckInputParam(info);
  CheckImage(info, L"CBrightnessTest");
}

void CBrightnessTest::CheckProcessRange(const IQAIMAGEINFO* info, int64_t x, int64_t y, int64_t width,
                                        int64_t height) {
  if (CQelHtmlTrace* log = IqaLog())
    log->Printf(L"CheckProcessRange start, x:%d, y:%d, width:%d, height:%d", int(x), int(y), int(width), int(height));
  // Catches a negative margin, which would widen the area instead of shrinking it: a margin of -39
  // on 100 pixels gives a width of 178.
  if (x < 0) IQA_RAISE(1, L"CheckProcessRange x < 0");
  if (y < 0) IQA_RAISE(1, L"CheckProcessRange y < 0");
  // The end is exclusive, so an area that reaches the edge passes: margin 0 on a width of 100
  // gives 0 + 100, which is not greater than 100.
  if (x + width > info->imginfo.lWidth) IQA_RAISE(1, L"CheckProcessRange (x + width) >= lpInfo->imginfo.lWidth");
  if (y + height > info->imginfo.lHeight)
    IQA_RAISE(1, L"CheckProcessRange (y + height) >= lpInfo->imginfo.lHeight");
}

// Turns the margins into pixels, counts the black pixels inside them and compares their share with
// the limits. A range that fails its check raises before m_result is touched.
void CBrightnessTest::TestCore(IQAIMAGEINFO* info) {
  CQelHtmlTrace* log = IqaLog();
  const QELIMAGEINFO& image = info->imginfo;
  const int side = info->nSide ? 1 : 0;
  if (log) {
    log->Printf(L"CBrightnessTest::TestCore start");
    log->Printf(L"setting = this->%ls", RecordNameOf(image.lBps, side));
  }
  const BrightnessSetting& s = Pick(image.lBps, side, m_Setting_Black_Front, m_Setting_Black_Back, m_Setting_Gray_Front,
                                    m_Setting_Gray_Back, m_Setting_Gray4_Front, m_Setting_Gray4_Back);
  // Each axis uses its own resolution, so equal millimetres can give different pixel margins.
  const int64_t marginX = MarginPixels(s.lIgnoreXMargin, image.lXResolution);
  const int64_t marginY = MarginPixels(s.lIgnoreYMargin, image.lYResolution);
  if (log) {
    log->Printf(L"lIgnoreXMargin:%d, lIgnoreYMargin:%d", int(s.lIgnoreXMargin), int(s.lIgnoreYMargin));
    log->Printf(L"marginXpix : %d, marginYpix : %d", int(marginX), int(marginY));
  }
  // The margin comes off both sides: 100 pixels with a margin of 39 leave 22.
  const int64_t width = image.lWidth - 2 * marginX;
  const int64_t height = image.lHeight - 2 * marginY;
  CheckProcessRange(info, marginX, marginY, width, height);
  const uint64_t count = CountBlackPixels(static_cast<const uint8_t*>(image.lpImage), image.lSync, image.lBps,
                                          marginX, marginY, width, height);
  // The share is in thousandths of the whole image, margins included, though only the inner area
  // is counted. 484 black pixels in a 100 x 100 image give 484 * 1000 / 10000 = 48, the fraction
  // dropped. The limits are compared in this same unit.
  const int64_t share = int64_t(count * 1000 / (uint64_t(image.lWidth) * uint64_t(image.lHeight)));
  if (log) {
    log->Printf(L"CountBlackPix end, cnt : %d", int(count));
    log->Printf(L"Percent : %d", int(share));
  }
  // The caller gets the raw pixel count here, not the share.
  m_result.lValue = int32_t(count);
  // Both limits are inclusive: a share equal to either one gives 0. Here 2 means above the maximum
  // and 1 below the minimum, the reverse of CFileSizeTest.
  if (share > s.lMaximumBlackPercentage) m_result.lResult = 2;
  else if (share < s.lMinimumBlackPercentage) m_result.lResult = 1;
  else m_result.lResult = 0;
  if (log) log->Printf(L"lResult = %d", int(m_result.lResult));
}

// ---------------------------------------------------------------------------------------------

void CFileSizeTest::Initialize(const wchar_t* path) {
  CIQATest::Initialize(path);
  CDefaultSetting* defaults = CDefaultSetting::GetInstance();
  FileSizeSetting* records[] = {&m_Setting_Black_Front, &m_Setting_Black_Back, &m_Setting_Gray_Front,
                                &m_Setting_Gray_Back,   &m_Setting_Gray4_Front, &m_Setting_Gray4_Back};
  const int32_t kinds[] = {1, 1, 8, 8, 4, 4};
  // Follows the same scheme as CBrightnessTest::Initialize: defaults first, then the settings
  // file, with r % 2 as the side.
  for (int r = 0; r < 6; ++r) {
    FileSizeSetting& s = *records[r];
    const int side = r % 2;
    defaults->GetFileSizeTestSetting(kinds[r], side, &s);
    if (m_path) {
      const wchar_t* section = IqaSection(L"FileSize", kinds[r], side);
      s.lMaxSize = IqaReadInt(m_path, section, L"Max Size", s.lMaxSize);
      s.lMinSize = IqaReadInt(m_path, section, L"Min Size", s.lMinSize);
    }
  }
  if (CQelHtmlTrace* log = IqaLog()) {
    for (int r = 0; r < 6; ++r) {
      log->PrintfColor(IQA_COLOR_SETTING, L"-----%ls-----", kRecordNames[r].name);
      log->Printf(L"lMaxSize : %d", int(records[r]->lMaxSize));
      log->Printf(L"lMinSize : %d", int(records[r]->lMinSize));
    }
  }
}

void CFileSizeTest::CheckInputParam(IQAIMAGEINFO* info) {
  CIQATest::CheckInputParam(info);
  CheckImage(info, L"CFileSizeTest");
  // TestCore calls the callback without a test of its own, so a null one has to be stopped here.
  if (!info->fnCompImage) IQA_RAISE(1, L"CFileSizeTest::CheckInputParam lpImageInfo->fnCompImage == NULL");
}

// Has the caller's callback compress the image, then compares the size it reports with the limits.
// The callback's options come from the file type, compression type and JPEG quality in the
// caller's record.
void CFileSizeTest::TestCore(IQAIMAGEINFO* info) {
  CQelHtmlTrace* log = IqaLog();
  const int side = info->nSide ? 1 : 0;
  if (log) {
    log->Printf(L"CFileSizeTest::TestCore start");
    log->Printf(L"setting = this->%ls", RecordNameOf(info->imginfo.lBps, side));
  }
  const FileSizeSetting& s = Pick(info->imginfo.lBps, side, m_Setting_Black_Front, m_Setting_Black_Back,
                                  m_Setting_Gray_Front, m_Setting_Gray_Back, m_Setting_Gray4_Front, m_Setting_Gray4_Back);
  // The callback gets a copy, so a new tImageSize does not alter the caller's record. The copy is
  // shallow: lpImage still points to the caller's pixels.
  QELIMAGEINFO local;
  std::memcpy(&local, &info->imginfo, sizeof local);
  IQACOMPOPTIONS options = {sizeof(IQACOMPOPTIONS), info->nFileType, info->nComptype, 1, info->nJpegQuality};
  if (log) log->Printf(L"imageinfo.tImageSize before: %d", int(local.tImageSize));
  // A compression that fails leaves the result not evaluated: the uncompressed size says nothing.
  const int compressed = info->fnCompImage(&local, &options);
  // Zero means success. Raising here comes before m_result is written, so the result stays at -1.
  if (compressed != 0) IQA_RAISE(1, L"CFileSizeTest::TestCore fnCompImage failed");
  if (log) log->Printf(L"imageinfo.tImageSize after: %d", int(local.tImageSize));
  // Widened to 64 bits so that the unsigned size and the signed limits compare by value.
  const int64_t size = int64_t(local.tImageSize);
  m_result.lValue = int32_t(local.tImageSize);
  // Both limits are inclusive. Here 1 means too large and 2 too small, the reverse of
  // CBrightnessTest.
  if (size > s.lMaxSize) m_result.lResult = 1;
  else if (size < s.lMinSize) m_result.lResult = 2;
  else m_result.lResult = 0;
  if (log) log->Printf(L"lResult = %d", int(m_result.lResult));
}
