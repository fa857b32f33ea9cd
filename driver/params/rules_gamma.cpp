// Gamma tables: nine side tables (grey, red, green and blue of each side, ultraviolet of the
// front), each the stored table or the curve of its channel's factor; four per-colour views that
// write both sides; and the generic views that the gamma dialog edits through nGammaIndex.
#include <cmath>
#include <cstring>

#include "rat_math.h"
#include "setting.h"
#include "tag_rules.h"

namespace {

typedef VdxRuleLongC R;

// Holds member names, not tag pointers, so one constant table serves every setting; t.Of resolves
// a name when a rule runs.
struct Channel {
  VdxLongC index;  // the id of its table
  const char* table;
  const char* mode;
  const char* factor;
};

// Both lookups scan the whole table, so row order is free, but index and table name must each stay
// unique because the first match wins.
const Channel kChannels[] = {
    {238, "nGammaTableGrayFront", "nGammaModeGrayFront", "ratGammaFactorGrayFront"},
    {239, "nGammaTableRedFront", "nGammaModeRedFront", "ratGammaFactorRedFront"},
    {240, "nGammaTableGreenFront", "nGammaModeGreenFront", "ratGammaFactorGreenFront"},
    {241, "nGammaTableBlueFront", "nGammaModeBlueFront", "ratGammaFactorBlueFront"},
    {242, "nGammaTableGrayBack", "nGammaModeGrayBack", "ratGammaFactorGrayBack"},
    {243, "nGammaTableRedBack", "nGammaModeRedBack", "ratGammaFactorRedBack"},
    {244, "nGammaTableGreenBack", "nGammaModeGreenBack", "ratGammaFactorGreenBack"},
    {245, "nGammaTableBlueBack", "nGammaModeBlueBack", "ratGammaFactorBlueBack"},
    {448, "nGammaTableUVFront", "nGammaModeUVFront", "ratGammaFactorUVFront"},
};

// Returns null for a name that is no side table; SideTable then answers with the stored array.
const Channel* ChannelOfTable(const char* table) {
  for (const Channel& c : kChannels) {
    if (std::strcmp(c.table, table) == 0) return &c;
  }
  return nullptr;
}

// The channel that nGammaIndex selects, or null.
const Channel* Selected(VdxTagBaseC& t) {
  // The index is read anew on each call, so the generic views switch channel as soon as
  // nGammaIndex changes: 240 selects the table, mode and factor of GreenFront, and a value not in
  // kChannels selects none.
  VdxLongC index = VdxSibling(t, "nGammaIndex").GetLong(0);
  for (const Channel& c : kChannels) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

// A side table: the curve of the channel's factor while its mode is 1, else the stored table.
// A factor of 0 or below gives the identity; entries stay within 0..255.
void SideTable(R& t, VdxLongC* values) {
  // One function serves all nine tables and finds its own mode and factor through the member name
  // of the tag being read.
  const Channel* channel = ChannelOfTable(t.GetMemberName());
  // With mode 1 the stored table is neither read nor changed, so it comes back as it was once the
  // mode is set to another value.
  if (!channel || t.Of(channel->mode).GetLong(0) != 1) {
    t.GetStoredArray(values);
    return;
  }
  CRat gamma = t.Of(channel->factor).GetRat(0);
  int32_t n = t.GetArrayLength();
  double g = vdxrat::ToDouble(gamma);
  for (int32_t i = 0; i < n; ++i) {
    // With factor 2, entry 64 is 256 * (64/256)^(1/2) = 128; with factor 1/2 it is 256 * (1/4)^2 =
    // 16. Testing g first also avoids dividing by zero.
    double v = g > 0 ? std::floor(256.0 * std::pow(i / 256.0, 1.0 / g)) : double(i);
    // The base of 256 is fixed and does not follow the array length, so the limit matters for an
    // index above 255: entry 300 of the identity becomes 255.
    values[i] = VdxLongC(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Writes the stored cells, so the default table maps each index to itself; it does not touch the
// channel's mode or factor.
void Identity(R& t) {
  for (int32_t i = 0, n = t.GetArrayLength(); i < n; ++i) t.SetCell(i, i);
}

// Replaces only the array read and the default; this rule defines no write of its own.
#define VDX_SIDE_TABLE(member) VdxLongRule(member).GetArray(&SideTable).Default(&Identity)

// Reading shows the front table alone, so a difference between the sides stays hidden here until a
// write or a reset makes both go through the same call.
#define VDX_COLOUR_VIEW(member, front, back)                                            \
  VdxLongRule(member)                                                                   \
      .GetArray([](R& t, VdxLongC* v) { t.Of(front).GetArray(v); })                    \
      .SetArray([](R& t, const VdxLongC* v) {                                           \
        t.Of(front).SetArray(v);                                                        \
        t.Of(back).SetArray(v);                                                         \
      })                                                                                \
      .Default([](R& t) {                                                               \
        t.Of(front).SetDefault();                                                       \
        t.Of(back).SetDefault();                                                        \
      })

// Built from the single value 0, to agree with the 0 that the generic mode and factor read when no
// channel is selected.
CChoicePtr NoChannel() { return VdxNewChoice<VdxChoiceListLongC>(VdxLongC(0)); }

const VdxLongRule kLongRules[] = {
    VDX_SIDE_TABLE("nGammaTableGrayFront"),
    VDX_SIDE_TABLE("nGammaTableGrayBack"),
    VDX_SIDE_TABLE("nGammaTableRedFront"),
    VDX_SIDE_TABLE("nGammaTableRedBack"),
    VDX_SIDE_TABLE("nGammaTableGreenFront"),
    VDX_SIDE_TABLE("nGammaTableGreenBack"),
    VDX_SIDE_TABLE("nGammaTableBlueFront"),
    VDX_SIDE_TABLE("nGammaTableBlueBack"),
    VDX_SIDE_TABLE("nGammaTableUVFront"),
    VDX_COLOUR_VIEW("nGammaTableGray", "nGammaTableGrayFront", "nGammaTableGrayBack"),
    VDX_COLOUR_VIEW("nGammaTableRed", "nGammaTableRedFront", "nGammaTableRedBack"),
    VDX_COLOUR_VIEW("nGammaTableGreen", "nGammaTableGreenFront", "nGammaTableGreenBack"),
    VDX_COLOUR_VIEW("nGammaTableBlue", "nGammaTableBlueFront", "nGammaTableBlueBack"),
    // The generic views: with no channel selected, reads give 0 and writes do nothing.
    VdxLongRule("nGammaTable")
        .GetArray([](R& t, VdxLongC* v) {
          // Without a channel v is not written at all, so its content is then whatever the caller
          // put there.
          if (const Channel* c = Selected(t)) t.Of(c->table).GetArray(v);
        })
        .SetArray([](R& t, const VdxLongC* v) {
          if (const Channel* c = Selected(t)) t.Of(c->table).SetArray(v);
        })
        .Default([](R& t) {
          // Resets the selected side table only, unlike the colour views, which reset both sides.
          if (const Channel* c = Selected(t)) t.Of(c->table).SetDefault();
        })
        .Choice([](R& t) {
          const Channel* c = Selected(t);
          // Passes on the choice of the real table, so the view offers the same values as the
          // parameter it stands for.
          return c ? t.Of(c->table).GetChoice() : NoChannel();
        }),
    VdxLongRule("nGammaMode")
        .Get([](R& t, int32_t i) {
          const Channel* c = Selected(t);
          return c ? t.Of(c->mode).GetLong(i) : 0;
        })
        .Set([](R& t, VdxLongC v, int32_t i) {
          // With nGammaIndex at 448, setting nGammaMode to 1 sets nGammaModeUVFront, and the next
          // read of nGammaTable gives the computed curve.
          if (const Channel* c = Selected(t)) t.Of(c->mode).SetLong(v, i);
        })
        .Choice([](R& t) {
          const Channel* c = Selected(t);
          return c ? t.Of(c->mode).GetChoice() : NoChannel();
        }),
    VdxLongRule("ratGammaFactor")
        .GetRat([](R& t, int32_t i) {
          const Channel* c = Selected(t);
          return c ? t.Of(c->factor).GetRat(i) : CRat(0);
        })
        .SetRat([](R& t, const tagRATVAL& v, int32_t i) {
          // The write goes through the selected factor's own SetRat, so nothing is kept in the
          // view; a table in mode 1 follows the new factor at its next read.
          if (const Channel* c = Selected(t)) t.Of(c->factor).SetRat(v, i);
        })
        .Choice([](R& t) {
          const Channel* c = Selected(t);
          return c ? t.Of(c->factor).GetChoice() : NoChannel();
        }),
};

}  // namespace

const VdxLongRule* VdxGammaLongRules(size_t* count) {
  *count = sizeof kLongRules / sizeof kLongRules[0];
  return kLongRules;
}

// The rational view ratGammaFactor is listed among the long rules with GetRat and SetRat, so this
// list is empty; callers must go by the count, as the pointer is null.
const VdxRatRule* VdxGammaRatRules(size_t* count) {
  *count = 0;
  return nullptr;
}
