// The LED adjustment: each of the twelve LEDs lit alone brings the brightest pixel of its side
// to a target derived from the side's saturation level.
#include <cstring>

#include "adjust_math.h"
#include "led_target_table.h"
#include "scanner.h"
#include "service_text.h"

namespace P = setting_param;

// Row r pairs LED word r + 1 of the front with the same word of the back; the words count from 1.
// Targets are 0 until Fill.
CLedTargetTable::CLedTargetTable() {
  for (int r = 0; r < kRows; ++r) m_rows[r] = {0, 0, P::LedWord(0, r + 1), P::LedWord(1, r + 1)};
}

uint32_t CLedTargetTable::GetTargetFront(int row) const { return Valid(row) ? m_rows[row].front : 0; }
uint32_t CLedTargetTable::GetTargetBack(int row) const { return Valid(row) ? m_rows[row].back : 0; }
uint32_t CLedTargetTable::GetFrontParameter(int row) const { return Valid(row) ? m_rows[row].frontId : 0; }
uint32_t CLedTargetTable::GetBackParameter(int row) const { return Valid(row) ? m_rows[row].backId : 0; }

// In grey, the blue rows 2 and 5 get a target of 1 on both sides. With front 3000 and back 2900,
// rows 0, 1, 3 and 4 get those values.
void CLedTargetTable::Fill(uint32_t front, uint32_t back, bool grey) {
  for (int r = 0; r < kRows; ++r) {
    const bool blue = r == 2 || r == 5;
    m_rows[r].front = grey && blue ? 1 : front;
    m_rows[r].back = grey && blue ? 1 : back;
  }
}

// A word of 0 means no result and leaves the saved one alone. AdjustLed can therefore merge after
// each row, when only that row's LEDs have been set, and build up the full set.
void MergeLedResults(uint16_t* savedFront, uint16_t* savedBack, const uint16_t* front, const uint16_t* back) {
  for (int w = 0; w < 6; ++w) {
    if (front[w]) savedFront[w] = front[w];
    if (back[w]) savedBack[w] = back[w];
  }
}

// In colour each plane holds its front half and then its back half, so a plain halving would mix
// the sides; the halves are regrouped by side, in plane order.
void CScanner::SplitSides(const CLineProfile& line, CLineProfile& front, CLineProfile& back) const {
  if (m_setting.samplesPerPixel != 3) {
    line.SplitHalves(front, back);
    return;
  }
  CLineProfile planes[3], halves[3][2];
  line.SplitThirds(planes[0], planes[1], planes[2]);
  for (int p = 0; p < 3; ++p) planes[p].SplitHalves(halves[p][0], halves[p][1]);
  CLineProfile two;
  two.Concatenate(halves[0][0], halves[1][0]);
  front.Concatenate(two, halves[2][0]);
  two.Concatenate(halves[0][1], halves[1][1]);
  back.Concatenate(two, halves[2][1]);
}

// Drives all twelve LEDs at 8191 and takes the darkest pixel of each side, a level that the side's
// other pixels reach as well. Either pointer may be null. The LEDs are at 0 afterwards.
void CScanner::MeasureSaturationLevels(uint32_t* front, uint32_t* back) {
  // The loop runs from the first front word to the last back word, so it needs the ids of both
  // sides to be consecutive.
  for (uint32_t id = P::LedWord(0, 1); id <= P::LedWord(1, 6); ++id) SetParameter(id, 8191);
  // Needed because RunOffsetAdjustment, which AdjustLed calls before this, leaves the side code at
  // 255.
  m_setting.sideCode = kSideLineCapture;
  CLineProfile line, first, second;
  CaptureLineProfile(line, 1);
  SplitSides(line, first, second);
  const uint32_t f = first.GetMin(), b = second.GetMin();
  WriteLog("Sensor Saturate Level Front = %d\n", int(f));
  WriteLog("Sensor Saturate Level Back = %d\n", int(b));
  if (front) *front = f;
  if (back) *back = b;
  for (uint32_t id = P::LedWord(0, 1); id <= P::LedWord(1, 6); ++id) SetParameter(id, 0);
}

// Replaces the levels that AdjustOffsets measured at its trial offset with those at the offsets
// given here. AdjustLedPair subtracts them from its readings, so the LEDs must be off during this
// capture.
void CScanner::MeasureBlackLevels(uint32_t a, uint32_t b) {
  SetParameter(P::kOffsetA, a);
  SetParameter(P::kOffsetB, b);
  CLineProfile line, first, second;
  CaptureLineProfile(line, 1);
  SplitSides(line, first, second);
  m_blackLevel[0] = first.GetMin();
  m_blackLevel[1] = second.GetMin();
}

