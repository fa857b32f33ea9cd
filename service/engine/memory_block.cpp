/*
 * Turns S-record text into address blocks in two stages. Parse checks a line's layout and keeps
 * its data digits as text, along with the value their checksum must have. DecodeData converts the
 * digits on first use and compares that value. GetData, GetLength and the static comparisons all
 * decode first, so each of them can throw int 0 on a bad record. LoadMotText only parses, so wrong
 * data bytes come to light later, at the first decode.
 */
#include "memory_block.h"

#include <algorithm>
#include <cstring>

#include "hex_digit.h"

namespace {

// The byte at character position i; the caller has checked the digits.
uint8_t HexByte(const std::string& s, size_t i) {
  return uint8_t(HexDigitValue(s[i]) << 4 | HexDigitValue(s[i + 1]));
}

}  // namespace

CMemoryBlock::CMemoryBlock(uint32_t address, const void* data, size_t length) : m_address(address) {
  if (data && length) {
    m_data.SetData(data, length);
    m_decoded = true;
  } else if (!data && length) {
    m_data.SetSize(length);
    m_data.Fill(0xFF);
    m_decoded = true;
  }
  // Keeps GetHexByteCount right for a block that never had any digits.
  m_hexLength = m_data.GetSize() * 2;
}

CMemoryBlock::CMemoryBlock(const CMemoryBlock& other) { *this = other; }

CMemoryBlock& CMemoryBlock::operator=(const CMemoryBlock& other) {
  if (this != &other) {
    Clear();
    m_address = other.m_address;
    m_data.Bytes() = other.m_data.Bytes();
    m_hex = other.m_hex;
    m_expected = other.m_expected;
    m_decoded = other.m_decoded;
    m_bad = other.m_bad;
    m_hexLength = other.m_hexLength;
  }
  return *this;
}

void CMemoryBlock::Clear() {
  m_address = 0;
  m_expected = 0;
  m_data.SetSize(0);
  m_hex.clear();
  m_decoded = false;
  m_bad = false;
  m_hexLength = 0;
}

void CMemoryBlock::Parse(const std::string& text) {
  Clear();
  // LoadMotText cuts at the line feed only, so a carriage return can still be here and would upset
  // the length checks below.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  const std::string line = text.substr(0, end);
  if (line.empty()) return;  // blank line

  if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9') {
    m_bad = true;
    return;
  }
  size_t addressDigits = 0;
  switch (line[1]) {
    case '1': addressDigits = 4; break;
    case '2': addressDigits = 6; break;
    case '3': addressDigits = 8; break;
    case '4': m_bad = true; return;  // reserved type
    default: return;                 // header, count and termination records carry no data
  }
  // Type, count, address and checksum must all be there, in hex digit pairs.
  if (line.size() < 4 + addressDigits + 2 || (line.size() - 2) % 2 != 0) {
    m_bad = true;
    return;
  }
  // Checking all digits up front is what allows HexByte to be used below without tests.
  for (size_t i = 2; i < line.size(); ++i) {
    if (HexDigitValue(line[i]) < 0) {
      m_bad = true;
      return;
    }
  }
  const uint8_t count = HexByte(line, 2);
  // The count covers address, data and checksum bytes: S1050010ABCD72 has count 5 and 14
  // characters, and 5 * 2 = 14 - 4.
  if (size_t(count) * 2 != line.size() - 4) {
    m_bad = true;
    return;
  }
  uint32_t address = 0;
  uint8_t addressSum = 0;
  for (size_t i = 0; i < addressDigits; i += 2) {
    const uint8_t b = HexByte(line, 4 + i);
    address = address << 8 | b;
    addressSum = uint8_t(addressSum + b);
  }
  const uint8_t checksum = HexByte(line, line.size() - 2);
  m_address = address;
  // Takes count and address out of the checksum, so that DecodeData has to sum the data alone. For
  // S1050010ABCD72, ~0x72 is 0x8D, less 0x05 and 0x10 is 0x78, and its complement 0x87 is kept.
  // The data sum 0xAB + 0xCD is 0x78 in 8 bits, which matches.
  m_expected = uint8_t(~uint8_t(uint8_t(~checksum) - count - addressSum));
  m_hex = line.substr(4 + addressDigits, line.size() - 4 - addressDigits - 2);
  m_hexLength = m_hex.size();
}

void CMemoryBlock::DecodeData() {
  // Tested before m_decoded, which is already set when a decode fails, so every later call throws
  // again instead of handing out the bytes.
  if (m_bad) throw 0;
  if (m_decoded || m_hex.empty()) return;
  m_decoded = true;
  if (m_hex.size() % 2) {
    m_bad = true;
    throw 0;
  }
  m_data.SetSize(m_hex.size() / 2);
  uint8_t sum = 0;
  for (size_t i = 0; i < m_data.GetSize(); ++i) {
    const int hi = HexDigitValue(m_hex[2 * i]), lo = HexDigitValue(m_hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      m_data.SetSize(0);
      m_bad = true;
      throw 0;
    }
    m_data[i] = uint8_t(hi << 4 | lo);
    sum = uint8_t(sum + m_data[i]);
  }
  if (m_expected != uint8_t(~sum)) {
    m_bad = true;
    throw 0;
  }
}

const uint8_t* CMemoryBlock::GetData() {
  DecodeData();
  return m_data.GetData();
}

size_t CMemoryBlock::GetLength() {
  DecodeData();
  return m_data.GetSize();
}

bool CMemoryBlock::IsEqual(CMemoryBlock& a, CMemoryBlock& b) {
  // Only the length both blocks share is compared, and addresses play no part: an empty block
  // equals any other.
  const size_t n = std::min(a.GetLength(), b.GetLength());
  return n == 0 || std::memcmp(a.GetData(), b.GetData(), n) == 0;
}

size_t CMemoryBlock::GetOverlap(CMemoryBlock& a, CMemoryBlock& b) {
  // The 64-bit ends keep a block that reaches the top of the address space from wrapping. Blocks
  // of 0x20 bytes at 0x100 and 0x110 overlap from 0x110 to 0x120, 16 bytes.
  const uint64_t start = std::max<uint64_t>(a.m_address, b.m_address);
  const uint64_t end = std::min<uint64_t>(uint64_t(a.m_address) + a.GetLength(),
                                          uint64_t(b.m_address) + b.GetLength());
  return end > start ? size_t(end - start) : 0;
}

void CMemoryBlock::CopyOverlap(CMemoryBlock& target, CMemoryBlock& source) {
  // This decodes both blocks, so a bad one throws before the target is touched.
  const size_t n = GetOverlap(target, source);
  if (n == 0) return;
  const uint32_t start = std::max(target.m_address, source.m_address);
  target.DecodeData();
  std::memcpy(target.m_data.GetData() + (start - target.m_address),
              source.GetData() + (start - source.m_address), n);
}

size_t LoadMotText(const std::string& text, CMemoryBlockList& list) {
  size_t total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::unique_ptr<CMemoryBlock> block(new CMemoryBlock);
    block->Parse(text.substr(pos, end - pos));
    // Counted from the digits, without decoding; blank, header and malformed lines add 0 but still
    // get a block in the list.
    total += block->GetHexByteCount();
    list.push_back(std::move(block));
    // Steps over the line feed; after a last line without one, pos lies past the end and the loop
    // stops.
    pos = end + 1;
  }
  return total;
}
