// The KT-40/KT-70 model's calibration sequence: the calibration windows, the adjustment page
// sent to the device, and the light, offset and gain steps.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "device_commands.h"
#include "qel_reg_util.h"
#include "qel_temp_file.h"
#include "qel_trace.h"
#include "qel_vs_osprin.h"

namespace vsl {

namespace {

// A value whose default is another value, itself read with its own default: `names` from the
// most general to the most particular.
DWORD Chain(CQelVSOsprin& model, std::initializer_list<std::string> names, DWORD defaultValue) {
  // With "OffsetAdjTarget" set to 20 and "OffsetAdjTarget.Feeder" not set, the result is 20;
  // setting the latter to 12 gives 12. Reversing the names would let the general value win.
  DWORD v = defaultValue;
  for (const std::string& n : names) v = model.GeneralValue(n.c_str(), v);
  return v;
}

void DumpRaster(const char* label, CQelImageRaster& raster) {
  if (QelTraceEnabled() && raster.GetPtr()) GetTraceLog()->DumpData(label, raster.GetPtr(), raster.GetSize());
}

void WriteSamples(const std::string& path, CQelImageRaster& raster) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  const uint16_t* s = reinterpret_cast<const uint16_t*>(raster.GetPtr());
  // A raster without data leaves an empty file, since the pointer is tested before each sample.
  for (size_t i = 0; s && i < raster.GetSize() / 2; ++i) std::fprintf(f, "%d\r\n", s[i]);
  std::fclose(f);
}

// The per-process counters of the anapro trace files.
int g_offsetTraceCount = 0;
int g_gainTraceCount = 0;

}  // namespace

std::string CQelVSOsprin::SwitchTitle() const { return m_switchTitle.empty() ? LayerModuleTitle() : m_switchTitle; }

// The calibration's switches are read through here, so a non-empty m_switchTitle redirects them to
// another title.
DWORD CQelVSOsprin::GeneralValue(const char* name, DWORD defaultValue) {
  return CQelRegUtil(SwitchTitle().c_str()).Read(kGeneralKey, name, defaultValue);
}

// ---- The sequence ----

int CQelVSOsprin::AdjustImageSensor() {
  // The shading lines are emptied so that those of an earlier calibration do not remain for this
  // scan. The result is success, not an error.
  if (GeneralValue("CancelAdjustImageSensor", 0) != 0) {
    for (int s = 0; s < 2; ++s) {
      m_shadingBlack[s].SetSize(0);
      m_shadingWhite[s].SetSize(0);
    }
    return 0;
  }
  CQelAdjustData page;
  // The cache is tried before the stored block because it needs no device access. On a hit the
  // shading lines already held are left as they are; LoadStoredAdjustData fills them itself.
  // Either way only the page is sent, and the windows are not changed.
  const bool cached = m_cache && m_cache->Match(m_setting, Sides(), IsFlatbed(), page);
  if (cached || LoadStoredAdjustData(page)) return SendAdjustData(page);
  int r = SetAdjustWindows();
  if (r != 0) return r;
  if (GeneralValue("ManualAdjustAnaproSwitchOn", 0) != 0) {
    if ((r = SetManualAdjustData(page)) != 0) return r;
  } else {
    page.Dump();
    // The offset is computed with the gain in force, so it is measured again once light and gain
    // have changed. Each step works on the page left by the one before, and the first nonzero
    // result ends the sequence.
    if ((r = AdjustAnaproOffset(page)) != 0 || (r = AdjustLight(page)) != 0 || (r = AdjustAnaproGain(page)) != 0 ||
        (r = AdjustAnaproOffset(page)) != 0)
      return r;
    page.Dump();
  }
  // The page goes out first so that the shading lines are measured with the final light, offset
  // and gain. The cache comes last: a calibration that failed on the way is not stored and cannot
  // be matched later.
  if ((r = SendAdjustData(page)) != 0 || (r = AdjustShadingBlack()) != 0 || (r = AdjustShadingWhite()) != 0 ||
      (r = RestoreScanWindows()) != 0 || (r = StoreCalibrationCache(page)) != 0)
    return r;
  return 0;
}

