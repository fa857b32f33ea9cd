// Value rules of single parameters: views onto other parameters, switches that store into
// another parameter, the composed scan mode, brightness and contrast with their automatic flags,
// the front and back forms, the scanner values of the batch, and the choices that follow other
// parameters or the device.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "crit_sect.h"
#include "param_log.h"
#include "setting.h"
#include "tag_rules.h"
#include "value_text.h"
#include "vdx_status.h"

namespace {

// Defines how parameters that depend on each other are read, written and offered as choices. Many
// of them hold no value of their own: their hooks translate to and from another parameter,
// sometimes through several steps, so a write ends in the cells of the underlying parameter. The
// scan mode is the widest case, composed on reading from several parameters and spread over six on
// writing. Plain hooks take an element index, window hooks also a window number, positive for
// front and negative for back. The rule tables are handed out by the functions at the end, next to
// helpers that sum up settings over the windows.
typedef VdxRuleLongC R;
typedef VdxRuleAsciiC A;
typedef VdxRuleRatC Q;

// Reduces a condition to exactly 1 or 0, so a setter that is given 7 for "on" still stores 1.
VdxLongC Flag(bool b) { return b ? 1 : 0; }

// The argument order is minimum, maximum, step, default; the four plain numbers are easy to swap
// unnoticed.
CChoicePtr Range(VdxLongC min, VdxLongC max, VdxLongC step, VdxLongC def) {
  return VdxNewChoice<VdxChoiceRangeLongC>(min, max, step, def);
}

template <size_t N>
CChoicePtr List(const VdxLongC (&values)[N], VdxLongC def) {
  // The length comes from the array type. The choice keeps pointing at the values, which is why
  // the arrays passed here are static locals and not automatic ones.
  return VdxNewChoice<VdxChoiceListLongC>(int32_t(N), values, def);
}

// ---- the scan mode

// The mode composed from the parameters a mode set writes, for one window (w) or the selected
// window (w = 0 with `window` false).
VdxLongC ComposedMode(VdxTagBaseC& t, bool window, int32_t w, int32_t i) {
  // Reads one part either from the given window or from the plain parameter, so the decisions
  // below are written once for both cases.
  auto get = [&](const char* member) {
    VdxTagBaseC& p = VdxSibling(t, member);
    return window ? p.WindowGetLong(w, i) : p.GetLong(i);
  };
  // Depth is settled before brightness and text method, as those matter for two-level images
  // alone. With wSpp 1, wBps 1, bBrightnessAuto 1 and lTextEnhanceMethod 3 the result is 14; with
  // wSpp 3 it is 8, whatever the rest holds.
  uint16_t spp = uint16_t(get("wSpp"));
  uint16_t bps = uint16_t(get("wBps"));
  if (spp == 3) return 8;
  // Neither colour nor one sample per pixel: there is no mode to report, so the read itself
  // throws.
  if (spp != 1) throw int(VDX_BADPARM);
  if (bps == 8) return 4;
  if (bps == 4) return 3;
  // With automatic brightness off the text method has no say, and nDither alone separates mode 2
  // from mode 1.
  if (get("bBrightnessAuto") == 0) return get("nDither") == 1 ? 2 : 1;
  switch (get("lTextEnhanceMethod")) {
    case 2: return 11;
    case 3: return 14;
    case 4: return 15;
    // Any other method reads as 16, including the 5 that a set of mode 16 writes.
    default: return 16;
  }
}

// What a mode set writes: nDither, wSpp, wBps, bBrightnessAuto, nPhotometric, lTextEnhanceMethod
// (−1 leaves a parameter unchanged).
struct ModeRow {
  // The key of the row: the mode number as callers pass it.
  VdxLongC mode;
  VdxLongC values[6];
};
// These rows must stay the inverse of ComposedMode, so that a mode that was set reads back as
// itself. Mode 2 writes nDither 1 with bBrightnessAuto 0, which composes to 2 again; mode 15
// writes method 4, which composes to 15. A new mode needs a row here and a branch there.
const ModeRow kModeRows[] = {
    {1, {0, 1, 1, 0, 1, -1}},  {2, {1, 1, 1, 0, 1, -1}},  {3, {-1, 1, 4, 0, 1, -1}},
    {4, {-1, 1, 8, 0, 1, -1}}, {8, {-1, 3, 8, 0, 1, -1}}, {11, {0, 1, 1, 1, 1, 2}},
    {14, {0, 1, 1, 1, 1, 3}},  {15, {0, 1, 1, 1, 1, 4}},  {16, {0, 1, 1, 1, 1, 5}},
};
// Matched to ModeRow::values by position, so both must be reordered together. It is also the order
// of writing: wSpp comes before wBps, whose choice depends on it.
const char* const kModeParts[6] = {"nDither", "wSpp", "wBps", "bBrightnessAuto", "nPhotometric",
                                   "lTextEnhanceMethod"};

// Finds the row of the mode and writes its parts to one window or to the plain parameters. Parts
// marked negative keep their value: setting mode 4 leaves nDither and lTextEnhanceMethod as they
// were.
void SetMode(VdxTagBaseC& t, VdxLongC v, bool window, int32_t w, int32_t i) {
  for (const ModeRow& row : kModeRows) {
    if (row.mode != v) continue;
    for (int k = 0; k < 6; ++k) {
      if (row.values[k] < 0) continue;
      VdxTagBaseC& p = VdxSibling(t, kModeParts[k]);
      if (window) p.WindowSetLong(row.values[k], w, i);
      else p.SetLong(row.values[k], i);
    }
    return;
  }
  // No row matched, so nothing has been written when this is thrown.
  throw int(VDX_BADPARM);
}

// Modes 11, 14 and 15 are offered only while the ATE switch is on; 16 is in both lists and can
// therefore be the default of both.
CChoicePtr ModeChoice(VdxTagBaseC& t) {
  static const VdxLongC kAll[] = {1, 2, 14, 11, 15, 16, 3, 4, 8};
  static const VdxLongC kPlain[] = {1, 2, 16, 3, 4, 8};
  if (VdxSibling(t, "bEnableATEModeSymbiosis").GetLong(0) != 0) return List(kAll, 16);
  return List(kPlain, 16);
}

// The modes that lModeLimit leaves, in the order of the full list; a table per mask, filled once
// per mask value seen (a choice points at its list, which must outlive it).
CChoicePtr ModeDispChoice(VdxTagBaseC& t) {
  // Fixes the order in which the modes are offered; filtering removes entries but does not move
  // them.
  static const VdxLongC kOrder[] = {1, 2, 14, 11, 15, 16, 3, 4, 8};
  uint32_t limit = uint32_t(VdxSibling(t, "lModeLimit").GetLong(0));
  bool ate = VdxSibling(t, "bEnableATEModeSymbiosis").GetLong(0) != 0;
  // Only five bits of the mask and the ATE switch matter: 32 lists at most.
  static VdxLongC lists[32][9];
  static int32_t counts[32];
  // One flag per list: the first caller for a key fills it while others with that key wait. A list
  // does not change afterwards, so choices already handed out can go on pointing at it.
  static std::once_flag filled[32];
  // A set bit takes modes away. The first one removes the two-level modes together, the others
  // remove modes 3, 4 and 8 one by one.
  bool off1 = (limit & 0x1) != 0, off3 = (limit & 0x8) != 0, off4 = (limit & 0x80) != 0,
       off8 = (limit & 0x800000) != 0;
  // Packs the four bits and the switch into 0 to 31, the index of all three arrays. With limit 0x8
  // and the switch on, the key is 2 + 16 = 18 and the list is 1, 2, 14, 11, 15, 16, 4, 8.
  int key = (off1 ? 1 : 0) | (off3 ? 2 : 0) | (off4 ? 4 : 0) | (off8 ? 8 : 0) | (ate ? 16 : 0);
  std::call_once(filled[key], [&] {
    int32_t n = 0;
    for (VdxLongC m : kOrder) {
      bool keep = false;
      switch (m) {
        case 1: case 2: case 16: keep = !off1; break;
        case 3: keep = !off3; break;
        case 4: keep = !off4; break;
        case 8: keep = !off8; break;
        // These need both the two-level modes and the ATE switch.
        default: keep = !off1 && ate; break;  // 11, 14, 15
      }
      if (keep) lists[key][n++] = m;
    }
    counts[key] = n;
  });
  // The default moves from 16 to 4 when the two-level modes are off, because 16 went with them.
  return VdxNewChoice<VdxChoiceListLongC>(counts[key], lists[key], off1 ? 4 : 16);
}

// ---- front and back forms: all windows of one side (the set), window ±1 (the reads)

template <int Side>
VdxLongC SideGet(R& t, const char* target, int32_t i) {
  (void)i;
  // Window 1 or -1 speaks for the whole side, at element 0; the index passed in is not used.
  return VdxSibling(t, target).WindowGetLong(Side, 0);
}

// Sets every window of the side: the side's count is raised to 4 for the walk (the stored count
// is kept and put back, so that a count that reads its stand-by value is not overwritten by it).
template <int Side>
void SideSet(R& t, const char* target, VdxLongC v, int32_t i) {
  VdxTagBaseC& count = VdxSibling(t, Side > 0 ? "lWindowCountFront" : "lWindowCountBack");
  VdxTagBaseC& x = VdxSibling(t, target);
  // Takes the raw cell and not the reported value, since the two can differ and the cell is what
  // has to be put back.
  VdxLongC kept = count.GetCellLong(0);
  count.SetLong(4, 0);
  VdxParamLogPrintf("%s.SetLong( lValue = %d, iIndex = %d )", t.GetMemberName(), int(v), int(i));
  try {
    // The count is read again at each step, so a count that reports less than the 4 just written
    // ends the walk early: if it reports 2, a back side gets windows -1 and -2.
    for (int32_t n = 1; n <= 4 && count.GetLong(0) >= n; ++n) {
      x.WindowSetLong(v, Side * n, i);
      // The check avoids the extra read of the window when nothing is being logged.
      if (VdxParamLogEnabled()) {
        VdxParamLogPrintf("->%s.WindowSetLong( lValue = %d, iWindow = %d, iIndex = %d )", target, int(v),
                          int(Side * n), int(i));
        VdxParamLogPrintf("->%s.WindowGetLong( iWindow = %d, iIndex = %d ) = %d", target, int(Side * n), int(i),
                          int(x.WindowGetLong(Side * n, i)));
      }
    }
  } catch (...) {
    // The raised count must not outlive a failed write, so it is put back here too before the
    // exception goes on.
    count.SetCellLong(kept, 0);
    throw;
  }
  count.SetCellLong(kept, 0);
}

// Builds the rule of a one-sided view of target. A plain set reaches the windows of that side,
// while the window hooks ignore the window number and use window 1 or -1 alone. The side becomes a
// template argument, so it must be a constant; further hooks can be chained after the macro.
#define VDX_SIDE_RULE(member, target, side)                                                      \
  VdxLongRule(member)                                                                            \
      .Get([](R& t, int32_t i) { return SideGet<side>(t, target, i); })                          \
      .Set([](R& t, VdxLongC v, int32_t i) { SideSet<side>(t, target, v, i); })                  \
      .WindowGet([](R& t, int32_t, int32_t i) { return VdxSibling(t, target).WindowGetLong(side, i); }) \
      .WindowSet([](R& t, VdxLongC v, int32_t, int32_t i) { VdxSibling(t, target).WindowSetLong(v, side, i); })

// ---- brightness and contrast with their automatic flags

template <bool Brightness>
struct AutoPair {
  // Inside this struct the name hides the free function Flag(bool).
  static const char* Flag() { return Brightness ? "bBrightnessAuto" : "bContrastAuto"; }
  static const char* Manual() { return Brightness ? "nBrightnessManual" : "nContrastManual"; }
  // Zero is the value that stands for "automatic", so a manual 0 could not be told from it. With
  // the flag off and a manual value of 5 the result is 5; with the flag on it is 0.
  static VdxLongC Get(R& t, int32_t i) {
    return t.Of(Flag()).GetLong(i) != 0 ? 0 : t.Of(Manual()).GetLong(i);
  }
  static VdxLongC WindowGet(R& t, int32_t w, int32_t i) {
    return t.Of(Flag()).WindowGetLong(w, i) != 0 ? 0 : t.Of(Manual()).WindowGetLong(w, i);
  }
  // Setting 0 turns the flag on and does not touch the manual value, which is there again once the
  // flag goes off.
  static void Set(R& t, VdxLongC v, int32_t i) {
    if (v == 0) {
      t.Of(Flag()).SetLong(1, i);
      return;
    }
    // The value goes in before the flag is cleared, so a set that throws here leaves the automatic
    // setting on.
    t.Of(Manual()).SetLong(v, i);
    t.Of(Flag()).SetLong(0, i);
  }
  // The same two cases and the same order as Set, for one window.
  static void WindowSet(R& t, VdxLongC v, int32_t w, int32_t i) {
    if (v == 0) {
      t.Of(Flag()).WindowSetLong(1, w, i);
      return;
    }
    t.Of(Manual()).WindowSetLong(v, w, i);
    t.Of(Flag()).WindowSetLong(0, w, i);
  }
};

// The brightness the settings dialog shows: the text-enhancing brightness in the text modes,
// else the manual brightness.
const char* BrightnessDispTarget(R& t, bool window, int32_t w, int32_t i) {
  // The target is worked out from the mode at the time of the call, so one displayed value can
  // move from one parameter to the other when the mode changes. Outside a window, element 0 of
  // lMode decides, whatever index is used for the brightness.
  VdxTagBaseC& mode = t.Of("lMode");
  VdxLongC m = window ? mode.WindowGetLong(w, i) : mode.GetLong(0);
  return VdxIsTextMode(m) ? "nTextEnhanceBrightness" : "nBrightnessManual";
}

// ---- MICR sensitivity levels

const VdxLongC kSensitivity[8][2] = {{0, 0},     {128, 128}, {144, 128}, {160, 128},
                                     {176, 128}, {192, 128}, {192, 160}, {192, 192}};

// ---- the resolution

CChoicePtr ResolutionChoice(R& t) {
  // 300 is left out when the image is colour and the device does not report bSupportColor300.
  static const VdxLongC kColour[] = {100, 120, 200};
  static const VdxLongC kAll[] = {100, 120, 200, 300};
  if (t.Of("wSpp").GetLong(0) == 3 && t.Of("bSupportColor300").GetLong(0) == 0) return List(kColour, 200);
  return List(kAll, 200);
}

VdxLongC ResolutionInWindow(R& t, int32_t w, int32_t i) {
  // The limit applies to the reading and not to the cell: a stored 300 reads as 200 in a colour
  // window and as 300 again once the window leaves colour.
  VdxLongC r = t.WindowCell(w, i);
  if (t.Of("wSpp").WindowGetLong(w, i) == 3 && t.Of("bSupportColor300").GetLong(0) == 0 && r > 200) {
    return 200;
  }
  return r;
}

// The largest resolution over the windows of both sides, starting from window 1.
VdxLongC MaxResolution(VdxTagBaseC& t) {
  // Window 1 is the starting value even if the front count is 0, so its resolution takes part in
  // the result then as well. With the front at 200 and the back at 300 the result is 300.
  VdxTagBaseC& x = VdxSibling(t, "wXResolution");
  int32_t front = VdxSibling(t, "lWindowCountFront").GetLong(0);
  int32_t back = VdxSibling(t, "lWindowCountBack").GetLong(0);
  VdxLongC r = x.WindowGetLong(1, 0);
  for (int32_t w = 1; w <= front; ++w) r = std::max(r, x.WindowGetLong(w, 0));
  for (int32_t w = -1; w >= -back; --w) r = std::max(r, x.WindowGetLong(w, 0));
  return r;
}

// The upper limit of 200 for colour is applied first, then the lower limit of 200. So 100 becomes
// 200, and 300 stays unless a window scans in colour without bSupportColor300.
VdxLongC ScannerResolution(R& t) {
  VdxLongC r = MaxResolution(t);
  if (VdxMaxMode(t, 0) == 8 && t.Of("bSupportColor300").GetLong(0) == 0 && r > 200) r = 200;
  return r < 200 ? 200 : r;
}

// ---- image files

CChoicePtr FileTypeChoice(R& t) {
  // Type 2 is offered for the grey and colour depths alone. A combination that matches none of the
  // tests is left with type 0.
  static const VdxLongC kBiLevel[] = {0, 1, 8};
  static const VdxLongC kGrey[] = {0, 1, 8, 2};
  static const VdxLongC kNone[] = {0};
  VdxLongC bps = t.Of("wBps").GetLong(0);
  VdxLongC spp = t.Of("wSpp").GetLong(0);
  if (bps == 1) return List(kBiLevel, 0);
  if ((bps == 8 && spp == 1) || (bps == 4 && spp == 1) || (bps == 8 && spp == 3)) return List(kGrey, 0);
  return List(kNone, 0);
}

// The parameter holding the file type is passed by name, which lets nCompression and
// nIQACompression share this. Type 1 offers 3 for two-level images and 4 for deeper ones, each
// next to 0; type 2 has 4 as its single value.
CChoicePtr CompressionChoice(R& t, const char* fileType) {
  static const VdxLongC kG4[] = {3, 0};
  static const VdxLongC kJpegTiff[] = {4, 0};
  static const VdxLongC kNone[] = {0};
  static const VdxLongC kJpeg[] = {4};
  switch (t.Of(fileType).GetLong(0)) {
    case 1: return t.Of("wBps").GetLong(0) == 1 ? List(kG4, 0) : List(kJpegTiff, 0);
    case 2: return List(kJpeg, 4);
    default: return List(kNone, 0);
  }
}

// ---- counters as numbers (decimal views of their texts)

VdxLongC DecimalOf(R& t, const char* text) { return VdxParseLong(t.Of(text).GetAscii()); }

// Writes the number back as plain decimal text, so leading zeros in an earlier text are not kept.
void StoreDecimal(R& t, const char* text, VdxLongC v) { t.Of(text).SetAscii(VdxFormatLong(v)); }

// ---- the language of the localizer, asked once per process; the shown texts

int (*g_languageQuery)() = nullptr;
// Atomic, so the lookup can be exchanged while other threads ask for texts.
std::atomic<CStr (*)(const char*)> g_textLookup{nullptr};

// "%d dpi": a localized key with its number filled in.
CStr Formatted(const char* key, VdxLongC value) { return VdxShownFormat(key, value); }

// Only the side's name is localized. The number is added afterwards, which gives "Back (2)" for
// the second back window.
CStr WindowText(const char* side, VdxLongC number, bool numbered) {
  CStr text = VdxLookupText(side);
  if (!numbered) return text;
  std::string out(static_cast<const char*>(text));
  out += " (" + std::to_string(number) + ")";
  return CStr(out.c_str());
}

// One entry per parameter, with a hook for each operation that differs from the ordinary one.
// Hooks reach other parameters by name through t.Of, and those may have rules too: bMicrLeaveSpace
// goes through bMicrRemoveSpace to nMicrSpaceFormat. Cell and SetCell reach the parameter's own
// storage, which is how a hook stores its value without calling itself.
const VdxLongRule kLongRules[] = {
    VdxLongRule("bAddonStr")
        .Get([](R& t, int32_t i) { return Flag(t.Of("bAddonBmp").GetLong(i) == 0); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("bAddonBmp").SetLong(Flag(v == 0), i); }),
    VdxLongRule("bContinueWithNoPaper").Get([](R& t, int32_t) {
      // Options 1, 2 and 4 count as feeding without waiting for paper; 0 and unknown options do
      // not.
      VdxLongC f = t.Of("nFeedingOption").GetLong(0);
      return Flag(f == 1 || f == 2 || f == 4);
    }),
    VdxLongRule("bBrightnessAuto").WindowGet([](R& t, int32_t w, int32_t i) {
      // Automatic brightness applies to windows at one bit per sample. At other depths the stored
      // flag is hidden, not cleared.
      return t.Of("wBps").WindowGetLong(w, i) == 1 ? t.WindowCell(w, i) : 0;
    }),
    VdxLongRule("bContrastAuto")
        .Get([](R& t, int32_t i) { return t.Of("wBps").GetLong(0) == 1 ? 1 : t.Cell(i); })
        .WindowGet([](R& t, int32_t w, int32_t i) {
          return t.Of("wBps").WindowGetLong(w, i) == 1 ? 1 : t.WindowCell(w, i);
        }),
    VdxLongRule("bDuplex")
        .Get([](R& t, int32_t i) { return Flag(t.Of("lFeeder").GetLong(i) == 1); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("lFeeder").SetLong(Flag(v != 0), i); }),
    VdxLongRule("bImprinterAbailable").Get([](R& t, int32_t) {
      return Flag(t.Of("bSupportImprinter").GetLong(0) != 0);
    }),
    VdxLongRule("bImpStr")
        .Get([](R& t, int32_t) {
          // The three cases are tried in turn: no imprint means no text, an imprint without a
          // bitmap is text, and with a bitmap the low byte of the overlay value decides, so 0x100
          // reads as 0.
          if (t.Of("bImprint").GetLong(0) == 0) return VdxLongC(0);
          if (t.Of("bImpBmp").GetLong(0) == 0) return VdxLongC(1);
          return Flag((t.Of("lImpBmpTextOverlay").GetLong(0) & 0xFF) != 0);
        })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("bImpBmp").SetLong(Flag(v == 0), i); }),
    VdxLongRule("bImpYPosFromTrailEdge")
        .Get([](R& t, int32_t) { return Flag(t.Of("nImpYPosFrom").GetLong(0) == 1); })
        .Set([](R& t, VdxLongC v, int32_t) { t.Of("nImpYPosFrom").SetLong(Flag(v != 0), 0); }),
    VdxLongRule("bMicrLeaveSpace")
        .Get([](R& t, int32_t i) { return Flag(t.Of("bMicrRemoveSpace").GetLong(i) == 0); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("bMicrRemoveSpace").SetLong(Flag(v == 0), i); }),
    VdxLongRule("bMicrRemoveSpace")
        .Get([](R& t, int32_t i) { return Flag(t.Of("nMicrSpaceFormat").GetLong(i) == 1); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("nMicrSpaceFormat").SetLong(Flag(v != 0), i); }),
    VdxLongRule("bMicrSensitivityAvailable").Get([](R& t, int32_t) {
      return Flag(t.Of("bSupportMICRSensitivity").GetLong(0) != 0);
    }),
    VdxLongRule("bOcrLeaveSpace")
        .Get([](R& t, int32_t i) { return Flag(t.Of("bOcrRemoveSpace").GetLong(i) == 0); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("bOcrRemoveSpace").SetLong(Flag(v == 0), i); }),
    VdxLongRule("bOcrRemoveSpace")
        .Get([](R& t, int32_t i) { return Flag(t.Of("nOcrSpaceFormat").GetLong(i) == 1); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("nOcrSpaceFormat").SetLong(Flag(v != 0), i); })
        .WindowGet([](R& t, int32_t w, int32_t i) {
          return Flag(t.Of("nOcrSpaceFormat").WindowGetLong(w, i) == 1);
        }),
    VdxLongRule("bSmoothingFilter")
        .Get([](R& t, int32_t i) { return t.Of("lCustomFilter").GetLong(i) & 1; })
        .Set([](R& t, VdxLongC v, int32_t i) {
          VdxTagBaseC& f = t.Of("lCustomFilter");
          VdxLongC c = f.GetLong(i);
          // Changes bit 0 and keeps the other filter bits: 6 becomes 7 when switched on and 6
          // again when switched off.
          f.SetLong(v != 0 ? (c | 1) : (c & ~1), i);
        })
        .WindowGet([](R& t, int32_t w, int32_t i) { return t.Of("lCustomFilter").WindowGetLong(w, i) & 1; })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) {
          VdxTagBaseC& f = t.Of("lCustomFilter");
          VdxLongC c = f.WindowGetLong(w, i);
          // The same bit change, read from and written to the one window.
          f.WindowSetLong(v != 0 ? (c | 1) : (c & ~1), w, i);
        }),
    VdxLongRule("bDeskewByImage")
        .Get([](R& t, int32_t i) { return (t.Of("nDeskew").GetLong(i) >> 1) & 1; })
        .Set([](R& t, VdxLongC v, int32_t i) {
          VdxTagBaseC& d = t.Of("nDeskew");
          VdxLongC c = d.GetLong(i);
          // The view is bit 1 of nDeskew, so the other bits survive: 1 becomes 3 when switched on
          // and 1 again when switched off.
          d.SetLong(v != 0 ? (c | 2) : (c & ~2), i);
        })
        .WindowGet([](R& t, int32_t w, int32_t i) { return (t.Of("nDeskew").WindowGetLong(w, i) >> 1) & 1; })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) {
          VdxTagBaseC& d = t.Of("nDeskew");
          VdxLongC c = d.WindowGetLong(w, i);
          d.WindowSetLong(v != 0 ? (c | 2) : (c & ~2), w, i);
        }),
    VdxLongRule("bImpSmallFont")
        .Get([](R& t, int32_t i) { return Flag(t.Of("nImpCharFont").GetLong(i) == 1); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("nImpCharFont").SetLong(Flag(v != 0), i); }),
    VdxLongRule("fDFD")
        .Get([](R& t, int32_t) {
          // Packs four switches into one number, thickness in bit 0, length in bit 1, Uss in bit 2
          // and the infrared LED in bit 3. The shifts bind tighter than |, so no further brackets
          // are needed.
          return Flag(t.Of("bDblFeedThick").GetLong(0) != 0) | Flag(t.Of("bDblFeedLength").GetLong(0) != 0) << 1 |
                 Flag(t.Of("bDblFeedUss").GetLong(0) != 0) << 2 |
                 Flag(t.Of("bDblFeedInfraredLED").GetLong(0) != 0) << 3;
        })
        .Set([](R& t, VdxLongC v, int32_t) {
          // Takes the bits apart in the same order. The value 5 switches thickness and Uss on and
          // the other two off; bits above the fourth are ignored.
          t.Of("bDblFeedThick").SetLong(v & 1, 0);
          t.Of("bDblFeedLength").SetLong((v >> 1) & 1, 0);
          t.Of("bDblFeedUss").SetLong((v >> 2) & 1, 0);
          t.Of("bDblFeedInfraredLED").SetLong((v >> 3) & 1, 0);
        }),
    VdxLongRule("lMICRUserSensitivity")
        .ValueText([](R& t) {
          // The pair is checked here as well because the number alone cannot show a mismatch: Get
          // reports 1 for an unknown pair, and this text tells it from a real level 1.
          VdxLongC s = t.Of("lMICRSensitivityLevel").GetLong(0);
          VdxLongC p = t.Of("lMICRPluralityLevel").GetLong(0);
          for (const auto& row : kSensitivity) {
            if (row[0] == s && row[1] == p) return t.PlainValueText();
          }
          return VdxLookupText("Custom");
        })
        .Get([](R& t, int32_t i) {
          VdxLongC s = t.Of("lMICRSensitivityLevel").GetLong(i);
          VdxLongC p = t.Of("lMICRPluralityLevel").GetLong(i);
          for (int row = 0; row < 8; ++row) {
            // Rows 0 and 1 both report level 1. The pair 192 and 160 is found in row 6 and reports
            // 6.
            if (kSensitivity[row][0] == s && kSensitivity[row][1] == p) return row < 2 ? 1 : row;
          }
          return 1;
        })
        .Set([](R& t, VdxLongC v, int32_t i) {
          VdxParamLogPrintf("lMICRUserSensitivityC::SetLong = %d", int(v));
          // The unsigned comparison rejects negative values along with those above 7, which keeps
          // the table index in range. A rejected value is dropped without an error.
          if (uint32_t(v) > 7) return;
          t.Of("lMICRSensitivityLevel").SetLong(kSensitivity[v][0], i);
          t.Of("lMICRPluralityLevel").SetLong(kSensitivity[v][1], i);
        })
        .Choice([](R&) { return Range(1, 7, 1, 1); }),
    VdxLongRule("lMode")
        .Get([](R& t, int32_t i) { return ComposedMode(t, false, 0, i); })
        .Set([](R& t, VdxLongC v, int32_t i) { SetMode(t, v, false, 0, i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return ComposedMode(t, true, w, i); })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) { SetMode(t, v, true, w, i); })
        .Choice([](R& t) { return ModeChoice(t); })
        .ModeImages(),
    VdxLongRule("lModeDisp")
        .ModeImages()
        .Get([](R& t, int32_t i) { return t.Of("lMode").GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("lMode").SetLong(v, i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return t.Of("lMode").WindowGetLong(w, i); })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) { t.Of("lMode").WindowSetLong(v, w, i); })
        .Choice([](R& t) { return ModeDispChoice(t); }),
    VDX_SIDE_RULE("lModeFront", "lMode", 1).Choice([](R& t) { return t.Of("lMode").GetChoice(); }),
    VDX_SIDE_RULE("lModeBack", "lMode", -1).Choice([](R& t) { return t.Of("lMode").GetChoice(); }),
    VDX_SIDE_RULE("lTextEnhanceMethodFront", "lTextEnhanceMethod", 1),
    VDX_SIDE_RULE("lTextEnhanceMethodBack", "lTextEnhanceMethod", -1),
    VDX_SIDE_RULE("nBrightnessFront", "nBrightness", 1).Choice([](R& t) { return t.Of("nBrightness").GetChoice(); }),
    VDX_SIDE_RULE("nBrightnessBack", "nBrightness", -1).Choice([](R& t) { return t.Of("nBrightness").GetChoice(); }),
    VDX_SIDE_RULE("nContrastFront", "nContrast", 1),
    VDX_SIDE_RULE("nContrastBack", "nContrast", -1),
    VDX_SIDE_RULE("nTextEnhanceBrightnessFront", "nTextEnhanceBrightness", 1),
    VDX_SIDE_RULE("nTextEnhanceBrightnessBack", "nTextEnhanceBrightness", -1),
    VDX_SIDE_RULE("wBpsFront", "wBps", 1).Choice([](R& t) { return t.Of("wBps").GetChoice(); }),
    VDX_SIDE_RULE("wBpsBack", "wBps", -1).Choice([](R& t) { return t.Of("wBps").GetChoice(); }),
    VDX_SIDE_RULE("wSppFront", "wSpp", 1).Choice([](R& t) { return t.Of("wSpp").GetChoice(); }),
    VDX_SIDE_RULE("wSppBack", "wSpp", -1).Choice([](R& t) { return t.Of("wSpp").GetChoice(); }),
    VdxLongRule("nBrightness")
        .Get(&AutoPair<true>::Get)
        .ValueText([](R& t) { return VdxShownAuto(t, t.GetLong(0) == 0); })
        .Set(&AutoPair<true>::Set)
        .WindowGet(&AutoPair<true>::WindowGet)
        .WindowSet(&AutoPair<true>::WindowSet),
    VdxLongRule("nContrast")
        .Get(&AutoPair<false>::Get)
        .ValueText([](R& t) { return VdxShownAuto(t, t.GetLong(0) == 0); })
        .ChoiceText([](R& t, VdxLongC v) { return t.IsAvailable() ? VdxFormatLong(v) : CStr(); })
        .Set(&AutoPair<false>::Set)
        .WindowGet(&AutoPair<false>::WindowGet)
        .WindowSet(&AutoPair<false>::WindowSet),
    VdxLongRule("nBrightnessDisp")
        .Get([](R& t, int32_t i) { return t.Of(BrightnessDispTarget(t, false, 0, i)).GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of(BrightnessDispTarget(t, false, 0, i)).SetLong(v, i); })
        .WindowGet([](R& t, int32_t w, int32_t i) {
          // The target is chosen from the mode of this same window, so two windows can show
          // different parameters.
          return t.Of(BrightnessDispTarget(t, true, w, i)).WindowGetLong(w, i);
        })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) {
          t.Of(BrightnessDispTarget(t, true, w, i)).WindowSetLong(v, w, i);
        })
        .Choice([](R& t) { return t.Of(BrightnessDispTarget(t, false, 0, 0)).GetChoice(); }),
    VdxLongRule("nContrastDisp")
        .ValueText([](R& t) { return VdxShownAuto(t, !t.IsAvailable()); })
        .Get([](R& t, int32_t i) { return t.Of("nContrastManual").GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("nContrastManual").SetLong(v, i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return t.Of("nContrastManual").WindowGetLong(w, i); })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) { t.Of("nContrastManual").WindowSetLong(v, w, i); })
        .Choice([](R&) { return Range(1, 7, 1, 4); }),
    VdxLongRule("lWindowCountBackApi")
        .Get([](R& t, int32_t i) { return t.Of("lWindowCountBack").GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("lWindowCountBack").SetLong(v, i); }),
    VdxLongRule("lWindowDisp")
        .Get([](R& t, int32_t i) {
          VdxLongC w = t.Of("lWindow").GetLong(i);
          // Turns signed window numbers into one unbroken range, front first. With two front
          // windows, window -1 becomes 2 + 1 = 3.
          return w >= 0 ? w : t.Of("lWindowCountFront").GetLong(i) - w;
        })
        .Set([](R& t, VdxLongC v, int32_t i) {
          VdxLongC n = t.Of("lWindowCountFront").GetLong(i);
          // The reverse of the read: with two front windows, 3 becomes 2 - 3 = -1, and values up
          // to 2 pass through unchanged.
          t.Of("lWindow").SetLong(v <= n ? v : n - v, i);
        })
        .Choice([](R& t) {
          // Position 0 stands for both sides, followed by the front and then the back windows.
          return Range(0, t.Of("lWindowCountFront").GetLong(0) + t.Of("lWindowCountBackApi").GetLong(0), 1, 0);
        })
        .ChoiceText([](R& t, VdxLongC v) {
          VdxLongC c = t.Of("lWindowCountFront").GetLong(0);
          if (v == 0) return VdxLookupText("Both~cli");
          // The first window of a side goes without a number. With two front windows the names are
          // "Front", "Front (2)", "Back" and "Back (2)" for 1 to 4.
          if (v <= c) return WindowText("Front~cli", v, v >= 2);
          return WindowText("Back~cli", v - c, v > c + 1);
        }),
    VdxLongRule("lFirstWindow").Get([](R& t, int32_t) -> VdxLongC {
      // A front window takes precedence; -1 is the first back window and 0 says that neither side
      // has one.
      if (t.Of("lWindowCountFront").GetLong(0) > 0) return 1;
      return t.Of("lWindowCountBack").GetLong(0) > 0 ? -1 : 0;
    }),
    VdxLongRule("bUVTest")
        .Get([](R& t, int32_t) {
          VdxTagBaseC& uv = t.Of("bUV");
          VdxLongC count = t.Of("lWindowCountFront").GetLong(0);
          // These reads pass through the bUV rule, which reports 0 without the sensor or with a
          // colour mode, so the test reads as off then whatever the cells hold.
          VdxLongC first = uv.WindowGetLong(1, 0), second = uv.WindowGetLong(2, 0);
          bool test = count == 2 && first == 0 && second != 0;
          if (VdxParamLogEnabled()) {
            VdxParamLogPrintf("WindowCountFront = %d", int(count));
            VdxParamLogPrintf("bUV.WindowGetLong(1) = %d", int(first));
            VdxParamLogPrintf("bUV.WindowGetLong(2) = %d", int(second));
            VdxParamLogPrintf(test ? "bUVTest == TRUE" : "bUVTest == FALSE");
          }
          return Flag(test);
        })
        .Set([](R& t, VdxLongC v, int32_t) {
          VdxParamLogPrintf("bUVTest.SetLong(%d)", int(v));
          VdxTagBaseC& uv = t.Of("bUV");
          if (v != 0) {
            // The count is raised first so that window 2 is within it when its flag is written.
            t.Of("lWindowCountFront").SetLong(2, 0);
            uv.WindowSetLong(0, 1, 0);
            uv.WindowSetLong(1, 2, 0);
          } else {
            // Dropping to one front window is enough to end the test; the flag of window 2 is left
            // as it was.
            t.Of("lWindowCountFront").SetLong(1, 0);
            uv.WindowSetLong(0, 1, 0);
          }
          VdxParamLogPrintf("bUVTest.SetLong finish");
        }),
    VdxLongRule("bUV").WindowGet([](R& t, int32_t w, int32_t i) -> VdxLongC {
      // Back windows have negative numbers and report 0, as do the front ones when the sensor is
      // missing or some window scans in colour. The stored flag stays untouched behind this.
      if (w < 0 || t.Of("bUvSensor").GetLong(0) != 1 || VdxMaxMode(t, 0) == 8) return 0;
      return t.WindowCell(w, i);
    }),
    VdxLongRule("nAddonCharRot").Set([](R& t, VdxLongC v, int32_t i) {
      // Marks the addon data as changed before the new rotation goes into this parameter's own
      // cell.
      t.Of("bAddonUpdate").SetLong(1, 0);
      t.SetCell(v, i);
    }),
    VdxLongRule("nAutoStartWaitTimerSec")
        .ValueText([](R& t) {
          if (!t.IsAvailable()) return CStr();
          // Integer division drops the remainder: 1500 ms is shown as 1 second.
          return VdxShownFormat("%d sec", t.Of("nAutoStartWaitTimer").GetLong(0) / 1000);
        })
        .Get([](R& t, int32_t i) { return t.Of("nAutoStartWaitTimer").GetLong(i) / 1000; })
        .Set([](R& t, VdxLongC v, int32_t i) {
          // The product is formed in 64 bits and then limited. 3000000 seconds would be 3000000000
          // ms, beyond 2147483647, and is stored as that maximum.
          int64_t ms = int64_t(v) * 1000;
          t.Of("nAutoStartWaitTimer").SetLong(VdxLongC(ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : ms), i);
        }),
    VdxLongRule("nOCRMeasureUnit")
        .Get([](R& t, int32_t i) { return t.Of("nMeasureUnit").GetLong(i); })
        .ValueText([](R& t) { return t.Of("nMeasureUnit").GetValueText(); }),
    VdxLongRule("nOcrFontDisp")
        .Get([](R& t, int32_t i) { return t.Of("nOcrFont").GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("nOcrFont").SetLong(v, i); }),
    VdxLongRule("wXResolution")
        .WindowGet([](R& t, int32_t w, int32_t i) { return ResolutionInWindow(t, w, i); })
        .Choice([](R& t) { return ResolutionChoice(t); })
        .ChoiceText([](R&, VdxLongC v) { return Formatted("%d dpi", v); }),
    VdxLongRule("lFeeder").Set([](R& t, VdxLongC v, int32_t i) {
      if (v == 0) {
        // Duplex off while a back window is selected: both sides are selected.
        VdxTagBaseC& selector = t.Of("lWindow");
        // The lock is held over both the test and the set, so the selection cannot change between
        // them for others who take it. It may be null, in which case the steps run without one.
        CRIT_SECT* lock = selector.GetTagLock();
        if (lock) lock->Lock();
        try {
          if (selector.GetLong(i) < 0) selector.SetLong(0, 0);
        } catch (...) {
          // Released by hand on the exception path, as no guard object does it.
          if (lock) lock->Unlock();
          throw;
        }
        if (lock) lock->Unlock();
      }
      // The feeder value is stored last, after the selection no longer points at a back window.
      t.SetCell(v, i);
    }),
    VdxLongRule("wYResolution")
        .Get([](R& t, int32_t i) { return t.Of("wXResolution").GetLong(i); })
        .Set([](R& t, VdxLongC v, int32_t i) { t.Of("wXResolution").SetLong(v, i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return t.Of("wXResolution").WindowGetLong(w, i); })
        .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) { t.Of("wXResolution").WindowSetLong(v, w, i); })
        .Choice([](R& t) { return ResolutionChoice(t); }),
    VdxLongRule("bCanDetectPocketEmpty").Get([](R&, int32_t) { return VdxLongC(0); }),
    VdxLongRule("bCanDetectPocketFull").Get([](R&, int32_t) { return VdxLongC(0); }),
    VdxLongRule("bSupportSortByPC").Get([](R&, int32_t) { return VdxLongC(0); }),
    VdxLongRule("nImpYPosFromDirection").Get([](R&, int32_t) { return VdxLongC(0); }),
    VdxLongRule("bScanReadAhead").Get([](R& t, int32_t) { return Flag(t.Of("bReadAhead").GetLong(0) != 0); }),
    VdxLongRule("wScannerBps").Get([](R&, int32_t) { return VdxLongC(8); }),
    VdxLongRule("wScannerSpp").Get([](R& t, int32_t i) { return t.Of("wSpp").GetLong(i); }),
    VdxLongRule("wScannerXResolution").Get([](R& t, int32_t) { return ScannerResolution(t); }),
    VdxLongRule("wScannerYResolution").Get([](R& t, int32_t) { return t.Of("wScannerXResolution").GetLong(0); }),
    VdxLongRule("wSpp").Choice([](R&) {
      static const VdxLongC kSpp[] = {1, 3};
      return List(kSpp, 1);
    }),
    VdxLongRule("wBps").Choice([](R& t) {
      static const VdxLongC kGrey[] = {1, 4, 8};
      static const VdxLongC kColour[] = {8};
      // Colour comes with 8 bits per sample alone; one sample per pixel allows 1, 4 or 8.
      return t.Of("wSpp").GetLong(0) == 3 ? List(kColour, 8) : List(kGrey, 1);
    }),
    VdxLongRule("nDfdReferenceMin").Choice([](R& t) {
      VdxLongC r = t.Of("nDfdReference").GetLong(0);
      // The minimum has to stay below the reference: 100 gives 0 to 99. A reference of 0 sets no
      // limit, which also avoids a maximum of -1.
      return r != 0 ? Range(0, r - 1, 1, 0) : Range(0, 65535, 1, 0);
    }),
    VdxLongRule("nFileType").Choice([](R& t) { return FileTypeChoice(t); }),
    VdxLongRule("nIQAFileType").Choice([](R& t) { return FileTypeChoice(t); }),
    VdxLongRule("nCompression").Choice([](R& t) { return CompressionChoice(t, "nFileType"); }),
    VdxLongRule("nIQACompression").Choice([](R& t) { return CompressionChoice(t, "nIQAFileType"); }),
    VdxLongRule("bImpUseYen").Choice([](R&) {
      static const VdxLongC kOffOn[] = {0, 1};
      // Worked out when the choice is first built and kept for the rest of the process; a query
      // installed later has no effect.
      static const VdxLongC yen = [] {
        int language = g_languageQuery ? g_languageQuery() : 0x409;
        // Compares the low ten bits alone. The fallback 0x409 leaves 0x9 and gives 0, while 0x411
        // leaves 0x11 and gives 1.
        return Flag((language & 0x3FF) == 0x11);
      }();
      return List(kOffOn, yen);
    }),
    VdxLongRule("nAddonCounterStart")
        .Get([](R& t, int32_t) { return DecimalOf(t, "strAddonCounterStart"); })
        .Set([](R& t, VdxLongC v, int32_t) { StoreDecimal(t, "strAddonCounterStart", v); }),
    VdxLongRule("nAddonCounterStep")
        .Get([](R& t, int32_t) { return DecimalOf(t, "strAddonCounterStep"); })
        .Set([](R& t, VdxLongC v, int32_t) { StoreDecimal(t, "strAddonCounterStep", v); })
        .Choice([](R& t) {
          // The device's digit support widens the step, and the text of nAddonCounterStepRange
          // follows because it reads its limits from this choice.
          return t.Of("bSupportImp32Digits").GetLong(0) != 0 ? Range(0, 999999999, 1, 1) : Range(0, 255, 1, 1);
        }),
    VdxLongRule("nImpCounterStart")
        .Get([](R& t, int32_t) { return DecimalOf(t, "strImpCounterStart"); })
        .Set([](R& t, VdxLongC v, int32_t) { StoreDecimal(t, "strImpCounterStart", v); }),
    VdxLongRule("nImpCounterStep")
        .Get([](R& t, int32_t) { return DecimalOf(t, "strImpCounterStep"); })
        .Set([](R& t, VdxLongC v, int32_t) { StoreDecimal(t, "strImpCounterStep", v); }),
};

