// Motorola S-records as the firmware files (".mot") hold them, and the flash regions their data
// is poured into. Pure code. The service tool reads the same files as blocks of its own, one per
// line, decoded when first used (service/engine/memory_block.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One region of the flash being filled: [start, end) with its bytes (0xFF where no record
// landed), and whether any record touched it. A parsed data record is held the same way.
struct CFlashRegion {
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t end = 0;  // start + length
  std::vector<uint8_t> data;
  bool untouched = true;
};

// What is wrong with a line (0 for a well-formed record).
enum SRecordFault {
  kSRecordGood = 0,
  kSRecordNoRecord,   // not "S" and a type digit 0-9 other than 4
  kSRecordBadDigit,   // a character that is not a hex digit
  kSRecordShort,      // the line ends before its checksum byte (a cut line)
  kSRecordLong,       // characters after the checksum byte
  kSRecordBadCount,   // a byte count smaller than the address and the checksum
  kSRecordChecksum,   // the checksum byte does not match
};

// A checked record: its type digit ('0' to '9'), address and data bytes.
struct SRecord {
  char type = 0;
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

// Checks one line (without its line end) completely: type, byte count, hex digits, checksum.
SRecordFault CheckSRecord(const std::string& line, SRecord* record);

// The data record of one line: the number of its data bytes with `record` holding them (start,
// length, end, data, a cleared untouched flag), or 0 for any line that carries no data: another
// record type, no record, or a malformed record.
int ParseSRecord(const std::string& line, CFlashRegion* record);

// Copies the bytes of `record` into every region it overlaps, at its offset there; those regions
// count as touched. Parts outside all regions are dropped. Compared as unsigned 32-bit values.
void PourRecord(const CFlashRegion& record, std::vector<CFlashRegion>& regions);

// A whole firmware file: lines end at a line feed (a carriage return before it is dropped); at
// most 1023 characters each. Every line up to the end record (S7, S8 or S9) must be a well-formed
// record; count records (S5, S6) must give the number of data records before them. The file is
// refused (false, with the 1-based number of the faulty line and what is wrong) when a line is
// malformed, empty or too long, or when the text ends before the end record; nothing is poured
// then. Lines after the end record are not read.
struct SRecordFileFault {
  int line = 0;
  std::string what;
};
bool PourSRecordFile(const std::string& text, std::vector<CFlashRegion>& regions, SRecordFileFault* fault);

// The firmware versions "1.9" and "1.10" compared part by part: runs of digits as numbers, any
// other character by its code; blanks at either end are ignored. Negative, 0 or positive.
int CompareFirmwareVersions(const std::string& a, const std::string& b);
