/*
 * Makes an image from the front of a block that the caller may keep appending to. Only whole lines
 * are copied and then erased, so the next block's bytes continue the line left unfinished. When
 * the image cannot be allocated, the return comes before the erase and the block keeps its bytes.
 */
#include "scan_image.h"

#include <cstring>

#include "line_routines.h"

CImageMessage* MakeImageFromBlock(CMsgBuffer& block, const CSetting& setting) {
  const SettingRecord& s = setting.Record();
  const size_t lineBytes = s.bytesPerLine;
  const size_t lines = lineBytes ? block.GetSize() / lineBytes : 0;
  // The stride passed on is per plane: 5184 bytes with 3 samples give 1728. An uneven division
  // counts as one plane.
  const int32_t planes = s.samplesPerPixel > 1 && lineBytes % s.samplesPerPixel == 0 ? s.samplesPerPixel : 1;
  const int32_t width = int32_t(s.pixelWidth) * (s.bothSidesInLine ? 2 : 1);
  CImageMessage* message = new CImageMessage;
  CImage& image = message->GetImage();
  if (!image.CreateEx(width, int32_t(lineBytes / planes), int32_t(lines), s.bitsPerSample, s.samplesPerPixel, 1)) {
    delete message;
    return nullptr;
  }
  const uint8_t* src = block.GetData();
  if (s.bothSidesInLine) {
    for (size_t y = 0; y < lines; ++y) SplitSidesLine(image.GetPixelAddress(0, int32_t(y)), src + y * lineBytes, lineBytes);
  } else if (lines) {
    std::memcpy(image.GetPixelAddress(0, 0), src, lines * lineBytes);
  }
  std::vector<uint8_t>& bytes = block.Bytes();
  bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(lines * lineBytes));
  return message;
}
