// One S-record line: an address with data bytes. The line is parsed when read and its data
// decoded and checked when first needed, so a whole file can be loaded (and refused when a record
// is bad) before anything is sent to a device. The driver's firmware upload reads the same files
// with a reader of its own (driver/firmware/srecord.h), which checks each line whole as it reads
// and pours the data into flash regions; the tool keeps every line as a block of its own, which
// its flash dialogs compare, merge and write one by one.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "message.h"

class CMemoryBlock : public CMessage {
 public:
  CMemoryBlock() = default;
  // With no data pointer the block holds length bytes of 0xFF.
  CMemoryBlock(uint32_t address, const void* data, size_t length);
  CMemoryBlock(const CMemoryBlock& other);
  CMemoryBlock& operator=(const CMemoryBlock& other);
  int GetMessageType() const override { return kMsgMemoryBlock; }

  // Fills the record from one text line (a trailing CR LF is ignored). Never throws: a line that
  // is not a data record leaves an empty record, and a malformed data record an empty record
  // marked bad.
  void Parse(const std::string& line);
  // Decodes the data once and checks its checksum; throws int 0 when the record is bad.
  void DecodeData();

  uint32_t GetAddress() const { return m_address; }
  // The decoded data (decoding first).
  const uint8_t* GetData();
  size_t GetLength();
  // Data bytes of the line, known without decoding.
  size_t GetHexByteCount() const { return m_hexLength / 2; }
  bool IsBad() const { return m_bad; }
  CMsgBuffer& GetBuffer() { return m_data; }

  int64_t OffsetOf(uint32_t address) const { return int64_t(address) - int64_t(m_address); }

  static bool IsEqual(CMemoryBlock& a, CMemoryBlock& b);
  static size_t GetOverlap(CMemoryBlock& a, CMemoryBlock& b);
  static void CopyOverlap(CMemoryBlock& target, CMemoryBlock& source);

 private:
  void Clear();

  uint32_t m_address = 0;
  uint8_t m_expected = 0;
  CMsgBuffer m_data;
  std::string m_hex;
  bool m_decoded = false;
  bool m_bad = false;
  size_t m_hexLength = 0;
};

typedef std::list<std::unique_ptr<CMemoryBlock>> CMemoryBlockList;

// Reads a text file of S-records, one record per line, appending every line's record to the
// list; returns the number of data bytes. Throws the system error number when the file cannot be
// opened.
size_t LoadMotFile(const char* path, CMemoryBlockList& list);
// The same over text already in memory.
size_t LoadMotText(const std::string& text, CMemoryBlockList& list);