namespace {

int SendWindow(CQelVS& layer, CQelWindowData& window) {
  const uint32_t n = static_cast<uint32_t>(window.GetSize());
  const Cdb10 cdb = devcmd::SetWindow(n);
  return layer.PassWrite(cdb.data(), window.GetPtr(), n);
}

}  // namespace

// The calibration windows are the device's windows at 12 bits, "AdjustScanLine" lines long.
// The length is taken at the Y resolution, so that a colour window (100 dpi in Y) scans as many
// lines as the calibration raster holds.
int CQelVSOsprin::SetAdjustWindows() {
  // The count is read once and applies to both sides.
  const uint32_t lines = GeneralValue("AdjustScanLine", 8);
  uint32_t yResolution = 0;
  for (unsigned side = 0; side < Sides(); ++side) {
    CQelWindowData& sent = m_setting.Window(1, side);
    if (!sent.SetComposition(12)) return QEL_INVALID;
    // The shortened length goes into a copy, so the setting's own window keeps the length of the
    // real scan. The 12-bit composition is set on the setting itself and stays until
    // RestoreScanWindows.
    CQelWindowData copy(*m_edition);
    if (!copy.CopyFrom(sent)) return QEL_INVALID;
    if (side == 0) yResolution = copy.GetValue(WindowData::YResolution);
    // With a unit of 1200 and 8 lines, 300 dpi gives a length of 32 and 100 dpi gives 96. The
    // front's resolution serves both sides. A zero resolution, or a length that rounds down to 0,
    // ends in QEL_INVALID.
    const uint64_t length = yResolution ? uint64_t(m_setting.GetMeasurementUnit()) * lines / yResolution : 0;
    if (length == 0 || length > 0xFFFFFFFFu || !copy.SetValue(WindowData::Length, static_cast<uint32_t>(length)))
      return QEL_INVALID;
    const int r = SendWindow(*this, copy);
    if (r != 0) return r;
  }
  return 0;
}

// Sending the setting's own windows brings back the full length along with the 8-bit composition,
// since SetAdjustWindows shortened only copies.
int CQelVSOsprin::RestoreScanWindows() {
  for (unsigned side = 0; side < Sides(); ++side) {
    CQelWindowData& sent = m_setting.Window(1, side);
    if (!sent.SetComposition(8)) return QEL_INVALID;
    const int r = SendWindow(*this, sent);
    if (r != 0) return r;
  }
  return 0;
}

int CQelVSOsprin::WriteAdjustPage(CQelAdjustData& page) {
  CQelSetAdjustDataCDB cdb;
  // The command is built without being told the page's length, so a page of another size is
  // refused before anything is sent.
  if (page.GetSize() != CQelAdjustData::kPageSize) return QEL_INVALID;
  return PassWrite(cdb.Data(), page.GetPtr(), static_cast<uint32_t>(page.GetSize()));
}

// With the switch off nothing is sent and the sequence goes on as if it had been. The light steps
// are not covered by this switch, because they call WriteAdjustPage directly.
int CQelVSOsprin::SendAdjustData(CQelAdjustData& page) {
  if (GeneralValue("EnableAnaproAdjustment", 1) == 0) return 0;
  return WriteAdjustPage(page);
}

int CQelVSOsprin::SetManualAdjustData(CQelAdjustData& page) {
  // One power serves all LED fields of both heads: 2 to 7 for the front and 10 to 15 for the back.
  const DWORD led = IsColourWindow() ? GeneralValue("FeederColorLight", 4000) : GeneralValue("FeederGrayLight", 1000);
  const bool flatbed = IsFlatbed();
  const DWORD offset = flatbed ? GeneralValue("FlatbedOffset", 109) : GeneralValue("FeederOffset", 0);
  const DWORD gain = flatbed ? GeneralValue("FlatbedGain", 100) : GeneralValue("FeederGain", 0);
  // A value that does not fit its field leaves the field as it was.
  page.SetFieldRange(2, 7, led);
  page.SetFieldRange(10, 15, led);
  page.SetValue(AdjustField::FeederFrontOffset, offset);
  page.SetValue(AdjustField::FeederFrontGain, gain);
  return 0;
}

