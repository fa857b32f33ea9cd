// Reads the host copy of the scanner's shading adjustment area: a chain of records, each keyed by
// two 16-bit keys, holding a 32-byte information block and four blocks of 12-bit packed samples.
// All numbers in the file are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "iqel_file_io.h"

namespace vsl {

// What a lookup hands to its caller, who frees the two arrays with FreeAdjustRecord.
struct QelAdjustRecord {
  uint16_t* first = nullptr;
  uint32_t firstBytes = 0;
  uint16_t* second = nullptr;
  uint32_t secondBytes = 0;
  uint8_t info[32] = {};
};
void FreeAdjustRecord(QelAdjustRecord& record);

// Unpacks `count` 12-bit values (two per three bytes) from `packed`, of which only `packedBytes`
// are read: missing upper bits of a last value count as zero. The position behind the last value
// written; nothing is written (and null returned) when either pointer is null.
uint16_t* Unpack12BitValues(uint16_t* out, const uint8_t* packed, size_t count, size_t packedBytes);

class CQelAdjustDataFileReader {
 public:
  // The device's adjustment area is 64 KiB: no record offset or block reaches beyond it.
  static const uint32_t kAreaSize = 0x10000;

  CQelAdjustDataFileReader() = default;
  virtual ~CQelAdjustDataFileReader();
  CQelAdjustDataFileReader(const CQelAdjustDataFileReader&) = delete;
  CQelAdjustDataFileReader& operator=(const CQelAdjustDataFileReader&) = delete;

  // 0, or -1 when the file cannot be opened or its header or first record header is short. The
  // I/O object stays attached either way (and is destroyed with the reader when owned).
  int Open(const char* fileName, IQelFileIO* io, bool ownsIo);
  // Walks the chain from the current position; 0 with the file just behind the matching record's
  // 8-byte header, or -1 (end of chain, short read, or a chain that does not move forward
  // inside the area).
  int FindRecord(uint16_t firstKey, uint16_t secondKey);
  // Value blocks 1 and 2 (firstPair) or 3 and 4 into `result`; 0, -1 (missing record, short read,
  // a block larger than the area) or -2 (no memory). The result is only written on success.
  int ReadRecord(uint16_t firstKey, uint16_t secondKey, QelAdjustRecord& result, bool firstPair);
  void Close();

  uint32_t GetHeaderWord0() const { return m_header[0]; }
  uint32_t GetHeaderWord1() const { return m_header[1]; }

 private:
  bool ReadU32(uint32_t& value);
  int ReadBlock(uint16_t*& values, uint32_t& bytes);
  void ReleaseIo();

  IQelFileIO* m_io = nullptr;
  uint32_t m_header[2] = {0, 0};
  uint32_t m_key = 0;
  uint32_t m_next = 0;
  int32_t m_firstRecord = 0;
  bool m_ownsIo = true;
};

}  // namespace vsl
