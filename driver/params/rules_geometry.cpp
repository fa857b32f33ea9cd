// Page size and scan-area geometry: the rational page and window in inches, their pixel views at
// the window's resolution, the device window in 1/wMud inch (the feeder turns the page a quarter),
// the page-size table and its two text parameters, and the OCR area that follows the page.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "crit_sect.h"
#include "geometry.h"
#include "rat_math.h"
#include "setting.h"
#include "tag_rules.h"

namespace {

typedef VdxRuleLongC R;
typedef VdxRuleRatC Q;
typedef VdxRuleAsciiC A;

// Saturates instead of wrapping, so a product too large for 32 bits comes back as INT32_MAX or
// INT32_MIN and keeps its sign.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// v × mul ÷ div in 64 bits, truncated; 0 for a divisor of 0.
int32_t Scale(int64_t v, int64_t mul, int64_t div) { return div == 0 ? 0 : Clamp32(v * mul / div); }

VdxLongC Get(VdxTagBaseC& t, const char* member, int32_t i) { return VdxSibling(t, member).GetLong(i); }

CVdxSetting* Owner(VdxTagBaseC& t) { return t.GetOwner(); }

// ---- the page-size table

const char* const kPageNames[VDX_PAGE_SIZE_COUNT] = {
    "Personal Check - 152 x 70 mm", "Bill - 216 x 93 mm",        "Business Check - 213 x 86 mm",
    "Check1 - 169 x 84 mm",         "Check2 - 169 x 76 mm",      "Check3 - 175 x 81 mm",
    "Korean Check - 157 x 71 mm",   "Scanner's Maximum",
};
// Rows run parallel to kPageNames, because one row index reads both tables. The length 0 in the
// last row is a placeholder that VdxGetPageSizeTable replaces once a scanner maximum has been
// recorded.
const int32_t kPageTenthsOfMm[VDX_PAGE_SIZE_COUNT][2] = {
    {1524, 699}, {2160, 930}, {2130, 860}, {1690, 840}, {1690, 760}, {1750, 810}, {1570, 710}, {2300, 0},
};

// The scanner-maximum row's length: the first non-zero device maximum length of the process.
std::mutex g_maximumLock;
CRat g_maximumRowLength;  // 0/1 until a scanner reports a length

// An inch is 25.4 mm, or 254 tenths, so tenths over 254 gives inches: 1524 becomes 1524/254, which
// is 6 inches. The fraction is left unreduced here, and SelectPageSize normalizes it before
// storing it.
CRat TableRat(int32_t tenths) {
  CRat r;
  r.numerator = tenths;
  r.denominator = 254;
  return r;
}

// The default size is taken from row 0, the same row that gives PageSizeChoice its default name
// and carries isDefault, so the three must keep pointing at one row.
CRat DefaultPageWidth() { return vdxrat::Normalized(kPageTenthsOfMm[0][0], 254); }
CRat DefaultPageLength() { return vdxrat::Normalized(kPageTenthsOfMm[0][1], 254); }

// The row whose size equals the page size, else −1.
int32_t MatchingRow(VdxTagBaseC& t) {
  CRat width = VdxSibling(t, "ratPageWidth").GetRat(0);
  CRat length = VdxSibling(t, "ratPageLength").GetRat(0);
  VdxPageSizeEntry rows[VDX_PAGE_SIZE_COUNT];
  VdxGetPageSizeTable(rows);
  // Width and length must both match. The table is searched in order, so if the recorded scanner
  // maximum happened to give two equal rows, the earlier name would win.
  for (int32_t r = 0; r < VDX_PAGE_SIZE_COUNT; ++r) {
    if (vdxrat::Equal(rows[r].width, width) && vdxrat::Equal(rows[r].length, length)) return r;
  }
  return -1;
}

// The shown text of a page-size name (through the localizer; the name itself untranslated).
CStr Display(const char* name) { return VdxLookupText(name); }

// The text is worked out from the rational page size and not from the cell. A size set directly
// through ratPageWidth or ratPageLength therefore changes the shown name too, and one that fits no
// row reads as the custom text.
CStr PageSizeText(VdxTagBaseC& t) {
  int32_t row = MatchingRow(t);
  return Display(row >= 0 ? kPageNames[row] : kVdxPageSizeCustom);
}

// A text list that owns its texts (the shown names, made for one question).
struct OwnedTexts {
  explicit OwnedTexts(std::vector<CStr> texts) : texts(std::move(texts)) {
    // The parameter has the same name as the member and has already been moved from, so the loop
    // must go through this->texts. The pointers refer into those strings, so the vector must not
    // change afterwards.
    for (const CStr& text : this->texts) pointers.push_back(text);
  }
  std::vector<CStr> texts;
  std::vector<const char*> pointers;
};

// The order of the bases matters: OwnedTexts is constructed first, so the pointer array already
// exists when VdxChoiceListAsciiC receives it. With the bases swapped, the list would be built
// from a vector that is not yet constructed.
class OwnedTextListC : private OwnedTexts, public VdxChoiceListAsciiC {
 public:
  OwnedTextListC(std::vector<CStr> texts, const CStr& def)
      : OwnedTexts(std::move(texts)),
        VdxChoiceListAsciiC(int32_t(pointers.size()), pointers.data(), def) {}
};

CChoicePtr PageSizeChoice(bool withDetection) {
  std::vector<CStr> texts;
  for (const char* name : kPageNames) {
    CStr shown = Display(name);
    texts.push_back(withDetection ? Display(shown) : shown);
  }
  if (withDetection) texts.push_back(Display(kVdxPageSizeAutoDetection));
  CStr def = Display(kPageNames[0]);
  return VdxNewChoice<OwnedTextListC>(std::move(texts), def);
}

// Takes either the table name or its shown text. Setting the two rational members also runs their
// own set rule, ResetWindows, so choosing a page size moves the windows back to 0 and stretches
// them to the new page.
void SelectPageSize(A& t, const char* text) {
  VdxPageSizeEntry rows[VDX_PAGE_SIZE_COUNT];
  VdxGetPageSizeTable(rows);
  for (const VdxPageSizeEntry& row : rows) {
    if (std::strcmp(row.name, text) != 0 && std::strcmp(Display(row.name), text) != 0) continue;
    // The cell keeps the untranslated table name, whichever of the two spellings came in.
    t.SetCell(row.name);
    t.Of("ratPageWidth").SetRat(vdxrat::Normalized(row.width), 0);
    t.Of("ratPageLength").SetRat(vdxrat::Normalized(row.length), 0);
    break;
  }
  // Must follow the loop, since the OCR area is computed from the page size just stored. It also
  // runs when no row matched; the page is then unchanged and the area is reset to it.
  if (CVdxSetting* owner = Owner(t)) VdxResetOcrArea(*owner);
}

// ---- rational page and window

CChoicePtr RatRange(const CRat& min, const CRat& max, const CRat& def) {
  return VdxNewChoice<VdxChoiceRangeRatC>(min, max, vdxrat::Make(0, 1), def);
}

// The page size resets the windows: for every window of the selector's range, the position to 0
// and the extent to the page.
void ResetWindows(Q& t, const tagRATVAL& v, int32_t i, const char* position, const char* extent) {
  // The page value is stored first, and is kept even when there is no owner or no window selector;
  // only the window part is skipped then.
  t.SetCell(v, i);
  CVdxSetting* owner = Owner(t);
  VdxTagBaseC* selector = owner ? owner->GetWindowSelector() : nullptr;
  if (!selector) return;
  CChoicePtr range = selector->GetChoice();
  VdxTagBaseC& pos = t.Of(position);
  VdxTagBaseC& ext = t.Of(extent);
  // The 64-bit counter can step past the last window number without overflowing. The index is
  // narrowed only for the calls.
  for (int64_t w = range->GetLong(VDX_CHOICE_FIRST); w <= range->GetLong(VDX_CHOICE_LAST); ++w) {
    pos.WindowSetRat(vdxrat::Make(0, 1), int32_t(w), i);
    ext.WindowSetRat(v, int32_t(w), i);
  }
}

// Returns the nearer bound when v lies outside the choice, else v itself. With a choice of 0 to 6
// inches, 8 becomes 6 and 5 stays 5.
CRat Clamped(const CRat& v, VdxChoiceBaseC& choice) {
  CRat min = choice.GetRat(VDX_CHOICE_FIRST);
  CRat max = choice.GetRat(VDX_CHOICE_LAST);
  if (vdxrat::Compare(v, min) < 0) return min;
  if (vdxrat::Compare(v, max) > 0) return max;
  return v;
}

// Clamps the value of every window of the selector's range into the choice of that window.
void ClampEveryWindow(Q& t) {
  CVdxSetting* owner = Owner(t);
  VdxTagBaseC* selector = owner ? owner->GetWindowSelector() : nullptr;
  if (!selector) return;
  CChoicePtr range = selector->GetChoice();
  // The walk makes each window the selected one in turn, because both GetChoice and Cell(0) answer
  // for the selected window.
  CVdxWindowWalk walk(selector);
  for (int64_t w = range->GetLong(VDX_CHOICE_FIRST); w <= range->GetLong(VDX_CHOICE_LAST); ++w) {
    walk.Select(int32_t(w));
    // The choice has to be asked for again in each window, as its upper bound can depend on that
    // window's position. With a page length of 6 inches and ratYPos at 2, the bound is 4, so a
    // length of 5 becomes 4.
    CChoicePtr choice = t.GetChoice();
    t.SetCell(Clamped(t.Cell(0), *choice), 0);
  }
}

// For the page size, which is clamped once and not per window. It writes the cell directly, so
// clamping does not go through ResetWindows and leaves the windows as they are; they have their
// own clamps.
void ClampOnce(Q& t) {
  CChoicePtr choice = t.GetChoice();
  t.SetCell(Clamped(t.Cell(0), *choice), 0);
}

// ---- pixel views

VdxLongC PixelGet(R& t, const char* rat, const char* res, int32_t i) {
  return vdxrat::TruncateTimes(t.Of(rat).GetRat(i), t.Of(res).GetLong(i));
}

VdxLongC PixelWindowGet(R& t, const char* rat, const char* res, int32_t w, int32_t i) {
  return vdxrat::TruncateTimes(vdxrat::Normalized(t.Of(rat).WindowGetRat(w, i)), t.Of(res).WindowGetLong(w, i));
}

// The inverse of the pixel reading: 550 pixels at 200 become 11/4 inches, which read back as 550.
// A resolution of 0 would make a zero denominator, so the value is then taken as whole inches.
CRat PerResolution(VdxLongC v, VdxLongC q) { return q == 0 ? CRat(v) : vdxrat::Normalized(v, q); }

// A pixel view keeps no value of its own. Writing it stores inches in the rational member, whose
// own choice validates the value, so the pixel and inch limits cannot drift apart.
void PixelSet(R& t, const char* rat, const char* res, VdxLongC v, int32_t i) {
  t.Of(rat).ValidateAndSetRat(PerResolution(v, t.Of(res).GetLong(i)), 0);
}

void PixelWindowSet(R& t, const char* rat, const char* res, VdxLongC v, int32_t w, int32_t i) {
  t.Of(rat).WindowValidateAndSetRat(PerResolution(v, t.Of(res).WindowGetLong(w, i)), w, 0);
}

// Turns the bounds and the default of the rational choice into pixels. The largest page width,
// 1150/127 inches, is 1811.02 pixels at 200 and so gives a limit of 1811.
CChoicePtr PixelChoice(R& t, const char* rat, const char* res) {
  VdxTagBaseC& r = t.Of(rat);
  VdxLongC q = t.Of(res).GetLong(0);
  CChoicePtr choice = r.GetChoice();
  return VdxNewChoice<VdxChoiceRangeLongC>(vdxrat::TruncateTimes(choice->GetRat(VDX_CHOICE_FIRST), q),
                                           vdxrat::TruncateTimes(choice->GetRat(VDX_CHOICE_LAST), q), 1,
                                           vdxrat::TruncateTimes(r.GetDefaultRat(), q));
}

// The macro pastes the two member names into each handler as literals, so the lambdas need no
// captures. Resolutions are looked up on every call, which makes the pixel values follow a
// resolution change while the inches stay put.
#define VDX_PIXEL_RULE(member, rat, res)                                                                \
  VdxLongRule(member)                                                                                   \
      .Get([](R& t, int32_t i) { return PixelGet(t, rat, res, i); })                                    \
      .WindowGet([](R& t, int32_t w, int32_t i) { return PixelWindowGet(t, rat, res, w, i); })          \
      .Set([](R& t, VdxLongC v, int32_t i) { PixelSet(t, rat, res, v, i); })                            \
      .WindowSet([](R& t, VdxLongC v, int32_t w, int32_t i) { PixelWindowSet(t, rat, res, v, w, i); }) \
      .Choice([](R& t) { return PixelChoice(t, rat, res); })                                           \
      .Default([](R& t) { t.Of(rat).SetDefault(); })

// ---- the device window of the selected window

struct DeviceWindow {
  // The tag serves only as a starting point for reaching the other members. The window-dependent
  // values belong to whichever window is selected during the call, so callers hold the selector
  // still through UnderSelectorLock or a window walk.
  VdxTagBaseC& t;
  int32_t i;

