/*
 * Keeps log texts enciphered both in the memory segment and in the dump files. PrepareRecord turns
 * the clear text of a slot image into a length word and cipher bytes; FormatRecord reverses that,
 * lets the base class lay out the line, and enciphers the whole line for the dump. A new logger
 * builds its cipher from key tables shared by the process, so changing those tables affects
 * loggers constructed later, not existing ones.
 */
#include "encrypted_memory_logger.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Zor {
namespace Logging {
namespace {

// Guards the contents of ConstructionTables(); MakeRecordCipher copies them under it and builds
// the cipher after release.
std::mutex g_KeyMutex;

// Function-local: loggers are static objects of other files, built in any order.
RecordKeyTables& ConstructionTables() {
  static RecordKeyTables tables = DefaultConstructionKeyTables();
  return tables;
}

const char kCipherError[] = "Error: encrypting string.";

}  // namespace

RecordKeyTables DefaultConstructionKeyTables() {
  return {{0x5B, 0x6F, 0xF2, 0x4C, 0x9F, 0x67, 0x3B, 0x79, 0x00}, {0xDF, 0x7F, 0x7E, 0xEF, 0x7F, 0xF7, 0x7F, 0xFD, 0xFF}};
}

RecordKeyTables DefaultSetupKeyTables() {
  return {{0x57, 0xE5, 0x6D, 0x7B, 0xD6, 0x4F, 0x76, 0x00}, {0x7F, 0x7F, 0xF7, 0xDF, 0x7F, 0xFF, 0x77, 0xFF}};
}

std::string MakeRecordKey(const RecordKeyTables& tables) {
  // The recursion ends after one step because the default table starts with a nonzero byte.
  if (tables.first.empty() || tables.first[0] == 0) return MakeRecordKey(DefaultConstructionKeyTables());
  std::string key;
  for (size_t i = 0; i < tables.first.size() && tables.first[i] != 0 && key.size() < 8; ++i) {
    // A position without a mask byte counts as masked to 0 and so yields 1, as does 0x0C with mask
    // 0x03. The key therefore never contains a zero byte.
    const uint8_t mask = i < tables.second.size() ? tables.second[i] : 0;
    const uint8_t b = tables.first[i] & mask;
    key += char(b ? b : 1);
  }
  return key;
}

void SetConstructionKeyTables(const RecordKeyTables& tables) {
  std::lock_guard<std::mutex> lock(g_KeyMutex);
  ConstructionTables() = tables;
}

BlowfishCipher MakeRecordCipher(const RecordKeyTables& tables) {
  const std::string key = MakeRecordKey(tables);
  return BlowfishCipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

BlowfishCipher MakeRecordCipher() {
  RecordKeyTables t;
  {
    std::lock_guard<std::mutex> lock(g_KeyMutex);
    t = ConstructionTables();
  }
  return MakeRecordCipher(t);
}

EncryptedMemoryLogger::EncryptedMemoryLogger() : m_Cipher(MakeRecordCipher()) { Mark(); }

void EncryptedMemoryLogger::Mark() {
  if (GetAddress()) GetAddress()[28] = 1;
}

void EncryptedMemoryLogger::PrepareRecord(uint8_t* image) {
  const uint32_t length = GetRecordLength();
  uint8_t* text = image + kSlotHeadSize;
  if (length < 10) {
    // No 8-byte block fits after the length word: n = 0, no text.
    memset(text, 0, length);
    return;
  }
  // Whole 8-byte blocks that fit behind the length word: for length 256, 254 / 8 * 8 = 248. The
  // cap 65528 is the largest multiple of 8 a 16-bit word can hold.
  const size_t room = std::min<size_t>((length - 2) / 8 * 8, 65528);  // n is a 16-bit word
  // Counts the NUL. With no NUL in the area this is length + 1, which the else branch below cuts
  // to room bytes, the last one set to NUL.
  size_t len = strnlen(reinterpret_cast<const char*>(text), length) + 1;
  Util::ByteBuffer plain;
  if (len < room) {
    plain.Assign(text, len);
  } else {
    plain.Assign(text, room);
    plain.Data()[room - 1] = 0;
  }
  EncryptByteBuffer(m_Cipher, plain);
  const uint16_t n = uint16_t(plain.Size());
  // Clears the whole area once the text is copied out, so the tail of a text cut to room does not
  // stay readable behind the cipher bytes.
  memset(text, 0, length);
  memcpy(text, &n, 2);
  memcpy(text + 2, plain.Data(), n);
}

std::string EncryptedMemoryLogger::FormatRecord(const uint8_t* record) const {
  const uint32_t length = GetRecordLength();
  std::vector<uint8_t> image(size_t(length) + kSlotHeadSize, 0);
  memcpy(image.data(), record, 18);
  uint16_t n = 0;
  if (length >= 2) memcpy(&n, record + kSlotHeadSize, 2);
  // The stored length is bounded by the text area, so a damaged n cannot cause a read past the
  // record. An n of 0, as PrepareRecord writes for tiny records, ends in the error text.
  const size_t take = length >= 2 ? std::min<size_t>(n, length - 2) : 0;
  std::string plainText;
  Util::ByteBuffer cipher(record + kSlotHeadSize + 2, take);
  if (take > 0 && DecryptByteBuffer(m_Cipher, cipher)) {
    const char* p = reinterpret_cast<const char*>(cipher.Data());
    plainText.assign(p, strnlen(p, cipher.Size()));
  } else {
    plainText = kCipherError;
  }
  // Copying at most length - 1 bytes leaves a terminating NUL from the zeroed image.
  if (length > 0) memcpy(image.data() + kSlotHeadSize, plainText.data(), std::min<size_t>(plainText.size(), length - 1));
  std::string line = BaseFormatRecord(image.data());
  // 65527 characters plus the NUL make 65528, a whole number of blocks, so padding cannot push the
  // length past 16 bits.
  if (line.size() > 65527) line.resize(65527);  // n is a 16-bit word
  Util::ByteBuffer out(line.data(), line.size() + 1);  // with its NUL
  EncryptByteBuffer(m_Cipher, out);
  const uint16_t outN = uint16_t(out.Size());
  std::string entry(reinterpret_cast<const char*>(&outN), 2);
  entry.append(reinterpret_cast<const char*>(out.Data()), out.Size());
  entry += '\n';
  return entry;
}

bool EncryptedMemoryLogger::WriteRecordsToFile(const std::string& path, uint32_t first, uint32_t last) {
  return WriteRecordsTo(path, first, last, true);
}

// The clone takes the construction key current at this moment, not a cipher installed here through
// SetCipher.
std::unique_ptr<MemoryLogger> EncryptedMemoryLogger::Clone() const {
  return std::unique_ptr<MemoryLogger>(new EncryptedMemoryLogger);
}

}  // namespace Logging
}  // namespace Zor
