// The shading ("bit") adjustment: a black and a white line, checked against level windows, and
// the per-pixel gains that bring white minus black to one target.
#include <cstring>

#include "line_routines.h"
#include "scanner.h"
#include "service_text.h"

// Both limits are allowed values: with 1 and 8190, a sample of 0 or 8191 fails. The maximum is
// tested first, so a line that breaks both limits is logged only as too bright.
int CheckLevelRange(const CLineProfile& p, uint32_t lo, uint32_t hi, size_t start, long long count) {
  WriteLog("Check Range Min = %d, Max = %d, Start = %d, Length = %d\n", int(lo), int(hi), int(start), int(count));
  const uint32_t highest = p.GetMaxInRange(start, count);
  if (highest > hi) {
    WriteLog("Check Range - Max Error = %d\n", int(highest));
    return 0;
  }
  const uint32_t lowest = p.GetMinInRange(start, count);
  if (lowest < lo) {
    WriteLog("Check Range - Min Error = %d\n", int(lowest));
    return 0;
  }
  return 1;
}

// Captures black into profile 8 and white into 9, keeps untouched copies in 11 and 10 for the data
// file, and turns 9 into white minus black. Profiles 12 to 14 receive the parts of that difference
// for the level check, and the gains are computed from 9 as a whole.
void CScanner::AdjustShading() {
  SettingRecord& s = m_setting;
  UpdateScanModePage32(0);
  SetUpLineCapture(s.sideCode);
  std::memset(s.optionBytes, 0, sizeof s.optionBytes);

  const int blackCheck = ProfileValue("BlackDataLevelCheck", 1);
  const uint32_t blackMin = uint32_t(ProfileValue("BlackDataLevelCheckMin", 1));
  const uint32_t blackMax = uint32_t(ProfileValue("BlackDataLevelCheckMax", 8190));
  const int whiteCheck = ProfileValue("WhiteDataLevelCheck", 1);
  const uint32_t whiteMin = uint32_t(ProfileValue("WhiteDataLevelCheckMin", 100));
  const uint32_t whiteMax = uint32_t(ProfileValue("WhiteDataLevelCheckMax", 8190));
  const size_t ignoreFront = size_t(uint32_t(ProfileValue("IgnorePixelsFront", 0)));
  const size_t ignoreBack = size_t(uint32_t(ProfileValue("IgnorePixelsBack", 0)));
  const uint32_t whiteTarget = uint32_t(ProfileValue("WhiteTargetVal", 4094));

  CLineProfile* p = m_lineProfiles;
  // Black: the LEDs off.
  s.sideCode = kSideBlackCapture;
  // The LEDs are cleared after the capture setup and before the capture, so that the line holds
  // only the dark level. The gains are the adjusted ones, the same as for white.
  ClearLedSettings();
  std::memcpy(s.gains[0], s.gains[1], 3);
  CaptureLineProfile(p[8], 1);
  // WriteAdjustSection reads this copy later, while profile 8 serves as the subtrahend below.
  p[11].Copy(p[8]);
  if (blackCheck) {
    auto check = [&](const CLineProfile& part, size_t start, const char* text) {
      if (!CheckLevelRange(part, blackMin, blackMax, start, -1)) Fail(text);
    };
    CLineProfile a, b, c;
    // Data format 16 carries both sides in one line, so each side is checked with its own number
    // of ignored pixels. The other layouts are split by colour or by even and odd pixels and use
    // the front number throughout.
    if (s.dataFormat == 16) {
      SplitSides(p[8], a, b);
      check(a, ignoreFront, "Black Level Error - Front");
      check(b, ignoreBack, "Black Level Error - Back");
    } else if (s.samplesPerPixel == 3) {
      p[8].SplitRgb(a, b, c);
      check(a, ignoreFront, "Black Level Error - Red");
      check(b, ignoreFront, "Black Level Error - Green");
      check(c, ignoreFront, "Black Level Error - Blue");
    } else {
      p[8].SplitEvenOdd(a, b);
      check(a, ignoreFront, "Black Level Error - Even");
      check(b, ignoreFront, "Black Level Error - Odd");
    }
  }

  // White: the adjusted LEDs lit.
  std::memcpy(s.gains[0], s.gains[1], 3);
  std::memcpy(s.offsets[0], s.offsets[1], 3);
  s.sideCode = kSideWhiteCapture;
  // Brings back the adjusted LED levels that were cleared for the black capture.
  std::memcpy(s.led, s.savedLed, sizeof s.led);
  CaptureLineProfile(p[9], 1);
  // The copy has to come before the subtraction, otherwise the data file would receive the
  // difference in place of the white line.
  p[10].Copy(p[9]);
  p[9].Subtract(p[8]);
  if (s.samplesPerPixel == 3) {
    // Format 32 and the line format arrange the colours differently, so each has its own split
    // into the same three profiles.
    if (s.dataFormat == 32) p[9].SplitRgb(p[12], p[13], p[14]);
    else p[9].SplitThirds(p[12], p[13], p[14]);
  } else if (s.dataFormat == 32) {
    p[9].SplitEvenOdd(p[12], p[13]);
  } else {
    p[12].Copy(p[9]);
  }
  if (whiteCheck) {
    // Three samples check profiles 14, 13 and 12 in that order, and one sample checks only 12. The
    // window applies to white minus black and not to the captured white.
    for (int i = int(s.samplesPerPixel) - 1; i >= 0; --i) {
      const CLineProfile& part = p[i == 2 ? 14 : i == 1 ? 13 : 12];
      if (s.dataFormat == 16) {
        CLineProfile front, back;
        // In this format each colour part holds the front pixels in its first half and the back
        // pixels in its second.
        part.SplitHalves(front, back);
        if (!CheckLevelRange(front, whiteMin, whiteMax, ignoreFront, -1)) Fail("White Level Error - Front");
        if (!CheckLevelRange(back, whiteMin, whiteMax, ignoreBack, -1)) Fail("White Level Error - Back");
      } else if (!CheckLevelRange(part, whiteMin, whiteMax, ignoreFront, -1)) {
        Fail("White Level Error - Front");
      }
    }
  }
  // With the default target of 4094, a pixel whose white minus black is 2047 needs a gain of 2.
  ComputeShadingGains(p[9].GetData(), p[9].GetSize(), whiteTarget);
  SetParameter(setting_param::kOptionPair1, 0);
  SetParameter(setting_param::kOptionPair2, 0);
}