// Adjusts one front and one back LED together, since a single capture shows both sides. The first
// pass estimates a level from the reading at the start level, and later passes step towards the
// target until it is met within the range. The loop ends after 32 passes at the latest.
void CScanner::AdjustLedPair(uint32_t frontTarget, uint32_t backTarget, uint32_t frontId, uint32_t backId) {
  const int spp = m_setting.samplesPerPixel;
  int start[2] = {0, 0};
  if (spp == 3) {
    start[0] = ProfileValue("SensorColorStartLevelFront", 200);
    start[1] = ProfileValue("SensorColorStartLevelBack", 200);
  } else if (spp == 1) {
    start[0] = ProfileValue("SensorGrayStartLevelFront", 200);
    start[1] = ProfileValue("SensorGrayStartLevelBack", 200);
  }
  int step = ProfileValue("LED ADJ STEP", 64);
  if (step < 1) step = 16;
  const int range = ProfileValue("SensorTargetRange", 3);
  const int target[2] = {int(frontTarget), int(backTarget)};
  const uint32_t id[2] = {frontId, backId};
  adjust::LedSide side[2];
  for (int s = 0; s < 2; ++s) side[s].level = start[s], side[s].step = step;

  for (int pass = 0; pass < 32; ++pass) {
    // A side that is done is written again with its unchanged level while the other goes on.
    for (int s = 0; s < 2; ++s) SetParameter(id[s], uint32_t(side[s].level));
    CLineProfile line, half[2];
    // The first pass reuses the pages and windows of the capture before it, in AdjustLed that of
    // MeasureSaturationLevels or of the previous row.
    CaptureLineProfile(line, pass == 0 ? 0 : 1);
    SplitSides(line, half[0], half[1]);
    for (int s = 0; s < 2; ++s) {
      if (side[s].done) continue;
      // Signed values, because a maximum of 20 over a black level of 30 must give -10 and not wrap
      // round to a huge unsigned number.
      const long long maximum = half[s].GetMax(), black = m_blackLevel[s];
      if (pass == 0) {
        side[s].level = adjust::LedFirstEstimate(start[s], target[s], int(maximum), int(black));
      } else {
        adjust::LedNextStep(side[s], int(maximum - black), target[s], range);
      }
    }
    if (side[0].done && side[1].done) break;
  }
}

// Does nothing in format 32. Otherwise the order matters: offsets first, then the black levels at
// those offsets, then the saturation levels from which the targets are derived, and last the six
// LED pairs.
void CScanner::AdjustLed() {
  SettingRecord& s = m_setting;
  if (s.dataFormat == 32) return;
  SetUpLineCapture(kSideLineCapture);
  const uint32_t composition = s.composition;
  const uint16_t spp = s.samplesPerPixel;
  // Composition 2 is handled as grey and 5 as colour; no other has targets.
  if (composition != 2 && composition != 5) Fail("Adjustment failed.");
  for (uint32_t id : {P::kOffsetA, P::kOffsetB, P::kOffsetC}) SetParameter(id, 0);
  for (uint32_t id : {P::kGainA, P::kGainB, P::kGainC}) SetParameter(id, 1);
  for (uint32_t id = P::LedWord(0, 1); id <= P::LedWord(1, 6); ++id) SetParameter(id, 0);
  SetParameter(P::kOptionPair1, 0);
  SetParameter(P::kOptionPair2, 0);
  SetParameter(P::kGainA, uint32_t(ProfileValue("FrontFBRedDefaultGain", 1)));
  SetParameter(P::kGainB, uint32_t(ProfileValue("BackFBBlueGrayEvenDefaultGain", 1)));
  SetParameter(P::kGainC, uint32_t(ProfileValue("FBGreenGrayOddDefaultGain", 1)));

  RunOffsetAdjustment();
  MeasureBlackLevels(s.offsets[0][0], s.offsets[0][1]);
  ReportProgress(LocalizedText("LED Adjustment..."));
  uint32_t saturation[2] = {0, 0};
  MeasureSaturationLevels(&saturation[0], &saturation[1]);
  WriteLog("Resolution = %d\r\n", int(s.xResolution));
  WriteLog("SaturateLevel : Front = %d, Back = %d\n", int(saturation[0]), int(saturation[1]));

  const bool colour = composition == 5;
  const int rateFront = colour ? ProfileValue("SensorSaturateRateColorFront", 100)
                               : ProfileValue("SensorSaturateRateGrayFront", 80);
  const int rateBack = colour ? ProfileValue("SensorSaturateRateColorBack", 100)
                              : ProfileValue("SensorSaturateRateGrayBack", 80);
  CLedTargetTable table;
  table.Fill(uint32_t(adjust::LedTarget(rateFront, int(saturation[0]), colour)),
             uint32_t(adjust::LedTarget(rateBack, int(saturation[1]), colour)), !colour);
  // Restores the values read at the start, so the rows run with them whatever the measurements did
  // to the record.
  s.composition = composition;
  s.samplesPerPixel = spp;

  for (int row = CLedTargetTable::kRows - 1; row >= 0; --row) {
    // Switches off the pair of the previous row, so that each reading comes from one LED on each
    // side.
    ClearLedSettings();
    AdjustLedPair(table.GetTargetFront(row), table.GetTargetBack(row), table.GetFrontParameter(row),
                  table.GetBackParameter(row));
    // The working words end up holding row 0 alone; the complete set is in savedLed, from which
    // RunGainAdjustment takes it.
    MergeLedResults(s.savedLed[0], s.savedLed[1], s.led[0], s.led[1]);
  }
}