// A cache that cannot be allocated is no error; the next scan simply finds no match in it.
int CQelVSOsprin::StoreCalibrationCache(CQelAdjustData& page) {
  if (!m_cache) m_cache.reset(new (std::nothrow) CalibrationCache);
  if (m_cache) m_cache->Store(m_setting, Sides(), IsFlatbed(), page);
  return 0;
}

// ---- Light, offset and gain ----

int CQelVSOsprin::MeasureLightLevel(CQelAdjustData& page, int32_t lamp, uint32_t flags) {
  CQelAdjustData::SaveGuard keep(page);
  // Bit 0 selects the lit measurement, which scans with 0xFE and keeps the brightest level;
  // without it the scan uses 0xFF and keeps the darkest. Bit 0x8000 measures with the LED powers
  // already in the page instead of setting all of them to the given lamp value.
  const bool light = flags & 1;
  if (flags & 0x8000) {
    // The LED fields may differ from one another here, so no single power can be recorded with the
    // levels; -1 stands in its place.
    lamp = -1;
  } else {
    page.SetFieldRange(2, 7, static_cast<uint32_t>(lamp));
    page.SetFieldRange(10, 15, static_cast<uint32_t>(lamp));
  }
  int r = WriteAdjustPage(page);
  if (r != 0) return r;
  CQelImageRaster front, back;
  if ((r = ScanAdjustImagePair(front, back, light ? 0xFE : 0xFF)) != 0) return r;
  int32_t planes[3];
  // One call yields both the overall level and the three plane levels, which go into separate
  // pairs. The same array is used again for the back, so the front's pairs must be stored first.
  const int32_t f = light ? MaxOfPlanes(front, planes) : MinOfPlanes(front, planes);
  page.SetPair(AdjustPair::CurrentFront, lamp, f);
  for (int c = 0; c < 3; ++c) page.SetPair(AdjustPair::CurrentRedFront + c, lamp, planes[c]);
  if (Sides() == 2) {
    const int32_t b = light ? MaxOfPlanes(back, planes) : MinOfPlanes(back, planes);
    page.SetPair(AdjustPair::CurrentBack, lamp, b);
    for (int c = 0; c < 3; ++c) page.SetPair(AdjustPair::CurrentRedBack + c, lamp, planes[c]);
    QelTrace("Front Level = %d(Lamp = %d), Back Level = %d(Lamp = %d)", f, lamp, b, lamp);
  } else {
    QelTrace("Front Level = %d(Lamp = %d)", f, lamp);
  }
  page.Dump();
  return 0;
}

