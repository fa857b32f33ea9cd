// The registration adjustment: one sheet scanned at 200 dpi, the backdrop lines before and after
// it in one column give the two registration values; with the flag cleared only the measurement
// scan of a sheet.
#include <windows.h>

#include <memory>
#include <string>

#include "adjust_math.h"
#include "image_list.h"
#include "run_length_line.h"
#include "scan_image.h"
#include "scanner.h"
#include "service_text.h"

// Replaces one byte per pixel by one bit per pixel, set where the byte reaches the threshold. It
// returns 0 when the bit buffer cannot be had, and the bytes are then still unchanged.
int BinarizeLine(CBuffer& bytes, uint8_t threshold) {
  const uint32_t n = bytes.GetSize();
  CBuffer bits;
  if (!bits.SetSize((n + 7) / 8)) return 0;
  uint8_t* out = static_cast<uint8_t*>(bits.GetData());
  const uint8_t* in = static_cast<const uint8_t*>(bytes.GetData());
  // Cleared first because the next loop only sets bits. Pixel 10 goes to byte 1 with mask 0x20, as
  // the highest bit comes first, and unused bits in the last byte stay 0.
  for (uint32_t i = 0; i < (n + 7) / 8; ++i) out[i] = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (in[i] >= threshold) out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return bytes.TakeOver(bits) ? 1 : 0;
}

// Reads the image queue up to the end of one page and returns the merged page, which the caller
// owns, or null when the scan ends before a page begins. Errors are held until the page or the
// scan has ended, so the messages before that point are taken out of the queue first.
CImage* CScanner::CollectPageImage(CSetting& setting) {
  std::unique_ptr<CCmdError> held;
  // A later error replaces and deletes an earlier one, so the last one is thrown.
  auto hold = [&](CCmdError* e) { held.reset(e); };
  // Up to the page's first piece.
  std::unique_ptr<CMessage> m;
  for (;;) {
    m.reset(GetImageQueue().Get(true));
    const int type = m->GetMessageType();
    if (type == kMsgParam) {
      setting.SetParameter(*static_cast<CParamMessage*>(m.get()));
    } else if (type == kMsgCmdError) {
      // The error object is the message itself. Releasing it from m hands it to held, otherwise
      // the next reset would delete it.
      hold(static_cast<CCmdError*>(m.release()));
    } else if (type == kMsgImage || type == kMsgPageEnd) {
      break;
    } else if (type == kMsgEnd) {
      if (held) throw held.release();
      return nullptr;
    }
  }
  // The page.
  CQelImageList list;
  // The message that ended the first loop is handled first, which is why the next one is fetched
  // at the bottom.
  for (;;) {
    const int type = m->GetMessageType();
    if (type == kMsgImage) {
      if (!list.Add(static_cast<CImageMessage*>(m.get())->GetImage()))
        hold(new CCmdError(LocalizedText("Not enough memory.")));
    } else if (type == kMsgCmdError) {
      hold(static_cast<CCmdError*>(m.release()));
    } else if (type == kMsgPageEnd || type == kMsgEnd) {
      break;
    }
    m.reset(GetImageQueue().Get(true));
  }
  // Releasing passes the error to the handler that catches it, and held no longer deletes it.
  if (held) throw held.release();
  std::unique_ptr<CImage> image(new CImage);
  // A page without pieces gives an image without lines and not null, so callers have to test for
  // lines as well.
  if (!list.IsEmpty() && !list.MergeInto(*image)) throw new CCmdError(LocalizedText("Not enough memory."));
  return image.release();
}

// Runs one scan through the worker threads: the parameters are queued first, then the start and
// the end request, and the page is collected from the image queue. When no page arrives, the image
// passed in is left as it was.
void CScanner::ScanPageImage(CImage& image) {
  StartThreads();
  const SettingRecord& s = m_setting;
  namespace P = setting_param;
  const uint32_t params[][2] = {{P::kSideCode, 0},           {P::kXResolution, s.xResolution},
                                {P::kYResolution, s.yResolution}, {P::kPixelWidth, uint32_t(-1)},
                                {P::kLineCount, uint32_t(-1)}, {P::kWindowX, 0},
                                {P::kWindowY, 0},            {P::kBitsPerSample, 8},
                                {P::kSamplesPerPixel, 1}};
  for (const auto& p : params) GetRequestQueue().Post(new CParamMessage(p[0], p[1]));
  GetRequestQueue().Post(new CStartMessage);
  GetRequestQueue().Post(new CEndMessage);
  // Parameter messages that arrive with the page are applied to this copy and so do not alter the
  // scanner's own settings.
  CSetting copy(*this);
  try {
    std::unique_ptr<CImage> page(CollectPageImage(copy));
    if (page) image.TakeOver(*page);
  } catch (CCmdError*) {
    // The workers have to be stopped on the error path too, before the exception goes on to the
    // caller.
    StopScanWorkers();
    throw;
  }
  StopScanWorkers();
}

