// The adjustment engine's line captures.
#include <vector>

#include "line_profile.h"
#include "line_routines.h"
#include "profile_item.h"
#include "scanner.h"
#include "service_text.h"

// Prepares the record for CaptureLineProfile. The sample depth must be 12 bits, because the
// capture unpacks its data as twelve-bit samples.
void CScanner::SetUpLineCapture(uint32_t sideCode) {
  SettingRecord& s = Record();
  s.bothSidesInLine = s.dataFormat == 16 ? 1 : 0;
  s.sideCode = sideCode;
  SetResolution(s.xResolution);
  s.bitsPerSample = 12;
  SetPixelWidth(GetWindowPixelWidth());
  s.lineCount = 8;
  s.scanModeByte = 0;
  s.windowOption = 0;
}

// Scans a few lines and averages them into one profile. The adjust block is built and sent on each
// call, even when prepare is 0 and the pages and windows of an earlier capture are reused.
void CScanner::CaptureLineProfile(CLineProfile& profile, int prepare) {
  SettingRecord& s = Record();
  if (prepare) {
    s.scanModeWord = 0;
    DefineScanModePage32();
    DefineScanModePage36();
    DefineScanModePage30();
    SetWindow(0);
    SetWindow(1);
  }
  CMsgBuffer block(32);
  block.Fill(0);
  BuildAdjustBlock(block);
  SetAdjustData(block);
  StartScan();

  std::vector<uint8_t> data;
  // Clears an end left by an earlier scan, which would otherwise stop the loop before its first
  // read.
  ResetImageEnd();
  while (!IsImageEnd()) {
    std::unique_ptr<CMsgBuffer> piece(ReadImageBlock());
    data.insert(data.end(), piece->GetData(), piece->GetData() + piece->GetSize());
  }
  ResetImageEnd();

  const size_t bytesPerLine = GetBytesPerLine(s.pixelWidth);
  // Counts the lines that really arrived, not the lineCount asked for; an incomplete last line is
  // dropped.
  const size_t lines = bytesPerLine ? data.size() / bytesPerLine : 0;
  const size_t planes = s.samplesPerPixel ? s.samplesPerPixel : 1;
  // With both sides, three planes and a pixel width of 2592 this is 2 * 3 * 2592 = 15552 samples,
  // 5184 for each plane.
  const size_t samples = (s.bothSidesInLine ? 2 : 1) * planes * s.pixelWidth;
  std::vector<uint16_t> unpacked(samples * lines);
  for (size_t y = 0; y < lines; ++y) {
    const uint8_t* src = data.data() + y * bytesPerLine;
    uint16_t* dst = unpacked.data() + y * samples;
    if (s.dataFormat == 16 && s.bothSidesInLine) {
      const size_t perPlane = samples / planes;
      for (size_t p = 0; p < planes; ++p)
        Unpack12SplitMirrored(dst + p * perPlane, src + p * (bytesPerLine / planes), perPlane);
    } else if (samples) {
      // The target is the last sample of the line, as the unpacking is mirrored; with no samples
      // that pointer would lie before the buffer.
      Unpack12Mirrored(dst + samples - 1, src, samples);
    }
  }
  profile.SetSize(samples);
  profile.Clear();
  // The third argument is the length of a line in bytes, two for each sample.
  profile.AddLines16(unpacked.data(), samples, samples * 2, lines);
  profile.AverageByCount();
}

void CScanner::ClearLedSettings() {
  namespace P = setting_param;
  static const uint32_t kIds[] = {P::LedWord(0, 1), P::LedWord(0, 2), P::LedWord(0, 3), P::LedWord(1, 1),
                                  P::LedWord(1, 2), P::LedWord(1, 3), P::LedWord(0, 4), P::LedWord(0, 5),
                                  P::LedWord(0, 6), P::LedWord(1, 4), P::LedWord(1, 5), P::LedWord(1, 6),
                                  P::kOptionPair1,  P::kOptionPair2};
  for (uint32_t id : kIds) SetParameter(id, 0);
}

// Looks in the section "Scanner" when the device has no section of its own.
int CScanner::ProfileValue(const char* key, int defaultValue) {
  CProfileInt item;
  return ReadProfileIntItem(item, m_section.empty() ? std::string("Scanner") : m_section, key, defaultValue);
}

// Does not return, and callers rely on that to skip their remaining steps.
void CScanner::Fail(const char* text) const { throw new CCmdError(LocalizedText(text)); }