int CQelVSOsprin::AdjustLight(CQelAdjustData& page) {
  QelTrace("CQelVSOsprin::AdjustLight");
  // The flatbed has no light step: the page goes on unchanged to the gain step.
  if (IsFlatbed()) return 0;
  int r = MeasureLightLevel(page, 0, 0);
  if (r != 0) return r;
  // Each measurement overwrites the current pairs, so the dark result is copied out before the lit
  // one is made, and likewise the lit result before the reference measurement.
  page.SetPair(AdjustPair::DarkFront, page.Pair(AdjustPair::CurrentFront).power, page.Pair(AdjustPair::CurrentFront).level);
  page.SetPair(AdjustPair::DarkBack, page.Pair(AdjustPair::CurrentBack).power, page.Pair(AdjustPair::CurrentBack).level);
  page.Dump();
  if ((r = MeasureLightLevel(page, 8191, 1)) != 0) return r;
  page.SetPair(AdjustPair::SaturateFront, page.Pair(AdjustPair::CurrentFront).power,
               page.Pair(AdjustPair::CurrentFront).level);
  page.SetPair(AdjustPair::SaturateBack, page.Pair(AdjustPair::CurrentBack).power, page.Pair(AdjustPair::CurrentBack).level);
  page.Dump();

  const int32_t rate = static_cast<int32_t>(GeneralValue("LightTargetRate", 50));
  const QelLevelPair df = page.Pair(AdjustPair::DarkFront), db = page.Pair(AdjustPair::DarkBack);
  const QelLevelPair sf = page.Pair(AdjustPair::SaturateFront), sb = page.Pair(AdjustPair::SaturateBack);
  // The target lies the given percentage of the way from dark to saturated: levels of 100 and 3100
  // at a rate of 50 give 100 + 3000 * 50 / 100 = 1600. The power is 0 because only the level is
  // wanted.
  page.SetPair(AdjustPair::TargetFront, 0, df.level + (sf.level - df.level) * rate / 100);
  page.SetPair(AdjustPair::TargetBack, 0, db.level + rate * (sb.level - db.level) / 100);

  const DWORD reference = GeneralValue("FeederReferencePower", 800);
  if (IsColourWindow()) {
    static const char* const kColours[3] = {"Red", "Green", "Blue"};
    for (int c = 0; c < 3; ++c) {
      // The ".Op" value of a colour falls back to the colour's own value, then to
      // "FeederReferencePower.Color", then to "FeederReferencePower" and at last to 800. Both
      // heads start from the same powers.
      const std::string colour = std::string("FeederReferencePower.Color.") + kColours[c];
      const DWORD led = Chain(*this, {"FeederReferencePower.Color", colour}, reference);
      const DWORD opposite = Chain(*this, {colour + ".Op"}, led);
      page.SetValue(AdjustField::FeederFrontLedRed + c, led);
      page.SetValue(AdjustField::FeederBackLedRed + c, led);
      page.SetValue(AdjustField::FeederFrontOppositeRed + c, opposite);
      page.SetValue(AdjustField::FeederBackOppositeRed + c, opposite);
    }
  } else {
    const DWORD led = Chain(*this, {"FeederReferencePower.Gray"}, reference);
    const DWORD opposite = Chain(*this, {"FeederReferencePower.Gray.Op"}, led);
    page.SetFieldRange(2, 4, led);
    page.SetFieldRange(10, 12, led);
    page.SetFieldRange(5, 7, opposite);
    page.SetFieldRange(13, 15, opposite);
  }
  // Measures with the reference powers just written: 0x8000 keeps them and bit 0 selects the lit
  // scan.
  if ((r = MeasureLightLevel(page, -1, 0x8001)) != 0) return r;
  page.SetReferencePairs();
  page.Dump();

  // New powers in this order; the first that does not fit ends the updates. The back fields are
  // computed with the front's dark pair and target level as well.
  struct Led {
    unsigned field, pair;
  };
  // Each entry names an LED field and the pair it is computed from. In colour the two fields of
  // one colour share a pair, such as 2 and 5 with pair 15. In grey all six fields of a head use
  // one pair, 14 for the front and 18 for the back.
  static const Led kColour[] = {{2, 15},  {5, 15},  {3, 16},  {6, 16},  {4, 17},  {7, 17},
                                {10, 19}, {13, 19}, {11, 20}, {14, 20}, {12, 21}, {15, 21}};
  static const Led kGray[] = {{2, 14},  {3, 14},  {4, 14},  {5, 14},  {6, 14},  {7, 14},
                              {10, 18}, {11, 18}, {12, 18}, {13, 18}, {14, 18}, {15, 18}};
  const bool colour = IsColourWindow();
  // Both tables must have the same number of entries, now 12. With different sizes the conditional
  // would yield a pointer, over which a range loop does not compile.
  for (const Led& l : colour ? kColour : kGray)
    if (!page.SetLedFromPair(l.field, l.pair, true)) break;
  page.Dump();
  return WriteAdjustPage(page);
}

namespace {

// The averaged calibration lines of the two heads (the back's only for two sides).
struct AnaproScan {
  CQelImageRaster front, back;
};

}  // namespace

