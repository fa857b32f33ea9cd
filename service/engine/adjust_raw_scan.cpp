// The sensor diagnostics: a raw test scan with the adjusted values, stored as 16-bit TIFF and
// 8-bit BMP files, and one monitor line.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adjust_data_file.h"
#include "image_writers.h"
#include "line_routines.h"
#include "scanner.h"
#include "service_text.h"

namespace {

// Gives an empty string when the folder cannot be had, so that a file name appended to it is
// relative to the current directory.
std::string TempFolder() {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(MAX_PATH + 1, folder);
  return std::string(folder, n <= MAX_PATH ? n : 0);
}

}  // namespace

// A handler in m_messageBox takes the place of the Windows dialog, and its result is returned
// instead.
int CScanner::ShowMessage(const char* text) {
  if (m_messageBox) return m_messageBox(text);
  return MessageBoxA(nullptr, text, "", MB_OK);
}

// Scans with the saved adjustment values, gathers the whole image in memory, widens the 12-bit
// samples to 16 bits and writes the files that the profile asks for. The settings it changes are
// not put back afterwards.
void CScanner::ScanRawImage(const char* name) {
  SettingRecord& s = m_setting;
  const int length = ProfileValue("Scan Length", 0);
  // Data format 32 sends nothing at all: the page 0x32 update waits for the format check.
  if (s.dataFormat == 16) UpdateScanModePage32(0);
  s.sideCode = 0;
  if (s.dataFormat != 16) s.bothSidesInLine = 0;
  SetResolution(s.xResolution, s.xResolution);
  s.bitsPerSample = 12;
  SetPixelWidth(GetWindowPixelWidth());
  s.scanModeWord = 0;
  if (s.dataFormat != 16) {
    ShowMessage(LocalizedText("not line order").c_str());
    return;
  }
  const int full = GetWindowLineCount();
  // A configured length counts only from 1 up to the window's line count: with 3000 lines in the
  // window, 500 is taken as it is, while 0 or 4000 gives 3000.
  const int lines = length >= 1 && length <= full ? length : full;
  s.lineCount = uint32_t(lines);
  s.scanModeWord = lines == full ? 1 : 0;
  // The line size is asked for after the resolution, bit depth and pixel width above have been
  // set.
  const uint32_t bytesPerLine = GetBytesPerLine(s.pixelWidth);
  s.bytesPerLine = bytesPerLine;
  s.windowOption = 1;
  s.scanModeByte = 0;
  std::memset(s.optionBytes, 0, sizeof s.optionBytes);

  DefineScanModePage32();
  DefineScanModePage36();
  DefineScanModePage30();
  // The saved LED levels, offsets and gains go into the working slots before the adjust block is
  // built and sent, so that the scan runs with the adjusted values.
  std::memcpy(s.led, s.savedLed, sizeof s.led);
  std::memcpy(s.offsets[0], s.offsets[1], 3);
  std::memcpy(s.gains[0], s.gains[1], 3);
  CMsgBuffer block(32);
  BuildAdjustBlock(block);
  SetAdjustData(block);
  SetWindow(0);
  SetWindow(1);
  StartScan();
  std::vector<uint8_t> data;
  // Cleared before the loop so that an end mark left by an earlier scan cannot stop this one
  // before its first block.
  ResetImageEnd();
  while (!IsImageEnd()) {
    std::unique_ptr<CMsgBuffer> piece(ReadImageBlock());
    // Blocks are simply joined. Their borders need not fall on line borders, because the lines are
    // cut out of the joined data later.
    data.insert(data.end(), piece->GetData(), piece->GetData() + piece->GetSize());
  }
  ResetImageEnd();

  // Each line holds its planes one after the other; a plane's samples (both sides interleaved
  // when they come in one line) fill the plane's slot in reverse order.
  WriteLog("Expand12To16Bit Start\n");
  const size_t planes = s.samplesPerPixel ? s.samplesPerPixel : 1;
  const size_t perPlane = (s.bothSidesInLine ? 2 : 1) * size_t(s.pixelWidth);
  // Only whole lines count, so a partial line at the end of the data is dropped. A line size of 0
  // gives no rows instead of a division by zero.
  const size_t rows = bytesPerLine ? data.size() / bytesPerLine : 0;
  const size_t samples = planes * perPlane;
  std::vector<uint16_t> unpacked(samples * rows);
  // The destination handed over is the last slot of the plane, since the unpacking runs backwards:
  // with 4 samples per plane, plane 1 of the first line starts at index 7 and ends at index 4. The
  // test of perPlane keeps the - 1 from pointing before the buffer.
  for (size_t y = 0; y < rows; ++y)
    for (size_t p = 0; p < planes && perPlane; ++p)
      Unpack12Mirrored(unpacked.data() + y * samples + p * perPlane + perPlane - 1,
                       data.data() + y * bytesPerLine + p * (bytesPerLine / planes), perPlane);
  WriteLog("Expand12To16Bit End\n");

  // Colour lines become pixels of (third, second, first plane), as the files hold them.
  auto toPixels = [&]() {
    if (planes != 3) return unpacked;
    std::vector<uint16_t> pixels(unpacked.size());
    // With 4 samples per plane, the first pixel takes line[8], line[4] and line[0], which are the
    // first samples of the third, second and first plane.
    for (size_t y = 0; y < rows; ++y) {
      const uint16_t* line = unpacked.data() + y * samples;
      uint16_t* out = pixels.data() + y * samples;
      for (size_t i = 0; i < perPlane; ++i)
        for (size_t c = 0; c < 3; ++c) out[3 * i + c] = line[(2 - c) * perPlane + i];
    }
    return pixels;
  };
  std::vector<std::string> failed;
  const int width = int(perPlane), height = int(rows), dpi = s.xResolution;
  // A failed file is noted and not thrown at once, so the other files are still attempted. An
  // empty TIFF name skips the TIFF and writes only the BMP.
  auto save = [&](const std::vector<uint16_t>& pixels, const std::string& tiff, const std::string& bmp) {
    if (!tiff.empty() &&
        WriteTiffFile(tiff.c_str(), pixels.data(), width, height, int(samples * 2), dpi, int(16 * planes)) != 0)
      failed.push_back(tiff);
    std::vector<uint8_t> bytes(pixels.size());
    // The samples hold 12 significant bits in 16-bit words, hence the 12. The 8-bit line is then
    // as many bytes long as it has samples, which is the stride given to the BMP writer.
    Convert16BitTo8Bit(bytes.data(), pixels.data(), pixels.size(), int(8 * planes), 12);
    if (WriteBmpFile(bmp.c_str(), bytes.data(), width, height, dpi, int(8 * planes), int(samples)) != 0)
      failed.push_back(bmp);
  };
  const int raw = ProfileValue("GetRawImage", 0);
  const int shading = ProfileValue("GetShadingImage", 1);
  if (raw && rows) save(toPixels(), TempFolder() + "nama.tif", "nama.bmp");
  if (shading) {
    WriteLog("Bit Adjustment Start\n");
    WriteLog("Bit Adjustment End\n");
    if (planes == 3) WriteLog("LineToPixel Start\n");
    const std::vector<uint16_t> pixels = toPixels();
    if (planes == 3) WriteLog("LineToPixel End\n");
    WriteLog("Save Tiff Start\n");
    // A null name becomes an empty one, which leaves out the TIFF.
    if (rows) save(pixels, name ? name : "", "shading.bmp");
    WriteLog("Save Tiff End\n");
  }
  // Reported last, with all failed names in one message, after every save has had its turn.
  if (!failed.empty()) {
    std::string text = LocalizedText("The file could not be written:");
    for (const std::string& f : failed) text += "\n" + f;
    throw new CCmdError(text);
  }
}

// Captures one line profile with the current resolution and data format. The width is set after
// the resolution and sample depth, and the altered settings stay in the record.
void CScanner::ReadMonitorLine(CLineProfile& profile) {
  SettingRecord& s = m_setting;
  SetResolution(s.xResolution);
  s.bothSidesInLine = s.dataFormat == 16 ? 1 : 0;
  s.bitsPerSample = 12;
  SetPixelWidth(GetWindowPixelWidth());
  s.lineCount = 8;
  s.optionBytes[0][0] = s.optionBytes[0][1] = 0;
  s.optionBytes[1][0] = s.optionBytes[1][1] = 0;
  s.optionBytes[2][0] = 0;
  CaptureLineProfile(profile, 1);
  s.scanModeByte = 0;
  s.windowOption = 0;
}
