/*
 * Looks up shading records by key pair and expands their 12-bit blocks into 16-bit arrays. Open
 * attaches the I/O object, reads two header words and notes where the first record starts;
 * ReadRecord then has FindRecord walk the chain and ReadBlock unpack two blocks. These methods
 * share one file position, so each step relies on where the previous one left it.
 */
#include "qel_adjust_data_file_reader.h"

#include <new>

namespace vsl {

void FreeAdjustRecord(QelAdjustRecord& record) {
  delete[] record.first;
  delete[] record.second;
  record.first = record.second = nullptr;
  record.firstBytes = record.secondBytes = 0;
}

uint16_t* Unpack12BitValues(uint16_t* out, const uint8_t* packed, size_t count, size_t packedBytes) {
  if (!out || !packed) return nullptr;
  // Bytes beyond packedBytes read as zero, so a cut-off last value keeps the bits that are there.
  auto byte = [&](size_t i) -> unsigned { return i < packedBytes ? packed[i] : 0u; };
  size_t i = 0;
  const uint8_t* p = packed;
  // Whole groups of four values from six bytes while the bytes are all there.
  for (; i + 4 <= count && (i / 2) * 3 + 6 <= packedBytes; i += 4, p += 6) {
    out[i] = uint16_t(p[0] | (p[1] & 0x0F) << 8);
    out[i + 1] = uint16_t(p[1] >> 4 | p[2] << 4);
    out[i + 2] = uint16_t(p[3] | (p[4] & 0x0F) << 8);
    out[i + 3] = uint16_t(p[4] >> 4 | p[5] << 4);
  }
  // Handles the leftover values and any group whose six bytes are not all present. Values i and i
  // + 1 of a pair start at byte (i / 2) * 3: value 5 lies in bytes 7 and 8.
  for (; i < count; ++i) {
    size_t at = (i / 2) * 3;
    if (i % 2 == 0) {
      out[i] = uint16_t(byte(at) | (byte(at + 1) & 0x0F) << 8);
    } else {
      out[i] = uint16_t(byte(at + 1) >> 4 | byte(at + 2) << 4);
    }
  }
  return out + count;
}

CQelAdjustDataFileReader::~CQelAdjustDataFileReader() { ReleaseIo(); }

void CQelAdjustDataFileReader::ReleaseIo() {
  // Open, Close and the destructor all come through here; clearing m_io at the end makes a second
  // call do nothing.
  if (!m_io) return;
  if (m_io->IsOpen()) m_io->Close();
  if (m_ownsIo) delete m_io;
  m_io = nullptr;
}

void CQelAdjustDataFileReader::Close() { ReleaseIo(); }

bool CQelAdjustDataFileReader::ReadU32(uint32_t& value) {
  uint8_t b[4];
  if (m_io->Read(b, 4) < 4) return false;
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

int CQelAdjustDataFileReader::Open(const char* fileName, IQelFileIO* io, bool ownsIo) {
  ReleaseIo();
  m_io = io;
  m_ownsIo = ownsIo;
  if (!m_io || !fileName || !m_io->Open(fileName)) return -1;
  m_io->Rewind();
  uint32_t h0 = 0, h1 = 0;
  if (!ReadU32(h0) || !ReadU32(h1)) return -1;
  m_header[0] = h0;
  m_header[1] = h1;
  int64_t pos = m_io->Seek(0, 1);
  if (pos < 0) return -1;
  m_firstRecord = int32_t(pos);
  // Reads the first record's header only to prove it is there, then seeks back, because FindRecord
  // reads it again.
  if (!ReadU32(m_key) || !ReadU32(m_next)) return -1;
  if (m_io->Seek(m_firstRecord, 0) != m_firstRecord) return -1;
  return 0;
}

int CQelAdjustDataFileReader::FindRecord(uint16_t firstKey, uint16_t secondKey) {
  if (!m_io) return -1;
  int64_t at = m_io->Seek(0, 1);
  for (;;) {
    if (at < 0) return -1;
    if (!ReadU32(m_key)) {
      m_key = 0;
      return -1;
    }
    // A missing link counts as the end of the chain, so a last record cut off after its key can
    // still match.
    if (!ReadU32(m_next)) m_next = 0;
    if (m_key == 0) return -1;
    // The first key is the upper half: a stored 0x00020001 matches firstKey 2 and secondKey 1.
    if ((m_key & 0xFFFF) == secondKey && (m_key >> 16) == firstKey) return 0;
    // Each record lies behind the one that names it and inside the area: a chain that points
    // back or beyond the area is refused instead of walked without end.
    if (int64_t(m_next) <= at || m_next >= kAreaSize) return -1;
    at = m_io->Seek(m_next, 0);
    if (at != int64_t(m_next)) return -1;
  }
}

int CQelAdjustDataFileReader::ReadBlock(uint16_t*& values, uint32_t& bytes) {
  uint32_t n = 0;
  if (!ReadU32(n) || n > kAreaSize) return -1;
  uint8_t* packed = new (std::nothrow) uint8_t[n ? n : 1];
  if (!packed) return -2;
  if (m_io->Read(packed, n) < n) {
    delete[] packed;
    return -1;
  }
  // Three bytes hold two values, and one or two left-over bytes yield one more: 7 bytes give 2 * 2
  // + 1 = 5 values.
  size_t count = size_t(n / 3) * 2 + (n % 3 ? 1 : 0);
  uint16_t* out = nullptr;
  if (count) {
    out = new (std::nothrow) uint16_t[count];
    if (!out) {
      delete[] packed;
      return -2;
    }
    Unpack12BitValues(out, packed, count, n);
  }
  delete[] packed;
  values = out;
  bytes = uint32_t(count * 2);
  return 0;
}

int CQelAdjustDataFileReader::ReadRecord(uint16_t firstKey, uint16_t secondKey, QelAdjustRecord& result,
                                         bool firstPair) {
  int rc = FindRecord(firstKey, secondKey);
  if (rc != 0) return rc;
  uint8_t info[32];
  if (m_io->Read(info, 32) < 32) return -1;
  // Blocks 1 and 2 come first in the record, so for the second pair they are stepped over by their
  // length words.
  if (!firstPair) {
    for (int i = 0; i < 2; ++i) {
      uint32_t skip = 0;
      if (!ReadU32(skip) || skip > kAreaSize) return -1;
      if (m_io->Seek(skip, 1) < 0) return -1;
    }
  }
  uint16_t* first = nullptr;
  uint16_t* second = nullptr;
  uint32_t firstBytes = 0, secondBytes = 0;
  rc = ReadBlock(first, firstBytes);
  if (rc != 0) return rc;
  rc = ReadBlock(second, secondBytes);
  if (rc != 0) {
    // The first array is not yet in the result, so it has to be freed here.
    delete[] first;
    return rc;
  }
  result.first = first;
  result.firstBytes = firstBytes;
  result.second = second;
  result.secondBytes = secondBytes;
  for (int i = 0; i < 32; ++i) result.info[i] = info[i];
  // Goes back to the head of the chain, since FindRecord starts at the current position and only
  // moves forward.
  m_io->Seek(m_firstRecord, 0);
  return 0;
}

}  // namespace vsl