void CScanner::AdjustRegist() { AdjustRegistAndDfd(1); }

// With regist set, the margins are widened, a sheet is scanned and the new values are stored. With
// 0 the same scan and column extraction run, but the registration values are neither read nor
// written.
void CScanner::AdjustRegistAndDfd(int regist) {
  SettingRecord& s = m_setting;
  const char* title = regist ? "Regist Adjustment" : "DFD Adjustment";
  WriteLog("%s\r\n", title);
  ReportProgress(LocalizedText(title));

  SetResolution(200);
  s.lineCount = uint32_t(GetWindowLineCount());
  s.dataFormat = 16;
  UpdateScanModePage32(0);
  s.bothSidesInLine = 0;
  s.bytesPerLine = GetBytesPerLine(s.pixelWidth);
  s.windowOption = 0;

  DefineScanModePage30();
  TestUnitReady();
  ObjectPosition(1);
  for (int w = 0; w < 6; ++w) s.led[0][w] = 1000;
  s.offsets[0][0] = 128;
  s.gains[0][0] = 150;
  CMsgBuffer block(32);
  BuildAdjustBlock(block);
  SetAdjustData(block);

  uint16_t r1 = 0, r2 = 0;
  // Read before anything is changed, so that the handler at the end can put the old values back.
  if (regist) GetResistData(r1, r2);
  try {
    // Converts the profile's line count to 600-dpi lines: 20 lines at 200 dpi give a margin of 60.
    const int margin = s.yResolution ? m_profile.resistMax.Get() * 600 / s.yResolution : 0;
    // The scan runs with the same margin from which the measured lines are later subtracted. A
    // leading run of 20 lines at 200 dpi equals a margin of 60 and gives an on value of 0. The
    // negative value travels as its 16-bit two's complement, -60 as 65476.
    if (regist) SetResistData(uint16_t(margin), uint16_t(-margin));
    s.scanModeWord = 1;
    CImage page;
    ScanPageImage(page);
    // A scan that gave no page measured nothing.
    if (!page.HasLines()) Fail("Adjustment failed.");
    // Mirrored before the column is picked, so x counts from the left edge of the mirrored page.
    page.MirrorHorizontal();
    // Turns millimetres into a pixel column, rounded to the nearest: 10 mm at 200 dpi is 78.74 and
    // becomes column 79.
    const int x = int(s.xResolution * m_profile.resistDetectHeight.Get() / 25.4 + 0.5);
    CBuffer column;
    if (page.GetBitsPerSample() != 8 || page.GetSamplesPerPixel() != 1 || !page.GetColumn(x, column))
      Fail("Not enough memory.");
    // The run lengths are taken from bits, so an 8-bit column is first reduced at half scale.
    if (s.bitsPerSample == 8 && !BinarizeLine(column, 128)) Fail("Not enough memory.");
    if (ProfileValue("DebugRegistAdjust", 0)) {
      char folder[MAX_PATH + 1] = {};
      const DWORD n = GetTempPathA(MAX_PATH + 1, folder);
      const std::string path = std::string(folder, n <= MAX_PATH ? n : 0) +
                               (regist ? "DebugAdjust_Reg.bmp" : "DebugAdjust.bmp");
      page.SaveBmp(path.c_str());
    }
    CRunLengthLine runs;
    if (!runs.SetFromBits(column, 0)) Fail("Not enough memory.");
    if (regist) {
      // A column in which no sheet was seen measured nothing either.
      if (runs.GetLeadingRun(1) >= runs.GetBitLength()) Fail("Adjustment failed: no sheet edge was seen.");
      const uint32_t leading = runs.GetLeadingRun(1);
      char text[64];
      std::snprintf(text, sizeof text, "lOnRegist %d\n", int(leading));
      OutputDebugStringA(text);
      const uint32_t trailing = runs.GetTrailingRun(1);
      std::snprintf(text, sizeof text, "lOffRegist %d\n", int(trailing));
      OutputDebugStringA(text);
      const adjust::RegistValues v = adjust::RegistFromRuns(leading, trailing, margin, s.yResolution);
      std::snprintf(text, sizeof text, "ServiceSetRegist lOffRegist %d, lOnRegist %d\n", v.off, -v.on);
      OutputDebugStringA(text);
      ReportProgress(LocalizedText("Saving Regist Data..."));
      SetResistData(uint16_t(v.off), uint16_t(-v.on));
    }
  } catch (CCmdError*) {
    // Without this a failed measurement would leave the widened scan margins in the device.
    if (regist) SetResistData(r1, r2);
    throw;
  }
}