int CQelVSOsprin::AdjustAnaproOffset(CQelAdjustData& page) {
  // With the switch off the page keeps its offsets, and the sequence continues.
  if (GeneralValue("EnableAnaproAdjustment", 1) == 0) return 0;
  QelTrace("CQelVSOsprin::AdjustAnaproOffset");
  // The scan has to show the effect of the offset and gain now in the page, because the new offset
  // is computed from those values and the darkest sample found.
  int r = WriteAdjustPage(page);
  if (r != 0) return r;
  AnaproScan scan;
  if ((r = ScanAdjustImagePair(scan.front, scan.back, 0xFF)) != 0) return r;
  const bool flatbed = IsFlatbed();
  const DWORD target = Chain(*this, {"OffsetAdjTarget", "OffsetAdjTarget.Feeder"}, 10);
  if (Sides() == 2) {
    DumpRaster("Anapro Offset front", scan.front);
    DumpRaster("Anapro Offset back", scan.back);
    const int32_t f = MinOfRaster(scan.front);
    QelTrace("Front Min = %d", f);
    // Fields 0 and 1 are the front's offset and gain, 8 and 9 the back's. Each head is corrected
    // from its own minimum, but both aim at the same target.
    page.SetValue(AdjustField::FeederFrontOffset,
                  ComputeFeederOffset(f, page.GetValue(1), page.GetValue(0), static_cast<int32_t>(target)));
    const int32_t b = MinOfRaster(scan.back);
    QelTrace("Back Min = %d", b);
    page.SetValue(AdjustField::FeederBackOffset,
                  ComputeFeederOffset(b, page.GetValue(9), page.GetValue(8), static_cast<int32_t>(target)));
  } else {
    DumpRaster("Anapro Offset", scan.front);
    // The offset step runs twice in a calibration; the counter gives each run its own file.
    if (GeneralValue("TraceAnaproData", 0) != 0)
      WriteSamples(QelTempPath(("TraceAnaproOffsetData" + std::to_string(g_offsetTraceCount++) + ".log").c_str()),
                   scan.front);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(scan.front.GetPtr());
    const int64_t width = scan.front.Info().lWidth;
    if (flatbed && IsColourWindow()) {
      int32_t mins[3];
      const DWORD colourTarget = Chain(*this, {"OffsetAdjTarget", "OffsetAdjTarget.Flatbed", "OffsetAdjTarget.Flatbed.Color"}, 10);
      static const char* const kNames[3] = {"Red", "Green", "Blue"};
      // When no minima can be found, the offsets stay as they were. Otherwise each colour's offset
      // in fields 16 to 18 is computed with its gain in 21 to 23.
      if (ChannelExtremes(s, 3 * width, false, mins))
        for (int c = 0; c < 3; ++c) {
          // The colour's own target falls back to the common colour target read above.
          const DWORD t = GeneralValue((std::string("OffsetAdjTarget.Flatbed.Color.") + kNames[c]).c_str(), colourTarget);
          page.SetValue(16 + c, ComputeFlatbedOffset(mins[c], page.GetValue(21 + c), page.GetValue(16 + c),
                                                     static_cast<int32_t>(t)));
        }
    } else if (flatbed) {
      int32_t odd = 0, even = 0;
      const DWORD grey = Chain(*this, {"OffsetAdjTarget", "OffsetAdjTarget.Flatbed", "OffsetAdjTarget.Flatbed.Gray"}, 10);
      if (OddEvenExtremes(s, width, false, odd, even)) {
        const int32_t v = ComputeFlatbedOffset(odd, page.GetValue(24), page.GetValue(19),
                                               static_cast<int32_t>(GeneralValue("OffsetAdjTarget.Flatbed.Gray.Odd", grey)));
        const int32_t w = ComputeFlatbedOffset(even, page.GetValue(25), page.GetValue(20),
                                               static_cast<int32_t>(GeneralValue("OffsetAdjTarget.Flatbed.Gray.Even", grey)));
        // Odd and even samples are worked out separately, yet both fields get the smaller result:
        // 105 and 109 put 105 into fields 19 and 20.
        page.SetFieldRange(19, 20, static_cast<uint32_t>(v < w ? v : w));
      }
    } else {
      page.SetValue(AdjustField::FeederFrontOffset, ComputeFeederOffset(MinOfRaster(scan.front), page.GetValue(1),
                                                                         page.GetValue(0), static_cast<int32_t>(target)));
    }
  }
  page.Dump();
  return 0;
}

