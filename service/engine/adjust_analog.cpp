// The analog processor's adjustment: offsets bring each channel's black level into a window,
// gains bring its white level to a target.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "adjust_math.h"
#include "scanner.h"
#include "service_text.h"

namespace {

// The parameter ids of channels A, B, C in triple 0.
const uint32_t kOffsetIds[3] = {setting_param::kOffsetA, setting_param::kOffsetB, setting_param::kOffsetC};
// Indexed by channel in the same order as kOffsetIds, so one loop counter serves parameters,
// levels and results alike.
const uint32_t kGainIds[3] = {setting_param::kGainA, setting_param::kGainB, setting_param::kGainC};

}  // namespace

// Which pixels a channel gets depends on the layout. Format 16 puts the front side in A and the
// back side in B; three samples per pixel put red in A, blue in B and green in C; otherwise even
// pixels go to B and odd ones to C, and A stays unused. Callers must check present[] first, since
// a channel not marked there is not filled.
void CScanner::SplitChannels(const CLineProfile& line, CLineProfile channel[3], bool present[3]) const {
  const SettingRecord& s = m_setting;
  present[0] = present[1] = present[2] = false;
  if (s.dataFormat == 16) {
    SplitSides(line, channel[0], channel[1]);
    present[0] = present[1] = true;
  } else if (s.samplesPerPixel == 3) {
    line.SplitRgb(channel[0], channel[2], channel[1]);
    present[0] = present[1] = present[2] = true;
  } else {
    line.SplitEvenOdd(channel[1], channel[2]);
    present[1] = present[2] = true;
  }
}

// 3685 is about 90 percent of the twelve-bit maximum 4095; 4000 leaves a margin of 95 counts.
uint32_t CScanner::GetGainTargetLevel() const { return m_setting.dataFormat == 16 ? 3685 : 4000; }

// Sets all three offsets to the trial value v, captures one line and takes the darkest pixel of
// each channel as its black level. OffsetFor then derives the final offset from that level, the
// window, v and the channel's gain in triple 0, so offsets found under one gain do not hold for
// another.
void CScanner::AdjustOffsets(int v) {
  SettingRecord& s = m_setting;
  WriteLog("OffsetAdjsutment\n");
  const int high = ProfileValue("Offset ADJ Max Data", 200);
  const int low = ProfileValue("Offset ADJ Min Data", 10);
  // In format 16, B counts only when both sides share the line. SetUpLineCapture sets that flag,
  // so it must have run before.
  const bool active[3] = {s.dataFormat == 16 || (s.dataFormat == 32 && s.samplesPerPixel == 3),
                          (s.dataFormat == 16 && s.bothSidesInLine) || s.dataFormat == 32, s.dataFormat != 16};
  for (uint32_t id : kOffsetIds) SetParameter(id, uint32_t(v));
  CLineProfile line, channel[3];
  CaptureLineProfile(line, 1);
  bool present[3];
  SplitChannels(line, channel, present);
  // A channel that is not present keeps its earlier level; the active flags keep such a level out
  // of the checks and the calculation below.
  for (int c = 0; c < 3; ++c)
    if (present[c]) m_blackLevel[c] = channel[c].GetMin();
  WriteLog("Offset Front or FB Red: %d (Min = %d)\n", v, int(m_blackLevel[0]));
  WriteLog("Offset Back or FB Blue Gray Even: %d (Min = %d)\n", v, int(m_blackLevel[1]));
  WriteLog("Offset FB Green Gray Odd: %d (Min = %d)\n", v, int(m_blackLevel[2]));
  if ((active[0] && m_blackLevel[0] < uint32_t(low)) || (active[2] && m_blackLevel[2] < uint32_t(low)))
    Fail("Adjustment failed.");
  int offset[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    if (!active[c]) continue;
    offset[c] = adjust::OffsetFor(int(m_blackLevel[c]), low, high, v, s.gains[0][c]);
    if (offset[c] < 0) Fail("Adjustment failed.");
  }
  // Reached only when no active channel failed. Inactive channels get 0 here in place of the trial
  // value.
  for (int c = 0; c < 3; ++c) SetParameter(kOffsetIds[c], uint32_t(offset[c]));
}

void CScanner::RunOffsetAdjustment() {
  SetUpLineCapture(255);
  ReportProgress(LocalizedText("Offset Adjustment ..."));
  AdjustOffsets(ProfileValue("VBOffsetMin", 10));
  // Triple 1 keeps the result; RunGainAdjustment copies it back into triple 0 before it measures.
  std::memcpy(m_setting.offsets[1], m_setting.offsets[0], 3);
}

