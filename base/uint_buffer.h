// CUIntBuffer: a CBuffer read as an array of unsigned 32-bit counters (palettes, histograms).
// Every count n below is clipped to the counters the buffer holds.
#pragma once
#include <cstdint>

#include "buffer.h"

class CUIntBuffer : public CBuffer {
 public:
  bool SetCount(uint32_t n);
  uint32_t* GetData() const { return reinterpret_cast<uint32_t*>(pData); }
  uint32_t GetCount() const { return dwSize / 4; }

  void SetAll(uint32_t value);
  uint32_t Sum() const;  // wrapping
  void AddBytes(const uint8_t* bytes, uint32_t n);
  void AddValues(const uint32_t* values, uint32_t n);
  void AddCounters(const CUIntBuffer& other);
  void SetFromBytes(const uint8_t* bytes, uint32_t n);
  void SetFromValues(const uint32_t* values, uint32_t n);
  void CopyFrom(const CUIntBuffer& other);
  uint32_t GetLowBytes(uint8_t* target, uint32_t n) const;
  uint32_t GetValues(uint32_t* target, uint32_t n) const;
  uint32_t CopyTo(CUIntBuffer& other) const;

 private:
  uint32_t Clip(uint32_t n) const { return n < GetCount() ? n : GetCount(); }
};
