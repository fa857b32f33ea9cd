// The adjustment page of the KT-40/KT-70 and its measurement table.
#include "qel_cdb_data.h"

#include <algorithm>
#include <cstring>

#include "qel_trace.h"

namespace vsl {

namespace {

constexpr QelFieldDesc B(uint8_t at) { return {kFieldByte, at, 0, 0}; }
constexpr QelFieldDesc W(uint8_t at) { return {kFieldU16, at, 0, 0}; }

// The flatbed fields share their bytes with the feeder fields.
const QelFieldDesc kAdjustFields[AdjustField::Count] = {
    B(2),  B(0),  W(4),  W(6),  W(8),  W(10), W(12), W(14), B(18), B(16), W(20), W(22), W(24),
    W(26), W(28), W(30), B(2),  B(3),  B(18), B(3),  B(18), B(0),  B(1),  B(16), B(1),  B(16),
};

// The last word field starts at byte 30, so 32 bytes hold every field. Without a page SetValue
// would return false for each of them.
const uint8_t kNewPage[32] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Indexed like m_pairs: Dump prints name i beside pair i, so the order here must follow the
// AdjustPair numbers.
const char* const kPairNames[AdjustPair::Count] = {
    "Current_Front",       "CurrentRed_Front",     "CurrentGreen_Front",  "CurrentBlue_Front",
    "Current_Back",        "CurrentRed_Back",      "CurrentGreen_Back",   "CurrentBlue_Back",
    "Dark_Front",          "Dark_Back",            "Saturate_Front",      "Saturate_Back",
    "Target_Front",        "Target_Back",          "Reference_Front",     "ReferenceRed_Front",
    "ReferenceGreen_Front", "ReferenceBlue_Front", "Reference_Back",      "ReferenceRed_Back",
    "ReferenceGreen_Back", "ReferenceBlue_Back",
};

}  // namespace

CQelAdjustData::CQelAdjustData() : CQelTableData({kAdjustFields, AdjustField::Count}) { SetData(kNewPage, 32); }

CQelAdjustData::CQelAdjustData(const CQelAdjustData& other) : CQelTableData({kAdjustFields, AdjustField::Count}) {
  *this = other;
}

CQelAdjustData& CQelAdjustData::operator=(const CQelAdjustData& other) {
  if (this == &other) return *this;
  CopyFrom(other);
  CopyPairs(other);
  m_saved = other.m_saved;
  return *this;
}

void CQelAdjustData::CopyPairs(const CQelAdjustData& other) {
  std::copy(other.m_pairs, other.m_pairs + AdjustPair::Count, m_pairs);
}

// Sets the fields first to last, both included, counting down when first is the larger: 4 to 2
// sets 4, 3, 2. The first refused field ends it with false, and the fields set before it keep the
// new value.
bool CQelAdjustData::SetFieldRange(unsigned first, unsigned last, uint32_t value) {
  const int step = first <= last ? 1 : -1;
  for (int i = static_cast<int>(first);; i += step) {
    if (!SetValue(static_cast<unsigned>(i), value)) return false;
    if (i == static_cast<int>(last)) return true;
  }
}

bool CQelAdjustData::SetPair(unsigned index, int32_t power, int32_t level) {
  if (index >= AdjustPair::Count) return false;
  m_pairs[index] = {power, level};
  return true;
}

// Copies the first eight pairs to the eight reference slots, in the same order. Pair 5 with power
// -1, for example, takes its power from field 10, the first back LED; the level is copied as it is
// and the source pair is not changed.
bool CQelAdjustData::SetReferencePairs() {
  // The LED field each reference pair was lit with, for a measurement made with the page's own
  // LED values (power -1).
  static const unsigned kLedOf[8] = {2, 2, 3, 4, 10, 10, 11, 12};
  for (unsigned i = 0; i < 8; ++i) {
    QelLevelPair p = m_pairs[i];
    if (p.power < 0) p.power = static_cast<int32_t>(GetValue(kLedOf[i]));
    m_pairs[AdjustPair::ReferenceFront + i] = p;
  }
  return true;
}

// Multiplies the target level by the power needed per level, taken between the dark measurement
// and the given pair. With dark at power 0 and level 10, a pair at power 200 and level 110 and a
// target of 150, the field gets 200 * 150 / 100 = 300.
bool CQelAdjustData::SetLedFromPair(unsigned field, unsigned pair, bool front) {
  if (pair >= AdjustPair::Count) return false;
  const QelLevelPair dark = m_pairs[front ? AdjustPair::DarkFront : AdjustPair::DarkBack];
  const QelLevelPair p = m_pairs[pair];
  const int64_t target = m_pairs[AdjustPair::TargetFront].level;
  int64_t value = 0;
  // Equal levels would divide by zero, so they leave 0, which is then stored. The 64-bit operands
  // keep the product from overflowing.
  if (p.level != dark.level) value = (int64_t(p.power) - dark.power) * target / (int64_t(p.level) - dark.level);
  // Also stops a negative result from becoming a huge unsigned value; the field then keeps its old
  // content.
  if (value < 0 || value > 0xFFFF) return false;
  return SetValue(field, static_cast<uint32_t>(value));
}

bool CQelAdjustData::SavePage() {
  const uint8_t* d = Data();
  if (!d) return false;
  m_saved.assign(d, d + GetSize());
  return true;
}

// Works once for each save: the copy is dropped after use, so a second call returns false until
// SavePage runs again. The level pairs are not restored.
bool CQelAdjustData::RestorePage() {
  if (m_saved.empty() || !SetData(m_saved.data(), m_saved.size())) return false;
  m_saved.clear();
  return true;
}

void CQelAdjustData::Dump() {
  if (!QelTraceEnabled() || GetSize() < kPageSize) return;
  auto v = [this](unsigned f) { return static_cast<int>(GetValue(f)); };
  QelTrace("CQelAdjustData------------------------------------------->");
  QelTrace("\tFeeder_Front_Offset = %d", v(0));
  QelTrace("\tFeeder_Front_Gain = %d", v(1));
  QelTrace("\tFeeder_Front_LED = (%d, %d, %d)", v(2), v(3), v(4));
  QelTrace("\tFeeder_Front_OppositeLED = (%d, %d, %d)", v(5), v(6), v(7));
  QelTrace("\tFeeder_Back_Offset = %d", v(8));
  QelTrace("\tFeeder_Back_Gain = %d", v(9));
  QelTrace("\tFeeder_Back_LED = (%d, %d, %d)", v(10), v(11), v(12));
  QelTrace("\tFeeder_Back_OppositeLED = (%d, %d, %d)", v(13), v(14), v(15));
  QelTrace("\tFlatbed_Offset_Red = %d", v(16));
  QelTrace("\tFlatbed_Offset_Green = %d", v(17));
  QelTrace("\tFlatbed_Offset_Blue = %d", v(18));
  QelTrace("\tFlatbed_Offset_Gray_Odd = %d", v(19));
  QelTrace("\tFlatbed_Offset_Gray_Even = %d", v(20));
  QelTrace("\tFlatbed_Gain_Red = %d", v(21));
  QelTrace("\tFlatbed_Gain_Green = %d", v(22));
  QelTrace("\tFlatbed_Gain_Blue = %d", v(23));
  QelTrace("\tFlatbed_Gain_Gray_Odd = %d", v(24));
  QelTrace("\tFlatbed_Gain_Gray_Even = %d", v(25));
  QelTrace("\tResult");
  // Prints each front pair next to its back pair: 0 and 4 are Current_Front and Current_Back, 14
  // and 18 the Reference ones.
  static const unsigned kOrder[AdjustPair::Count] = {0,  4,  1,  5,  2,  6,  3,  7,  8,  9,  10,
                                                     11, 12, 13, 14, 18, 15, 19, 16, 20, 17, 21};
  for (unsigned i : kOrder)
    QelTrace("\t%s (Power = %d, Level = %d)", kPairNames[i], m_pairs[i].power, m_pairs[i].level);
  QelTrace("CQelAdjustData<-------------------------------------------");
}

}  // namespace vsl
