// The scanner object's sections of the adjust data file.
#include "adjust_data_file.h"
#include "line_profile.h"
#include "scanner.h"

void CScanner::SetAdjustMode(uint16_t samples, uint16_t bits, uint16_t resolution) {
  SettingRecord& s = Record();
  s.samplesPerPixel = samples;
  s.dataFormat = 16;
  s.bitsPerSample = bits;
  // 2 stands for grey and 5 for colour. Other sample counts leave the composition as it was.
  if (samples == 1) s.composition = 2;
  else if (samples == 3) s.composition = 5;
  SetResolution(resolution);
}

// Writes one mode's section from the black and white lines that AdjustShading left behind, so it
// has to run after the shading step of the same mode and before the next one. A result of 0 means
// success to the caller.
int CScanner::WriteAdjustSection(CAdjustDataFile& file, uint16_t samples, uint16_t bits, uint16_t resolution) {
  file.SetModeWord(samples, bits, resolution);
  CMsgBuffer block(32);
  block.Fill(0);
  BuildAdjustBlock(block);
  file.SetAdjustBlock(block.GetData());
  CLineProfile black[2], white[2];
  // Profiles 11 and 10 are the black and white lines as captured, copied before black is
  // subtracted from white.
  const CLineProfile& blackLine = m_lineProfiles[11];
  const CLineProfile& whiteLine = m_lineProfiles[10];
  if (samples == 3) {
    SplitColorBySide(blackLine, black[0], black[1]);
    SplitColorBySide(whiteLine, white[0], white[1]);
  } else {
    blackLine.SplitHalves(black[0], black[1]);
    whiteLine.SplitHalves(white[0], white[1]);
  }
  for (int side = 0; side < 2; ++side) {
    file.SetBlackData(Pack16To12Bit(black[side].GetData(), black[side].GetSize()), side);
    file.SetWhiteData(Pack16To12Bit(white[side].GetData(), white[side].GetSize()), side);
  }
  return file.WriteSection();
}