// The first pass measures every active channel at the lowest gain and estimates a gain from its
// brightest pixel. The second measures with the estimates, marks the channels as done and refines
// each gain once more. The refined gains are checked against lo and hi after the loop and only
// then stored.
void CScanner::AdjustGains(int lo, int hi) {
  SettingRecord& s = m_setting;
  const bool colour32 = s.dataFormat == 32 && s.samplesPerPixel == 3;
  const bool active[3] = {s.dataFormat == 16 || colour32, true, s.dataFormat != 16};
  int gain[3] = {lo, lo, lo};
  // An inactive channel counts as done from the start, so it cannot hold up the loop; its gain
  // stays at lo.
  bool done[3] = {!active[0], !active[1], !active[2]};
  const int target = int(GetGainTargetLevel());
  bool first = true;
  WriteLog("GainAdjsutment\n");
  // Twelve-bit levels end the iteration in its second pass; only a lowest gain above the highest
  // would keep it going.
  const int kMaxPasses = 32;
  int pass = 0;
  for (;; ++pass) {
    if (pass == kMaxPasses) Fail("Adjustment failed.");
    for (int c = 0; c < 3; ++c) SetParameter(kGainIds[c], uint32_t(gain[c]));
    CLineProfile line, channel[3];
    // Only the gains change between passes, so the scan mode pages and windows are sent for the
    // first pass alone.
    CaptureLineProfile(line, first ? 1 : 0);
    bool present[3];
    SplitChannels(line, channel, present);
    bool over = false;
    for (int c = 0; c < 3; ++c) {
      const uint32_t level = present[c] ? channel[c].GetMax() : 0;
      if (active[c] && level > 4095) over = true;
      if (done[c]) continue;
      if (!first) {
        gain[c] = std::max(gain[c], lo);
        if (lo <= gain[c] && gain[c] <= hi) done[c] = true;
      }
      // This also runs for a channel marked done just above, which is why the final gain can still
      // leave the limits.
      if (level <= 4095) gain[c] = adjust::NextGain(gain[c], int(level), target, hi);
    }
    if (!over) first = false;
    if (done[0] && done[1] && done[2]) break;
  }
  // The last pass recomputes a gain it found within its limits: a channel so bright that even
  // the lowest gain takes it past the target ends below the lowest gain. That result is a
  // failure, and it is not stored.
  for (int c = 0; c < 3; ++c) {
    if (!active[c] || (lo <= gain[c] && gain[c] <= hi)) continue;
    WriteLog("Gain Adjustment NG : channel %c gain %d, limits %d - %d\n", "ABC"[c], gain[c], lo, hi);
    char text[160];
    std::snprintf(text, sizeof text, LocalizedText("Adjustment failed: gain %d is outside its limits %d - %d.").c_str(),
                  gain[c], lo, hi);
    throw new CCmdError(std::string(text));
  }
  // All channels have passed the check by now, so a failure in C does not leave new final gains in
  // A and B.
  for (int c = 0; c < 3; ++c)
    if (active[c]) SetParameter(kGainIds[c], uint32_t(gain[c]));
  WriteLog("Gain Adjustment Front(%d), Back(%d)\n", int(s.gains[0][0]), int(s.gains[0][1]));
}

// Needs the saved LED levels that AdjustLed collects and the offsets that RunOffsetAdjustment left
// in triple 1. With a sample count other than 1 or 3 no gain is adjusted.
void CScanner::RunGainAdjustment() {
  SettingRecord& s = m_setting;
  SetUpLineCapture(kSideLineCapture);
  std::memcpy(s.led, s.savedLed, sizeof s.led);
  std::memcpy(s.offsets[0], s.offsets[1], 3);
  if (s.samplesPerPixel == 3) {
    ReportProgress(LocalizedText("Gain Adjustment..."));
    SelectLightMode(0);
    AdjustGains(ProfileValue("RedGainMin", 35), m_profile.gainMax.Get());
    std::memcpy(s.gains[1], s.gains[0], 3);
  } else if (s.samplesPerPixel == 1) {
    ReportProgress(LocalizedText("Gain Adjustment..."));
    SelectLightMode(7);
    AdjustGains(ProfileValue("GrayGainMin", 35), m_profile.gainMax.Get());
    std::memcpy(s.gains[1], s.gains[0], 3);
  }
}

// The offset step runs twice because its result depends on the gains: once to give the gain step a
// black level to work from, and again with the gains that step found.
void CScanner::AdjustGainOffset() {
  SettingRecord& s = m_setting;
  namespace P = setting_param;
  for (uint32_t id : {P::kEveryGain, P::kEveryOffset, P::kOffsetA, P::kGainA, P::kOffsetB, P::kGainB, P::kOffsetC})
    SetParameter(id, 0);
  ClearLedSettings();
  RunOffsetAdjustment();
  RunGainAdjustment();
  RunOffsetAdjustment();
  // Puts the gains that RunGainAdjustment kept in triple 1 back into the working triple 0.
  std::memcpy(s.gains[0], s.gains[1], 3);
  WriteLog("Gain Gray  Front (%d)\n", int(s.gains[2][0]));
  WriteLog("Gain Gray  Back  (%d)\n", int(s.gains[2][1]));
  WriteLog("Gain Red   Front (%d)\n", int(s.gains[3][0]));
  WriteLog("Gain Green Front (%d)\n", int(s.gains[4][0]));
  WriteLog("Gain Blue  Front (%d)\n", int(s.gains[5][0]));
  WriteLog("Gain Red Emphasis Front (%d)\n", int(s.gains[6][0]));
  WriteLog("Gain Emboss Front(%d)\n", int(s.gains[7][0]));
}