// Text parameters have a table of their own; this entry is a read-only view of strScannerRevision.
const VdxAsciiRule kAsciiRules[] = {
    VdxAsciiRule("GetFirmRev").Get([](A& t) { return t.Of("strScannerRevision").GetAscii(); }),
};

}  // namespace

// Stores the count through the pointer unchecked, so it must be valid. The entries are static and
// are not the caller's to free.
const VdxLongRule* VdxValueLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

const VdxAsciiRule* VdxValueAsciiRules(size_t* count) {
  *count = sizeof kAsciiRules / sizeof kAsciiRules[0];
  return kAsciiRules;
}

// There are no rules of this kind: the count is 0 and the pointer null, so callers must go by the
// count before they use the pointer.
const VdxRatRule* VdxValueRatRules(size_t* count) {
  *count = 0;
  return nullptr;
}

// Takes effect only if it is called before the first bImpUseYen choice.
void VdxSetLanguageQuery(int (*query)()) { g_languageQuery = query; }

// Null is allowed and brings back the plain keys as texts.
void VdxSetTextLookup(CStr (*lookup)(const char* key)) { g_textLookup.store(lookup); }

CStr VdxLookupText(const char* key) {
  // Loaded once into a local, so the test and the call see the same function even if another
  // thread exchanges it in between.
  CStr (*lookup)(const char*) = g_textLookup.load();
  // Without a lookup the key itself is the text and a null key becomes an empty one; an installed
  // lookup receives a null key as it is.
  return lookup ? lookup(key) : CStr(key ? key : "");
}