  VdxLongC L(const char* member) const { return Get(t, member, i); }
  VdxLongC Rotation() const { return L("nFeederRotation"); }
  VdxLongC Mud() const { return L("wMud"); }
  VdxLongC XRes() const { return L("wXResolution"); }
  VdxLongC YRes() const { return L("wYResolution"); }

  // Pixels × wMud ÷ resolution gives 1/wMud inch: with wMud at 1200, 550 pixels at 200 become
  // 3300. For rotations 1 and 3 the device width is the image length, so the Y resolution must go
  // with it. The nFeederRotation rule below answers 1, which selects that branch.
  int32_t Width() const {
    switch (Rotation()) {
      case 0: case 2: return Scale(L("lWidth"), Mud(), XRes());
      case 1: case 3: return Scale(L("lLength"), Mud(), YRes());
      default: return 0;
    }
  }
  int32_t Length() const {
    switch (Rotation()) {
      case 0: case 2: return Scale(L("lLength"), Mud(), YRes());
      case 1: case 3: return Scale(L("lWidth"), Mud(), XRes());
      default: return 0;
    }
  }
  // In the quarter-turn cases the limit comes from the owner's device window, which is already in
  // device orientation, and is scaled by the basic resolution and not by the one chosen for the
  // scan.
  int32_t MaxWidth() const {
    CVdxSetting* owner = Owner(t);
    switch (Rotation()) {
      case 0: case 2: return Scale(L("nMaxWidth"), Mud(), XRes());
      case 1: case 3:
        return owner ? Scale(owner->GetDeviceWindowWidth(), Mud(), owner->GetBasicXResolution()) : 0;
      default: return 0;
    }
  }
  int32_t MaxLength() const {
    CVdxSetting* owner = Owner(t);
    switch (Rotation()) {
      case 0: case 2: return Scale(L("nMaxLength"), Mud(), YRes());
      case 1: case 3: {
        if (!owner) return 0;
        int64_t length = L("bSupportLongDocumentTag") != 0
                             ? int64_t(L("lCurrentLongPaperLength")) * Mud() * 10 / 254
                             : owner->GetDeviceWindowLength();
        return Scale(length, Mud(), owner->GetBasicYResolution());
      }
      default: return 0;
    }
  }
  // The low byte of the alignment chooses the side along the width, the next byte the side along
  // the length. With a quarter turn the device X runs along the image length, which is why
  // rotations 1 and 3 test the high byte and use the Y members.
  int32_t XPos() const {
    VdxLongC a = L("nFeederAlignment");
    switch (Rotation()) {
      case 0: {
        int64_t x;
        switch (a & 0xFF) {
          case 1: x = L("lXPos"); break;
          // Centred: half of the space the page leaves free is added to the window's own position.
          // A maximum of 1800, a page of 1200 and a position of 10 give 310. The subtraction is
          // done in 64 bits.
          case 2: x = L("lXPos") + (int64_t(L("nMaxWidth")) - L("lPageWidth")) / 2; break;
          case 4: x = int64_t(L("lXPos")) + L("nMaxWidth") - L("lPageWidth"); break;
          default: return 0;
        }
        return Scale(x, Mud(), XRes());
      }
      case 1:
        // The alignment rule gives 257, or 0x101, for front windows and 1025, or 0x401, for back
        // windows, so the front takes the 0x100 branch and the back the 0x400 branch.
        switch (a & 0xFF00) {
          case 0x100: return Scale(int64_t(L("nMaxLength")) - L("lPageLength"), Mud(), YRes());
          // Measures from the opposite end of the page: a page of 550 pixels with a window of 300
          // at position 50 leaves 200 pixels beyond the window, and that is its device position.
          case 0x400: return Scale(int64_t(L("lPageLength")) - L("lLength") - L("lYPos"), Mud(), YRes());
          default: return 0;
        }
      case 3:
        if ((a & 0xFF00) != 0x400) return 0;
        return Scale(int64_t(L("lYPos")) + L("nMaxLength") - L("lPageLength"), Mud(), YRes());
      default: return 0;
    }
  }
  // The counterpart of XPos with the two alignment bytes exchanged: the unturned case goes by the
  // high byte, rotation 3 by the low one.
  int32_t YPos() const {
    VdxLongC a = L("nFeederAlignment");
    switch (Rotation()) {
      case 0: {
        int64_t y;
        switch (a & 0xFF00) {
          case 0x100: y = L("lYPos"); break;
          case 0x200: y = L("lYPos") + (int64_t(L("nMaxLength")) - L("lPageLength")) / 2; break;
          case 0x400: y = int64_t(L("lYPos")) + L("nMaxLength") - L("lPageLength"); break;
          default: return 0;
        }
        return Scale(y, Mud(), YRes());
      }
      case 3:
        if ((a & 0xFF) != 4) return 0;
        return Scale(int64_t(L("lPageWidth")) - L("lWidth") - L("lXPos"), Mud(), XRes());
      default:  // a quarter turn: the image's X position lies across the feed; 0 for the alignments used
        return 0;
    }
  }
};

// Runs `compute` under the selector's lock (the device-window reads never see a stepped
// selector of another thread).
template <class F>
int32_t UnderSelectorLock(VdxTagBaseC& t, F compute) {
  CVdxSetting* owner = Owner(t);
  VdxTagBaseC* selector = owner ? owner->GetWindowSelector() : nullptr;
  CRIT_SECT* lock = selector ? selector->GetTagLock() : nullptr;
  // Without an owner, selector or lock there is nothing to guard with, and the value is computed
  // all the same.
  if (!lock) return compute();
  // One hold covers the whole computation, since a single result reads several members of the
  // selected window. The lock must let the same thread enter again: VdxGetScanArea holds it while
  // reading members whose rules come through here.
  CScopedLock<CRIT_SECT> held(*lock);
  return compute();
}

// The same for window w (clamped into −lWindowCountBack..lWindowCountFront), the selector set
// to w and put back.
template <class F>
int32_t InWindow(VdxTagBaseC& t, int32_t w, F compute) {
  CVdxSetting* owner = Owner(t);
  VdxTagBaseC* selector = owner ? owner->GetWindowSelector() : nullptr;
  if (!selector) return compute();
  int32_t front = Get(t, "lWindowCountFront", 0);
  int32_t back = Get(t, "lWindowCountBack", 0);
  // With one window on each side, 5 becomes 1 and −3 becomes −1, so an unknown window number is
  // answered with the outermost existing window of that side.
  w = std::max(-back, std::min(front, w));
  // The walk lives until compute has returned, so the result is finished before the selector goes
  // back to its former window.
  CVdxWindowWalk walk(selector);
  walk.Select(w);
  return compute();
}

// The second argument is the name of a DeviceWindow method. The small struct is made anew for each
// read, so nothing is cached between calls.
#define VDX_DEVICE_RULE(member, part)                                                           \
  VdxLongRule(member).Get([](R& t, int32_t i) {                                                 \
    return UnderSelectorLock(t, [&] { return DeviceWindow{t, i}.part(); });                     \
  })

// ---- windows of one side

template <class F>
void ForSide(CVdxSetting& setting, int32_t side, F visit) {
  VdxTagBaseC* selector = setting.GetWindowSelector();
  VdxTagBaseC* anchor = setting.FindTagByMemberName("lSetWindowXPos");
  if (!selector || !anchor) return;
  int32_t front = Get(*anchor, "lWindowCountFront", 0);
  int32_t back = Get(*anchor, "lWindowCountBack", 0);
  // A positive side means the front windows, a negative one the back windows, and 0 means both
  // together with window 0. With two front windows and one back window, side 1 visits 1 and 2,
  // side −1 visits −1, and side 0 visits −1 to 2.
  int32_t first = side > 0 ? 1 : -back;
  int32_t last = side < 0 ? -1 : front;
  CVdxWindowWalk walk(selector);
  for (int32_t w = first; w <= last; ++w) {
    if (side != 0 && w == 0) continue;
    walk.Select(w);
    visit();
  }
}

int32_t MinOverWindows(CVdxSetting& setting, int32_t side, const char* pos, const char* max) {
  VdxTagBaseC* anchor = setting.FindTagByMemberName(pos);
  if (!anchor) return 0;
  // Starting from the maximum means that a side without windows returns the maximum, and that no
  // position beyond it can become the result.
  int32_t result = Get(*anchor, max, 0);
  ForSide(setting, side, [&] { result = std::min(result, Get(*anchor, pos, 0)); });
  return result;
}

int32_t Union(CVdxSetting& setting, int32_t side, const char* pos, const char* extent, const char* max) {
  VdxTagBaseC* anchor = setting.FindTagByMemberName(pos);
  if (!anchor) return 0;
  int64_t start = Get(*anchor, max, 0);
  // The lowest possible end marks that no window has been seen; end then stays below start and the
  // result is 0.
  int64_t end = INT64_MIN;
  ForSide(setting, side, [&] {
    // Each window widens the span from the smallest start to the largest end. Windows at 100 with
    // extent 400 and at 300 with extent 600 give 100 to 900, hence 800, gaps and overlaps
    // included.
    int64_t p = Get(*anchor, pos, 0);
    start = std::min(start, p);
    end = std::max(end, p + Get(*anchor, extent, 0));
  });
  return end > start ? Clamp32(end - start) : 0;
}

// ---- OCR area in millimetres

// size × 25.4 + 1/2, truncated: whole millimetres, halves upward.
VdxLongC Millimetres(const CRat& inches) {
  CRat mm = vdxrat::Multiply(inches, vdxrat::Normalized(254000, 10000));
  // Adds one half as (2n + d) ÷ 2d, which needs no floating point. The default page of 1524/254 by
  // 699/254 inches is 152.4 by 69.9 mm and gives 152 and 70.
  return vdxrat::Truncate(vdxrat::Normalized(Clamp32(int64_t(mm.numerator) * 2 + mm.denominator),
                                             Clamp32(int64_t(mm.denominator) * 2)));
}

// The last position is one less than the extent, so that at least one millimetre of area is left:
// an extent of 152 allows 0 to 151.
CChoicePtr OcrPosChoice(R& t, const char* extent) {
  VdxLongC m = Millimetres(t.Of(extent).GetRat(0));
  return VdxNewChoice<VdxChoiceRangeLongC>(0, m - 1, 1, 0);
}

// What remains after the position is both the upper limit and the default: an extent of 152 with a
// position of 20 allows up to 132. The size range therefore changes whenever the position does.
CChoicePtr OcrSizeChoice(R& t, const char* extent, const char* pos) {
  VdxLongC max = Millimetres(t.Of(extent).GetRat(0)) - t.Of(pos).GetLong(0);
  return VdxNewChoice<VdxChoiceRangeLongC>(0, max, 1, max);
}

const VdxLongRule kLongRules[] = {
    VDX_PIXEL_RULE("lPageWidth", "ratPageWidth", "wXResolution"),
    VDX_PIXEL_RULE("lPageLength", "ratPageLength", "wYResolution"),
    VDX_PIXEL_RULE("lXPos", "ratXPos", "wXResolution"),
    VDX_PIXEL_RULE("lYPos", "ratYPos", "wYResolution"),
    VDX_PIXEL_RULE("lWidth", "ratWidth", "wXResolution"),
    VDX_PIXEL_RULE("lLength", "ratLength", "wYResolution"),
    VdxLongRule("nMaxWidth")
        .Get([](R& t, int32_t i) { return PixelGet(t, "ratMaxWidth", "wXResolution", i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return PixelWindowGet(t, "ratMaxWidth", "wXResolution", w, i); }),
    VdxLongRule("nMaxLength")
        .Get([](R& t, int32_t i) { return PixelGet(t, "ratMaxLength", "wYResolution", i); })
        .WindowGet([](R& t, int32_t w, int32_t i) { return PixelWindowGet(t, "ratMaxLength", "wYResolution", w, i); }),
    VdxLongRule("nFeederRotation")
        .Get([](R&, int32_t) { return VdxLongC(1); })
        .WindowGet([](R&, int32_t, int32_t) { return VdxLongC(1); }),
    VdxLongRule("nFeederAlignment")
        .Get([](R& t, int32_t i) { return Get(t, "lWindow", i) < 0 ? VdxLongC(1025) : VdxLongC(257); })
        .WindowGet([](R&, int32_t w, int32_t) { return w < 0 ? VdxLongC(1025) : VdxLongC(257); }),
    VdxLongRule("wSetWindowXResolution").Get([](R&, int32_t) { return VdxLongC(200); }),
    VdxLongRule("wSetWindowYResolution").Get([](R&, int32_t) { return VdxLongC(200); }),
    VDX_DEVICE_RULE("lSetWindowWidth", Width).WindowGet([](R& t, int32_t w, int32_t i) {
      return InWindow(t, w, [&] {
        // The position handler below limits X to the maximum width. The width is measured from
        // that limited start so the far edge stays in place: X 2100, width 50 and a maximum of
        // 2000 give 150.
        int64_t x = Get(t, "lSetWindowXPos", 0), width = t.GetLong(i);
        int64_t start = std::min<int64_t>(x, Get(t, "lSetWindowMaxWidth", 0));
        return start < x + width ? Clamp32(x + width - start) : 0;
      });
    }),
    VDX_DEVICE_RULE("lSetWindowLength", Length).WindowGet([](R& t, int32_t w, int32_t i) {
      return InWindow(t, w, [&] {
        int64_t y = Get(t, "lSetWindowYPos", 0), length = t.GetLong(i);
        int64_t start = std::min<int64_t>(y, Get(t, "lSetWindowMaxLength", 0));
        return start < y + length ? Clamp32(y + length - start) : 0;
      });
    }),
    VDX_DEVICE_RULE("lSetWindowXPos", XPos).WindowGet([](R& t, int32_t w, int32_t i) {
      return InWindow(t, w, [&] { return std::min(t.GetLong(i), Get(t, "lSetWindowMaxWidth", i)); });
    }),
    VDX_DEVICE_RULE("lSetWindowYPos", YPos).WindowGet([](R& t, int32_t w, int32_t i) {
      return InWindow(t, w, [&] { return std::min(t.GetLong(i), Get(t, "lSetWindowMaxLength", i)); });
    }),
    VDX_DEVICE_RULE("lSetWindowMaxWidth", MaxWidth).WindowGet([](R& t, int32_t, int32_t i) { return t.GetLong(i); }),
    VDX_DEVICE_RULE("lSetWindowMaxLength", MaxLength).WindowGet([](R& t, int32_t, int32_t i) { return t.GetLong(i); }),
    VdxLongRule("lRequestXPos").Get([](R& t, int32_t) {
      // Goes back from 1/wMud inch to pixels at the scan resolution: with wMud at 1200, 7200 units
      // at 200 are 1200 pixels. The axes remain those of the device, and a wMud of 0 gives 0.
      return Scale(Get(t, "lSetWindowXPos", 0), Get(t, "wXResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lRequestYPos").Get([](R& t, int32_t) {
      return Scale(Get(t, "lSetWindowYPos", 0), Get(t, "wYResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lRequestWidth").Get([](R& t, int32_t) {
      return Scale(Get(t, "lSetWindowWidth", 0), Get(t, "wXResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lRequestLength").Get([](R& t, int32_t) {
      return Scale(Get(t, "lSetWindowLength", 0), Get(t, "wYResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lScannerMaxWidth").Get([](R& t, int32_t) {
      return Scale(Get(t, "lSetWindowMaxWidth", 0), Get(t, "wXResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lScannerMaxLength").Get([](R& t, int32_t) {
      return Scale(Get(t, "lSetWindowMaxLength", 0), Get(t, "wYResolution", 0), Get(t, "wMud", 0));
    }),
    VdxLongRule("lRequestFrontWidth").Get([](R& t, int32_t) {
      CVdxSetting* owner = Owner(t);
      return owner ? Scale(VdxGetUnionWidth(*owner, 1), Get(t, "wXResolution", 0), Get(t, "wMud", 0)) : 0;
    }),
    VdxLongRule("lRequestBackWidth").Get([](R& t, int32_t) {
      CVdxSetting* owner = Owner(t);
      return owner ? Scale(VdxGetUnionWidth(*owner, -1), Get(t, "wXResolution", 0), Get(t, "wMud", 0)) : 0;
    }),
    VdxLongRule("bAutoSize").Set([](R& t, VdxLongC v, int32_t i) {
      // The flag must be in the cell before the reset, because VdxResetOcrArea reads bAutoSize to
      // choose between the scanner's maximum and the page size.
      t.SetCell(v, i);
      if (CVdxSetting* owner = Owner(t)) VdxResetOcrArea(*owner);
    }),
    VdxLongRule("nOcrXPos").Choice([](R& t) { return OcrPosChoice(t, "ratWidthEx"); }),
    VdxLongRule("nOcrYPos").Choice([](R& t) { return OcrPosChoice(t, "ratLengthEx"); }),
    VdxLongRule("nOcrWidth").Choice([](R& t) { return OcrSizeChoice(t, "ratWidthEx", "nOcrXPos"); }),
    VdxLongRule("nOcrLength").Choice([](R& t) { return OcrSizeChoice(t, "ratLengthEx", "nOcrYPos"); }),
    VdxLongRule("nImpYPos").Choice([](R& t) {
      // The fixed limit holds while nImpYPosFrom is not 0. At 0 the limit follows the device's
      // maximum length, and without an owner only position 0 remains.
      VdxLongC max = 80;
      if (Get(t, "nImpYPosFrom", 0) == 0) {
        CVdxSetting* owner = Owner(t);
        max = owner ? Millimetres(owner->GetDeviceMaxLength()) : 0;
      }
      return VdxNewChoice<VdxChoiceRangeLongC>(0, max, 1, 0);
    }),
    // The add-on text's place in millimetres: across the length, then across the width.
    VdxLongRule("nAddonXPos").Choice([](R& t) {
      return VdxNewChoice<VdxChoiceRangeLongC>(0, Millimetres(t.Of("ratLengthEx").GetRat(0)), 1, 0);
    }),
    VdxLongRule("nAddonYPos").Choice([](R& t) {
      return VdxNewChoice<VdxChoiceRangeLongC>(0, Millimetres(t.Of("ratWidthEx").GetRat(0)), 1, 0);
    }),
};

// The ranges depend on one another: positions are bounded by the page, and extents by the page
// less the position. A clamped extent is therefore settled only when page and position have been
// clamped before it. The page width limit of 1150/127 inches is 230 mm, the width of the
// scanner-maximum row.
const VdxRatRule kRatRules[] = {
    VdxRatRule("ratPageWidth")
        .Set([](Q& t, const tagRATVAL& v, int32_t i) { ResetWindows(t, v, i, "ratXPos", "ratWidth"); })
        .Choice([](Q&) { return RatRange(CRat(0), vdxrat::Normalized(1150, 127), DefaultPageWidth()); })
        .Clamp(&ClampOnce),
    VdxRatRule("ratPageLength")
        .Set([](Q& t, const tagRATVAL& v, int32_t i) { ResetWindows(t, v, i, "ratYPos", "ratLength"); })
        .Choice([](Q& t) { return RatRange(CRat(0), t.Of("ratMaxLength").GetRat(0), DefaultPageLength()); })
        .Clamp(&ClampOnce),
    VdxRatRule("ratXPos")
        .Choice([](Q& t) { return RatRange(CRat(0), t.Of("ratPageWidth").GetRat(0), CRat(0)); })
        .Clamp(&ClampEveryWindow),
    VdxRatRule("ratYPos")
        .Choice([](Q& t) { return RatRange(CRat(0), t.Of("ratPageLength").GetRat(0), CRat(0)); })
        .Clamp(&ClampEveryWindow),
    VdxRatRule("ratWidth")
        .Choice([](Q& t) {
          CRat w = t.Of("ratPageWidth").GetRat(0);
          return RatRange(CRat(0), vdxrat::Subtract(w, t.Of("ratXPos").GetRat(0)), w);
        })
        .Clamp(&ClampEveryWindow),
    VdxRatRule("ratLength")
        .Choice([](Q& t) {
          CRat l = t.Of("ratPageLength").GetRat(0);
          return RatRange(CRat(0), vdxrat::Subtract(l, t.Of("ratYPos").GetRat(0)), l);
        })
        .Clamp(&ClampEveryWindow),
    VdxRatRule("ratWidthEx").Get([](Q& t, int32_t i) {
      // With automatic size on, the extent is the scanner's maximum and not the window's, so the
      // OCR and add-on ranges built on it widen accordingly.
      return t.Of(t.Of("bAutoSize").GetLong(0) != 0 ? "ratMaxWidth" : "ratWidth").GetRat(i);
    }),
    VdxRatRule("ratLengthEx").Get([](Q& t, int32_t i) {
      return t.Of(t.Of("bAutoSize").GetLong(0) != 0 ? "ratMaxLength" : "ratLength").GetRat(i);
    }),
    VdxRatRule("ratMaxWidth").Choice([](Q& t) {
      CVdxSetting* owner = Owner(t);
      return VdxNewChoice<VdxChoiceAnyRatC>(&t, owner ? owner->GetEffectiveMaxWidth() : CRat(0));
    }),
    VdxRatRule("ratMaxLength").Choice([](Q& t) {
      CVdxSetting* owner = Owner(t);
      return VdxNewChoice<VdxChoiceAnyRatC>(&t, owner ? owner->GetEffectiveMaxLength() : CRat(0));
    }),
};

const VdxAsciiRule kAsciiRules[] = {
    VdxAsciiRule("strPageSize")
        .Get([](A& t) { return PageSizeText(t); })
        .Set(&SelectPageSize)
        .Choice([](A&) { return PageSizeChoice(false); }),
    VdxAsciiRule("strPageSizeEx")
        .Get([](A& t) {
          return t.Of("bAutoSize").GetLong(0) != 0 ? Display(kVdxPageSizeAutoDetection) : t.Of("strPageSize").GetAscii();
        })
        .Set([](A& t, const char* text) {
          if (std::strcmp(text, kVdxPageSizeAutoDetection) == 0 ||
              std::strcmp(text, Display(kVdxPageSizeAutoDetection)) == 0) {
            // Only the flag changes. The page size stays as it was, so strPageSize still names the
            // earlier size and shows again once detection is turned off.
            t.Of("bAutoSize").SetLong(1, 0);
            return;
          }
          // Detection is switched off before the size is set, so that the OCR reset at the end of
          // SelectPageSize already works from the page size and not from the scanner's maximum.
          t.Of("bAutoSize").SetLong(0, 0);
          t.Of("strPageSize").SetAscii(text);
        })
        .Choice([](A&) { return PageSizeChoice(true); }),
};

}  // namespace

// These two are lookup keys for the localizer as well as accepted input, so changing the wording
// affects both the translation and the comparison in strPageSizeEx.
const char* const kVdxPageSizeCustom = "Custom";
const char* const kVdxPageSizeAutoDetection = "Auto-detection";

// The three accessors return static tables that the caller must not free, and count must point to
// valid storage because it is written unconditionally.
const VdxLongRule* VdxGeometryLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

const VdxRatRule* VdxGeometryRatRules(size_t* count) {
  *count = sizeof kRatRules / sizeof kRatRules[0];
  return kRatRules;
}

const VdxAsciiRule* VdxGeometryAsciiRules(size_t* count) {
  *count = sizeof kAsciiRules / sizeof kAsciiRules[0];
  return kAsciiRules;
}

void VdxGetPageSizeTable(VdxPageSizeEntry (&rows)[VDX_PAGE_SIZE_COUNT]) {
  CRat maximumLength;
  {
    // Copies the shared length and releases the lock at once; the rows are filled from the copy.
    std::lock_guard<std::mutex> lock(g_maximumLock);
    maximumLength = g_maximumRowLength;
  }
  for (int32_t r = 0; r < VDX_PAGE_SIZE_COUNT; ++r) {
    rows[r].name = kPageNames[r];
    rows[r].width = TableRat(kPageTenthsOfMm[r][0]);
    rows[r].length = TableRat(kPageTenthsOfMm[r][1]);
    rows[r].scannerMaximum = r == VDX_PAGE_SIZE_COUNT - 1;
    rows[r].isDefault = r == 0;
  }
  // Applies to the last row alone, the one flagged scannerMaximum. Until a length has been
  // recorded the row keeps 0, so it cannot match a page of real length.
  if (maximumLength.numerator != 0) rows[VDX_PAGE_SIZE_COUNT - 1].length = maximumLength;
}

void VdxUpdateScannerMaximum(CVdxSetting& setting) {
  VdxTagBaseC* length = setting.FindTagByMemberName("ratMaxLength");
  if (!length) return;
  // Read before the lock is taken, so that no parameter code runs while g_maximumLock is held.
  CRat kept = length->GetRat(0);
  std::lock_guard<std::mutex> lock(g_maximumLock);
  // Test and store share one hold, so two settings reporting at the same time cannot both find 0
  // and overwrite each other. A length of 0 is ignored and leaves the place open for a later
  // report.
  if (g_maximumRowLength.numerator == 0 && kept.numerator != 0) g_maximumRowLength = kept;
}

void VdxResetOcrArea(CVdxSetting& setting) {
  VdxTagBaseC* selector = setting.GetWindowSelector();
  VdxTagBaseC* anchor = setting.FindTagByMemberName("strPageSizeEx");
  if (!selector || !anchor) return;
  int32_t front = Get(*anchor, "lWindowCountFront", 0);
  int32_t back = Get(*anchor, "lWindowCountBack", 0);
  CVdxWindowWalk walk(selector);
  for (int32_t w = -back; w <= front; ++w) {
    walk.Select(w);
    // The positions go to 0 before the sizes are written, because the range of nOcrWidth and
    // nOcrLength is the extent less the position.
    VdxSibling(*anchor, "nOcrXPos").SetLong(0, 0);
    VdxSibling(*anchor, "nOcrYPos").SetLong(0, 0);
    bool detected = Get(*anchor, "bAutoSize", 0) != 0;
    // Works from the whole page or the scanner's maximum, not from the window's own extent. The
    // default page with automatic size off gives an area of 152 by 70 mm in each window.
    CRat width = VdxSibling(*anchor, detected ? "ratMaxWidth" : "ratPageWidth").GetRat(0);
    CRat length = VdxSibling(*anchor, detected ? "ratMaxLength" : "ratPageLength").GetRat(0);
    VdxSibling(*anchor, "nOcrWidth").SetLong(Millimetres(width), 0);
    VdxSibling(*anchor, "nOcrLength").SetLong(Millimetres(length), 0);
  }
}

int32_t VdxGetMinOverWindowsX(CVdxSetting& s, int32_t side) {
  return MinOverWindows(s, side, "lSetWindowXPos", "lSetWindowMaxWidth");
}
int32_t VdxGetMinOverWindowsY(CVdxSetting& s, int32_t side) {
  return MinOverWindows(s, side, "lSetWindowYPos", "lSetWindowMaxLength");
}
int32_t VdxGetUnionWidth(CVdxSetting& s, int32_t side) {
  return Union(s, side, "lSetWindowXPos", "lSetWindowWidth", "lSetWindowMaxWidth");
}
int32_t VdxGetUnionLength(CVdxSetting& s, int32_t side) {
  return Union(s, side, "lSetWindowYPos", "lSetWindowLength", "lSetWindowMaxLength");
}

int32_t VdxGetScanArea(CVdxSetting& setting, VdxRect* rect) {
  VdxTagBaseC* anchor = setting.FindTagByMemberName("lSetWindowXPos");
  if (!anchor || !rect) return 0;
  VdxTagBaseC* selector = setting.GetWindowSelector();
  CRIT_SECT* lock = selector ? selector->GetTagLock() : nullptr;
  // Held across all four reads so that the rectangle describes a single window even if another
  // thread wants to step the selector.
  if (lock) lock->Lock();
  // Unlocks in a destructor, so the lock is also released when one of the reads throws.
  struct Leave {
    CRIT_SECT* lock;
    ~Leave() { if (lock) lock->Unlock(); }
  } leave{lock};
  // Collected in a local first, so the caller's rectangle changes only after all four values have
  // been read. The return value is the length, and 0 with an untouched rectangle means a missing
  // tag or a null pointer.
  VdxRect r{Get(*anchor, "lSetWindowXPos", 0), Get(*anchor, "lSetWindowYPos", 0),
            Get(*anchor, "lSetWindowWidth", 0), Get(*anchor, "lSetWindowLength", 0)};
  *rect = r;
  return r.length;
}

int32_t VdxGetScanAreaPixels(CVdxSetting& setting, VdxRect* rect) {
  VdxTagBaseC* anchor = setting.FindTagByMemberName("lSetWindowXPos");
  if (!anchor || !rect) return 0;
  VdxRect area{};
  VdxGetScanArea(setting, &area);
  int64_t x = Get(*anchor, "wXResolution", 0), y = Get(*anchor, "wYResolution", 0), mud = Get(*anchor, "wMud", 0);
  // X and width go with the X resolution, Y and length with the Y resolution, each truncated by
  // itself.
  VdxRect r{Scale(area.x, x, mud), Scale(area.y, y, mud), Scale(area.width, x, mud), Scale(area.length, y, mud)};
  *rect = r;
  return r.length;
}

int32_t VdxGetLineBytes(int32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel) {
  // Each sample's row is padded to 32 bits before the samples are multiplied in. A width of 1201
  // with 8 bits and 3 samples is 9608 bits, padded to 9632, or 1204 bytes, and 3612 for the line.
  // One-bit data of width 1200 takes 152 bytes.
  int64_t bits = (int64_t(width) * bitsPerSample + 31) & ~int64_t(31);
  return Clamp32(bits * samplesPerPixel / 8);
}

// Each width is padded on its own before the sum: two 8-bit single-sample rows of 1201 take 1204 +
// 1204 = 2408 bytes, whereas one row of 2402 would take 2404.
int32_t VdxGetLineBytesPair(int32_t width1, int32_t width2, uint16_t bitsPerSample, uint16_t samplesPerPixel) {
  return Clamp32(int64_t(VdxGetLineBytes(width1, bitsPerSample, samplesPerPixel)) +
                 VdxGetLineBytes(width2, bitsPerSample, samplesPerPixel));
}

int32_t VdxGetDuplexLineBytes(int32_t width, uint16_t bitsPerSample, uint16_t samplesPerPixel) {
  // Doubles in 64 bits, so a very long line saturates at INT32_MAX and does not turn negative.
  return Clamp32(2 * int64_t(VdxGetLineBytes(width, bitsPerSample, samplesPerPixel)));
}

// Computes value × a ÷ b, so the target resolution goes first: 550 pixels with a = 300 and b = 200
// give 825. A b of 0 gives 0.
int32_t VdxScaleByResolution(uint16_t a, uint16_t b, int32_t value) { return Scale(value, a, b); }
