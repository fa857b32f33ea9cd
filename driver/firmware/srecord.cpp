/*
 * Checks S-record lines, decodes them and copies their data into flash regions; a separate
 * function orders version strings. Both the single-line parser and the file reader rest on
 * CheckSRecord, so they agree on what a good line is. The file reader collects the data records
 * first and pours them only once the end record is reached, so a refused file leaves the regions
 * unchanged.
 */
#include "srecord.h"

#include <algorithm>
#include <cstring>

#include "hex_digit.h"

namespace {

// Address bytes of a record type; 0 for none.
int AddressBytes(char type) {
  switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

// The byte at `at` (two hex digits): -1 past the end, -2 for a character that is no digit.
int ByteAt(const std::string& line, size_t at) {
  // A single hex digit left at the end counts as a cut line, but a single character that is no
  // digit is still reported as a bad one.
  if (at + 2 > line.size()) {
    if (at < line.size() && HexDigitValue(line[at]) < 0) return -2;
    return -1;
  }
  const int high = HexDigitValue(line[at]), low = HexDigitValue(line[at + 1]);
  if (high < 0 || low < 0) return -2;
  return high * 16 + low;
}

}  // namespace

SRecordFault CheckSRecord(const std::string& line, SRecord* record) {
  if (line.size() < 2 || line[0] != 'S' || !AddressBytes(line[1])) return kSRecordNoRecord;
  const char type = line[1];
  const int addressBytes = AddressBytes(type);
  const int count = ByteAt(line, 2);
  if (count == -2) return kSRecordBadDigit;
  if (count < 0) return kSRecordShort;
  // The count covers address, data and checksum, so an S1 line needs at least 3. This also keeps
  // the reserve size below from going negative.
  if (count < addressBytes + 1) return kSRecordBadCount;
  unsigned sum = unsigned(count);
  uint32_t address = 0;
  std::vector<uint8_t> data;
  data.reserve(size_t(count - addressBytes - 1));
  size_t at = 4;
  for (int i = 0; i < count; ++i, at += 2) {
    const int value = ByteAt(line, at);
    if (value == -2) return kSRecordBadDigit;
    if (value < 0) return kSRecordShort;
    // The last counted byte is the checksum, the low byte of the sum's complement. For
    // "S1030100FB" the sum is 3 + 1 + 0 = 4, and its complement ends in 0xFB.
    if (i == count - 1) {
      if (((~sum) & 0xFF) != unsigned(value)) return kSRecordChecksum;
      break;
    }
    sum += unsigned(value);
    if (i < addressBytes) address = (address << 8) | uint32_t(value);
    else data.push_back(uint8_t(value));
  }
  // The break skipped the loop's step, so `at` still points to the checksum's first digit: 8 in
  // "S1030100FB", whose size is 10.
  if (line.size() != at + 2) return kSRecordLong;
  if (record) {
    record->type = type;
    record->address = address;
    record->data.swap(data);
  }
  return kSRecordGood;
}

int ParseSRecord(const std::string& line, CFlashRegion* record) {
  SRecord checked;
  if (CheckSRecord(line, &checked) != kSRecordGood) return 0;
  // A header can carry bytes too, but they are not flash data. On each return of 0 the caller's
  // record stays as it was.
  if (checked.type != '1' && checked.type != '2' && checked.type != '3') return 0;
  if (checked.data.empty()) return 0;
  record->start = checked.address;
  record->length = uint32_t(checked.data.size());
  record->end = checked.address + record->length;
  record->data.swap(checked.data);
  record->untouched = false;
  return int(record->length);
}

void PourRecord(const CFlashRegion& record, std::vector<CFlashRegion>& regions) {
  for (CFlashRegion& region : regions) {
    // Addresses as 64-bit values, so that a record running past 0xFFFFFFFF is cut, not wrapped.
    const uint64_t recordEnd = uint64_t(record.start) + record.length;
    const uint64_t regionEnd = uint64_t(region.start) + region.length;
    const uint64_t from = std::max<uint64_t>(record.start, region.start);
    const uint64_t to = std::min(recordEnd, regionEnd);
    // Ranges are half-open, so a record that ends where a region starts does not touch it. 32
    // bytes at 0x6FFF0 give 16 to the region at 0x60000 and, from record offset 16, 16 to the one
    // at 0x70000.
    if (from >= to) continue;
    std::memcpy(region.data.data() + (from - region.start), record.data.data() + (from - record.start), size_t(to - from));
    region.untouched = false;
  }
}

bool PourSRecordFile(const std::string& text, std::vector<CFlashRegion>& regions, SRecordFileFault* fault) {
  // Indexed by SRecordFault, so the order must follow that enum.
  static const char* const kWhat[] = {"", "not a record", "a character that is no hex digit", "a cut line",
                                      "characters after the checksum", "a byte count too small", "a wrong checksum"};
  std::vector<CFlashRegion> records;
  size_t pos = 0;
  int number = 0;
  uint32_t dataRecords = 0;
  auto refuse = [&](const std::string& what) {
    if (fault) {
      fault->line = number;
      fault->what = what;
    }
    return false;
  };
  for (;;) {
    if (pos >= text.size()) {
      // The fault is placed one past the last line: 1 for an empty text, 3 after two good lines.
      ++number;
      return refuse("the file ends before its end record");
    }
    size_t lineEnd = text.find('\n', pos);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return refuse("an empty line before the end record");
    if (line.size() > 1023) return refuse("a line of more than 1023 characters");
    SRecord record;
    const SRecordFault f = CheckSRecord(line, &record);
    if (f != kSRecordGood) return refuse(kWhat[f]);
    if (record.type == '5' || record.type == '6') {
      // A count record holds its number in the address field: "S5030005F7" stands for five data
      // records so far.
      if (record.data.size() != 0 || record.address != dataRecords) return refuse("a count record of another count");
      continue;
    }
    if (record.type == '7' || record.type == '8' || record.type == '9') break;
    if (record.type == '0') continue;
    // Counted before the check for data, because a data record with no bytes is still a record to
    // S5 and S6.
    ++dataRecords;
    if (record.data.empty()) continue;
    CFlashRegion r;
    r.start = record.address;
    r.length = uint32_t(record.data.size());
    r.end = r.start + r.length;
    r.data.swap(record.data);
    r.untouched = false;
    records.push_back(std::move(r));
  }
  // Every line is good: now the data lands, a later record over an earlier one.
  for (const CFlashRegion& r : records) PourRecord(r, regions);
  return true;
}

int CompareFirmwareVersions(const std::string& a, const std::string& b) {
  auto trimmed = [](const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  const std::string x = trimmed(a), y = trimmed(b);
  size_t i = 0, j = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < x.size() && j < y.size()) {
    if (isDigit(x[i]) && isDigit(y[j])) {
      // Numbers: leading zeros dropped, then the longer run is the greater, else digit by digit.
      while (i < x.size() && x[i] == '0' && i + 1 < x.size() && isDigit(x[i + 1])) ++i;
      while (j < y.size() && y[j] == '0' && j + 1 < y.size() && isDigit(y[j + 1])) ++j;
      size_t ei = i, ej = j;
      while (ei < x.size() && isDigit(x[ei])) ++ei;
      while (ej < y.size() && isDigit(y[ej])) ++ej;
      // With leading zeros gone, a longer run is the larger number, so no conversion can overflow:
      // in "1.10" against "1.9" the run "10" has two digits and wins.
      if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
      const int c = x.compare(i, ei - i, y, j, ej - j);
      if (c) return c < 0 ? -1 : 1;
      i = ei, j = ej;
      continue;
    }
    // A digit against another character also ends up here. The casts make codes above 127 sort
    // after ASCII even where char is signed.
    if (x[i] != y[j]) return (unsigned char)x[i] < (unsigned char)y[j] ? -1 : 1;
    ++i, ++j;
  }
  // One string is the start of the other, and the longer one is the greater: "1.2.1" comes after
  // "1.2".
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}
