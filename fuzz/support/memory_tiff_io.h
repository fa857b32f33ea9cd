// A TIFF file in memory.
#pragma once
#include <cstring>
#include <vector>

#include "tiff_format.h"

// Serves TIFF reads and writes from a byte vector it owns, left public so that the result can be
// examined afterwards.
class CMemoryTiffIo : public tiff::CTiffIo {
 public:
  explicit CMemoryTiffIo(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint32_t Length() override { return uint32_t(bytes.size()); }
  bool ReadAt(uint32_t offset, void* buffer, uint32_t count) override {
    // The 64-bit sum cannot wrap for offsets near 4 GiB; a refused read leaves the buffer
    // untouched.
    if (uint64_t(offset) + count > bytes.size()) return false;
    if (count) std::memcpy(buffer, bytes.data() + offset, count);
    return true;
  }
  bool WriteAt(uint32_t offset, const void* data, uint32_t count) override {
    if (uint64_t(offset) + count > (64u << 20)) return false;
    // The limit above keeps this 32-bit sum from wrapping; a gap before offset is filled with
    // zeros.
    if (offset + count > bytes.size()) bytes.resize(offset + count);
    if (count) std::memcpy(bytes.data() + offset, data, count);
    return true;
  }
  bool Truncate(uint32_t length) override {
    if (length > bytes.size()) return false;
    bytes.resize(length);
    return true;
  }
  std::vector<uint8_t> bytes;
};