// Window 0 asks about the scan as a whole through VdxMaxMode, another number about that window's
// own mode. Mode 8 gives 5, the other known modes give 2, and an unknown mode gives 0.
VdxLongC VdxGetImageComposition(VdxTagBaseC& t, int32_t window) {
  VdxLongC mode = window == 0 ? VdxMaxMode(t, 0) : VdxSibling(t, "lMode").WindowGetLong(window, 0);
  switch (mode) {
    case 1: case 2: case 3: case 4: case 11: case 14: case 15: case 16: return 2;
    case 8: return 5;
    default: return 0;
  }
}

VdxLongC VdxGetMaxOverWindows(VdxTagBaseC& t) { return MaxResolution(t); }

// A positive side looks at the front windows, a negative one at the back, and 0 at both. The
// member name must not be null, as it goes straight to strcmp.
bool VdxIsOnInAnyWindow(VdxTagBaseC& t, const char* member, int32_t side) {
  bool deskew = std::strcmp(member, "bDeskewByImage") == 0;
  // bDeskewByImage is answered from nDeskew, where on means a value of exactly 2; for other
  // members a nonzero value counts as on.
  VdxTagBaseC& flag = VdxSibling(t, deskew ? "nDeskew" : member);
  int32_t front = side >= 0 ? VdxSibling(t, "lWindowCountFront").GetLong(0) : 0;
  int32_t back = side <= 0 ? VdxSibling(t, "lWindowCountBack").GetLong(0) : 0;
  // Runs from the last back window up to the last front one. Number 0 names no single window and
  // is passed over; a side that was not asked for has a count of 0 and adds none.
  for (int32_t w = -back; w <= front; ++w) {
    if (w == 0) continue;
    VdxLongC v = flag.WindowGetLong(w, 0);
    if (deskew ? v == 2 : v != 0) return true;
  }
  return false;
}

// Spreads the levels 1 to 7 evenly over 1 to 255: 1 gives 1, 4 gives 762 / 6 + 1 = 128 and 7 gives
// 1524 / 6 + 1 = 255. The 64-bit arithmetic keeps a large level from overflowing before it is
// limited.
VdxLongC VdxGetDeviceContrast(VdxTagBaseC& t, int32_t window) {
  int64_t c = VdxSibling(t, "nContrast").WindowGetLong(window, 0);
  int64_t v = (c * 254 - 254) / 6 + 1;
  // Level 0, the automatic setting, comes out as -254 / 6 + 1 = -41 and is reported as 0, a value
  // that no manual level from 1 to 7 yields.
  if (v < 0) return 0;
  return v > 254 ? 255 : VdxLongC(v);
}
