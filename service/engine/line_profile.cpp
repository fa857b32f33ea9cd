/*
 * Keeps one running sum per sample together with the number of lines in it, and derives averages,
 * extremes, parts and resampled copies from them. AddLine16 and AddLines16 build up the sums, and
 * AverageByCount turns them into per-line means with a count of 1. GetAverage divides by that
 * count, so the count has to travel with the values, which is why the splits and Concatenate hand
 * it on. Values are 32-bit throughout. Resize goes through DistributeCounts in both directions.
 */
#include "line_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void CLineProfile::Clear() {
  std::fill(m_values.begin(), m_values.end(), 0u);
  m_count = 0;
}

void CLineProfile::AddLine16(const uint16_t* samples, size_t n) {
  // A null line adds no values but still counts below, so it lowers a later average just as a line
  // of zeros would.
  const size_t k = samples ? std::min(n, m_values.size()) : 0;
  for (size_t i = 0; i < k; ++i) m_values[i] += samples[i];
  ++m_count;
}

void CLineProfile::AddLines16(const void* data, size_t n, size_t stride, size_t lines) {
  const uint8_t* line = static_cast<const uint8_t*>(data);
  // Each line is copied with n samples before AddLine16 limits them to the profile's size, so n
  // samples must be readable even when the profile is shorter.
  std::vector<uint16_t> samples(n);
  for (size_t y = 0; y < lines; ++y, line += stride) {
    // The line may lie at any byte: taken sample by sample.
    if (line) std::memcpy(samples.data(), line, n * 2);
    AddLine16(line ? samples.data() : nullptr, n);
  }
}

void CLineProfile::AverageByCount() {
  if (m_count == 1) return;
  // Half the count is added first to round to nearest: a sum of 10 over 4 lines gives (10 + 2) / 4
  // = 3.
  if (m_count != 0)
    for (uint32_t& v : m_values) v = (v + m_count / 2) / m_count;
  // With the count at 1 a second call returns at once instead of dividing again.
  m_count = 1;
}

void CLineProfile::Subtract(const CLineProfile& other) {
  // Values beyond the shorter profile stay as they are.
  const size_t k = std::min(m_values.size(), other.m_values.size());
  for (size_t i = 0; i < k; ++i) m_values[i] = m_values[i] > other.m_values[i] ? m_values[i] - other.m_values[i] : 0;
  // The 64-bit comparison keeps the + 1 from wrapping. Counts 8 and 3 leave 5, while 4 and 3 or 3
  // and 3 leave 1.
  m_count = uint64_t(m_count) > uint64_t(other.m_count) + 1 ? m_count - other.m_count : 1;
}

namespace {
// The range [start, end) of n values from start (n < 0: to the end).
size_t RangeEnd(size_t size, size_t start, long long n) {
  if (start >= size) return start;
  // Comparing n with what is left avoids an overflow in start + n: size 10, start 7 and n 5 give 5
  // > 3, so the range ends at 10.
  if (n < 0 || static_cast<unsigned long long>(n) > size - start) return size;
  return start + static_cast<size_t>(n);
}
}  // namespace

uint32_t CLineProfile::GetMaxInRange(size_t start, long long n, size_t* index) const {
  uint32_t best = 0;
  size_t at = 0;
  const size_t end = RangeEnd(m_values.size(), start, n);
  // The first value is taken unconditionally, so a range of zeros reports its own start as index
  // and not 0. The strict comparison then keeps the first of equal values.
  for (size_t i = start; i < end; ++i)
    if (i == start || m_values[i] > best) best = m_values[i], at = i;
  if (index) *index = at;
  return best;
}

uint32_t CLineProfile::GetMinInRange(size_t start, long long n, size_t* index) const {
  uint32_t best = 0xFFFFFFFFu;
  size_t at = 0;
  const size_t end = RangeEnd(m_values.size(), start, n);
  for (size_t i = start; i < end; ++i)
    if (i == start || m_values[i] < best) best = m_values[i], at = i;
  if (index) *index = at;
  return best;
}

uint32_t CLineProfile::GetSum() const {
  uint32_t sum = 0;
  for (uint32_t v : m_values) sum += v;
  return sum;
}

uint32_t CLineProfile::GetAverage() const {
  const uint32_t n = m_count * static_cast<uint32_t>(m_values.size());
  return n == 0 ? 0 : (GetSum() + n / 2) / n;
}

// Neither output may be this profile, because assign would read from the vector it is replacing.
// Seven values give two halves of three.
void CLineProfile::SplitHalves(CLineProfile& first, CLineProfile& second) const {
  const size_t h = m_values.size() / 2;
  first.m_values.assign(m_values.begin(), m_values.begin() + long(h));
  second.m_values.assign(m_values.begin() + long(h), m_values.begin() + long(2 * h));
  first.m_count = second.m_count = m_count;
}

void CLineProfile::SplitThirds(CLineProfile& a, CLineProfile& b, CLineProfile& c) const {
  const size_t t = m_values.size() / 3;
  CLineProfile* out[3] = {&a, &b, &c};
  for (size_t k = 0; k < 3; ++k) {
    out[k]->m_values.assign(m_values.begin() + long(k * t), m_values.begin() + long((k + 1) * t));
    out[k]->m_count = m_count;
  }
}

