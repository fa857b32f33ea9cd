// CLineProfile: a measured sensor line, one unsigned 32-bit value per sample, with the count of
// lines summed into it. The adjustments accumulate captured lines into profiles, average them,
// split them per side, plane or pixel parity and take their extremes; the graph windows resample
// and save them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CLineProfile {
 public:
  CLineProfile() = default;
  explicit CLineProfile(size_t n) : m_values(n, 0) {}
  CLineProfile(const CLineProfile&) = default;
  CLineProfile& operator=(const CLineProfile&) = default;
  virtual ~CLineProfile() = default;

  size_t GetSize() const { return m_values.size(); }
  void SetSize(size_t n) { m_values.resize(n, 0); }
  uint32_t& operator[](size_t i) { return m_values[i]; }
  uint32_t operator[](size_t i) const { return m_values[i]; }
  uint32_t* GetData() { return m_values.data(); }
  const uint32_t* GetData() const { return m_values.data(); }
  uint32_t GetLineCount() const { return m_count; }
  void SetLineCount(uint32_t count) { m_count = count; }

  void Copy(const CLineProfile& other) { *this = other; }
  // Every value 0 (the size kept), count 0.
  void Clear();

  // Adds sample i to value i below the smaller of n and the size; the count grows by one even
  // when nothing was added.
  void AddLine16(const uint16_t* samples, size_t n);
  // AddLine16 for `lines` lines, each `stride` bytes after the previous one.
  void AddLines16(const void* data, size_t n, size_t stride, size_t lines);
  // Values divided by the count, rounded; the count becomes 1 (a count of 0 keeps the values).
  void AverageByCount();
  // Value by value v - o, 0 where o is not smaller; count minus the other's, at least 1.
  void Subtract(const CLineProfile& other);

  // Extremes (unsigned) with the index of their first occurrence; an empty profile gives 0 (max)
  // or 0xFFFFFFFF (min) and index 0. n = -1: to the end; a start at or past the end is empty.
  uint32_t GetMax(size_t* index = nullptr) const { return GetMaxInRange(0, -1, index); }
  uint32_t GetMin(size_t* index = nullptr) const { return GetMinInRange(0, -1, index); }
  uint32_t GetMaxInRange(size_t start, long long n, size_t* index = nullptr) const;
  uint32_t GetMinInRange(size_t start, long long n, size_t* index = nullptr) const;
  uint32_t GetSum() const;      // wrapping
  uint32_t GetAverage() const;  // over count x size, rounded; 0 when that is 0

  // The outputs take this profile's count; values that do not fill a whole part are dropped.
  void SplitHalves(CLineProfile& first, CLineProfile& second) const;
  void SplitThirds(CLineProfile& a, CLineProfile& b, CLineProfile& c) const;
  void SplitEvenOdd(CLineProfile& even, CLineProfile& odd) const;
  void SplitRgb(CLineProfile& first, CLineProfile& second, CLineProfile& third) const;
  // This profile becomes a's values followed by b's, with a's count.
  void Concatenate(const CLineProfile& a, const CLineProfile& b);

  // To m values: repeated when larger; when smaller by method 0 first, 1 rounded mean, 2 largest,
  // 3 smallest value of each group.
  void Resize(size_t m, int method);
  void Multiply(uint32_t k);  // wrapping
  // Every value divided by k; a k of 0 changes nothing.
  void Divide(uint32_t k);

  // Mode 0x4000: one "%d" text line per value; any other mode: 32-bit little-endian values.
  bool SaveToFile(const std::string& path, unsigned mode) const;
  bool SaveAsText(const std::string& path) const;

  // The sizes of g groups sharing n elements as evenly as the resampling spreads them.
  static std::vector<uint32_t> DistributeCounts(size_t n, size_t g);

 private:
  void Enlarge(size_t m);
  void Reduce(size_t m, int method);

  std::vector<uint32_t> m_values;
  uint32_t m_count = 0;
};