int CQelVSOsprin::AdjustAnaproGain(CQelAdjustData& page) {
  if (GeneralValue("EnableAnaproAdjustment", 1) == 0) return 0;
  QelTrace("CQelVSOsprin::AdjustAnaproGain");
  // As in the offset step, the page goes out before the scan, so that the maxima belong to the
  // gains from which the new ones are computed.
  int r = WriteAdjustPage(page);
  if (r != 0) return r;
  AnaproScan scan;
  // This is the lit scan, which is why the maxima are used here and the minima in the offset step.
  if ((r = ScanAdjustImagePair(scan.front, scan.back, 0xFE)) != 0) return r;
  const bool colour = IsColourWindow();
  // The names run from the common target to the feeder's and then to its colour or grey one. With
  // none of them set the target is 3685.
  const DWORD target = Chain(*this, {"GainAdjTarget", "GainAdjTarget.Feeder",
                                     colour ? "GainAdjTarget.Feeder.Color" : "GainAdjTarget.Feeder.Gray"},
                             3685);
  if (Sides() == 2) {
    DumpRaster("Anapro Gain front", scan.front);
    DumpRaster("Anapro Gain back", scan.back);
    // The new gain replaces the one it was computed from, so running the step again without a new
    // scan would apply the correction twice.
    page.SetValue(AdjustField::FeederFrontGain,
                  ComputeGain(MaxOfRaster(scan.front), page.GetValue(1), static_cast<int32_t>(target)));
    page.SetValue(AdjustField::FeederBackGain,
                  ComputeGain(MaxOfRaster(scan.back), page.GetValue(9), static_cast<int32_t>(target)));
  } else {
    DumpRaster("Anapro Gain", scan.front);
    if (GeneralValue("TraceAnaproData", 0) != 0)
      WriteSamples(QelTempPath(("TraceAnaproGainData" + std::to_string(g_gainTraceCount++) + ".log").c_str()), scan.front);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(scan.front.GetPtr());
    const int64_t width = scan.front.Info().lWidth;
    if (IsFlatbed() && colour) {
      int32_t maxima[3];
      const DWORD colourTarget = Chain(*this, {"GainAdjTarget", "GainAdjTarget.Flatbed", "GainAdjTarget.Flatbed.Color"}, 3685);
      static const char* const kNames[3] = {"Red", "Green", "Blue"};
      // Fields 21 to 23 are both input and output, one per colour; they are left alone when no
      // maxima are found.
      if (ChannelExtremes(s, 3 * width, true, maxima))
        for (int c = 0; c < 3; ++c) {
          const DWORD t = GeneralValue((std::string("GainAdjTarget.Flatbed.Color.") + kNames[c]).c_str(), colourTarget);
          page.SetValue(21 + c, ComputeGain(maxima[c], page.GetValue(21 + c), static_cast<int32_t>(t)));
        }
    } else if (IsFlatbed()) {
      int32_t odd = 0, even = 0;
      const DWORD grey = Chain(*this, {"GainAdjTarget", "GainAdjTarget.Flatbed", "GainAdjTarget.Flatbed.Gray"}, 3685);
      if (OddEvenExtremes(s, width, true, odd, even)) {
        const int32_t u = ComputeGain(odd, page.GetValue(24), static_cast<int32_t>(GeneralValue("GainAdjTarget.Flatbed.Gray.Odd", grey)));
        const int32_t e = ComputeGain(even, page.GetValue(25), static_cast<int32_t>(GeneralValue("GainAdjTarget.Flatbed.Gray.Even", grey)));
        // Both gains are computed before either field is written, and the smaller goes into both:
        // 90 and 96 give 90 in fields 24 and 25.
        page.SetFieldRange(24, 25, static_cast<uint32_t>(u < e ? u : e));
      }
    } else {
      const int32_t max = MaxOfRaster(scan.front);
      QelTrace("MaxData = %d", max);
      page.SetValue(AdjustField::FeederFrontGain, ComputeGain(max, page.GetValue(1), static_cast<int32_t>(target)));
    }
  }
  page.Dump();
  return 0;
}

}  // namespace vsl