void CLineProfile::SplitEvenOdd(CLineProfile& even, CLineProfile& odd) const {
  const size_t h = m_values.size() / 2;
  // The parts are built aside and swapped in at the end, so an output may be this profile itself.
  std::vector<uint32_t> e(h), o(h);
  for (size_t i = 0; i < h; ++i) e[i] = m_values[2 * i], o[i] = m_values[2 * i + 1];
  even.m_values.swap(e);
  odd.m_values.swap(o);
  even.m_count = odd.m_count = m_count;
}

void CLineProfile::SplitRgb(CLineProfile& first, CLineProfile& second, CLineProfile& third) const {
  const size_t t = m_values.size() / 3;
  std::vector<uint32_t> v[3] = {std::vector<uint32_t>(t), std::vector<uint32_t>(t), std::vector<uint32_t>(t)};
  for (size_t i = 0; i < t; ++i)
    for (size_t k = 0; k < 3; ++k) v[k][i] = m_values[3 * i + k];
  CLineProfile* out[3] = {&first, &second, &third};
  for (size_t k = 0; k < 3; ++k) out[k]->m_values.swap(v[k]), out[k]->m_count = m_count;
}

void CLineProfile::Concatenate(const CLineProfile& a, const CLineProfile& b) {
  // Working on a copy lets a or b be this profile.
  std::vector<uint32_t> v(a.m_values);
  v.insert(v.end(), b.m_values.begin(), b.m_values.end());
  m_values.swap(v);
  m_count = a.m_count;
}

// Walks the n elements with an error term e and moves to the next group when e says so. For n = 5
// and g = 3, c is 2 and d is 4; e runs 0, -2, 0, -2, 0 and the groups get 2, 2 and 1. With n at
// least g, as Resize calls it, no group stays empty and the sizes add up to n.
std::vector<uint32_t> CLineProfile::DistributeCounts(size_t n, size_t g) {
  std::vector<uint32_t> counts(g, 0);
  if (g == 0) return counts;
  const long long c = static_cast<long long>(g) - 1, d = static_cast<long long>(n) - 1;
  long long e = 0;
  size_t p = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p < g) ++counts[p];
    // At e = 0 the element's successor stays in the same group only when n - 1 is at least twice g
    // - 1.
    if (e > 0 || (e == 0 && d >= 2 * c)) {
      e -= c;
    } else {
      e += d - c;
      ++p;
    }
  }
  return counts;
}

void CLineProfile::Enlarge(size_t m) {
  // Here the old values are the groups: counts[i] says how often value i is repeated, so a, b, c
  // enlarged to 5 becomes a, a, b, b, c. An empty profile has nothing to repeat and stays empty.
  const std::vector<uint32_t> counts = DistributeCounts(m, m_values.size());
  std::vector<uint32_t> v;
  v.reserve(m);
  for (size_t i = 0; i < counts.size(); ++i) v.insert(v.end(), counts[i], m_values[i]);
  m_values.swap(v);
}

void CLineProfile::Reduce(size_t m, int method) {
  const std::vector<uint32_t> counts = DistributeCounts(m_values.size(), m);
  std::vector<uint32_t> v(m);
  size_t at = 0;
  for (size_t j = 0; j < m; ++j) {
    // Groups are consecutive runs. Values 1, 4, 6, 8, 9 reduced to 3 form (1, 4), (6, 8), (9), and
    // method 1 gives 3, 7, 9.
    const size_t k = counts[j];
    const uint32_t* g = m_values.data() + at;
    at += k;
    switch (method) {
      case 0: v[j] = k ? g[0] : 0; break;
      case 1: {
        uint32_t sum = 0;
        for (size_t i = 0; i < k; ++i) sum += g[i];
        v[j] = k ? uint32_t((sum + k / 2) / k) : 0;
        break;
      }
      case 2: v[j] = k ? *std::max_element(g, g + k) : 0; break;
      default: v[j] = k ? *std::min_element(g, g + k) : 0xFFFFFFFFu; break;
    }
  }
  m_values.swap(v);
}

void CLineProfile::Resize(size_t m, int method) {
  if (m > m_values.size()) Enlarge(m);
  else if (m < m_values.size()) Reduce(m, method);
}

void CLineProfile::Multiply(uint32_t k) {
  for (uint32_t& v : m_values) v *= k;
}

void CLineProfile::Divide(uint32_t k) {
  if (k == 0) return;
  for (uint32_t& v : m_values) v /= k;
}

bool CLineProfile::SaveToFile(const std::string& path, unsigned mode) const {
  if (mode == 0x4000) return SaveAsText(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (uint32_t v : m_values) {
    // Shifting the bytes out fixes their order in the file whatever the processor's own order is.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ok = ok && std::fwrite(b, 1, 4, f) == 4;
  }
  // fclose comes first in the condition so that the file is closed even after a failed write; its
  // result also reports data that could not be flushed.
  return std::fclose(f) == 0 && ok;
}

bool CLineProfile::SaveAsText(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  // Values above 0x7FFFFFFF come out negative, 0xFFFFFFFF as -1.
  for (uint32_t v : m_values) ok = ok && std::fprintf(f, "%d\n", int(v)) > 0;
  return std::fclose(f) == 0 && ok;
}
