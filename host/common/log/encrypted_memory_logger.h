// A memory logger whose record texts are stored enciphered (Blowfish, ECB, zero padding): the
// text area holds a 16-bit cipher length n and n cipher bytes; the record heads stay in clear.
// Its dump files hold, per record, n, the enciphered line with its NUL, and a line feed.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "blowfish_cipher.h"
#include "memory_logger.h"

namespace Zor {
namespace Logging {

// The two byte tables a record key is built from: key byte i = first[i] AND second[i] (1 when
// that is 0) while first[i] is not 0; at most 8 bytes. They are settings; these are the defaults.
struct RecordKeyTables {
  std::vector<uint8_t> first, second;
};
RecordKeyTables DefaultConstructionKeyTables();
RecordKeyTables DefaultSetupKeyTables();
// The key bytes the tables give (empty tables give the default construction key's).
std::string MakeRecordKey(const RecordKeyTables& tables);
// The tables of the construction key, used by every new logger and clone (settings, once read).
void SetConstructionKeyTables(const RecordKeyTables& tables);
BlowfishCipher MakeRecordCipher();  // with the construction key
BlowfishCipher MakeRecordCipher(const RecordKeyTables& tables);

class EncryptedMemoryLogger : public MemoryLogger {
 public:
  EncryptedMemoryLogger();
  EncryptedMemoryLogger(const EncryptedMemoryLogger& other) : MemoryLogger(other), m_Cipher(other.m_Cipher) {}

  bool WriteRecordsToFile(const std::string& path, uint32_t first, uint32_t last) override;
  void PrepareRecord(uint8_t* image) override;
  std::string FormatRecord(const uint8_t* record) const override;
  std::unique_ptr<MemoryLogger> Clone() const override;

  // Replaces the cipher (the set-up installs the set-up key before any record is written).
  void SetCipher(const BlowfishCipher& cipher) { m_Cipher = cipher; }
  // Sets the segment's flag byte when attached.
  void Mark();

 private:
  BlowfishCipher m_Cipher;
};

}  // namespace Logging
}  // namespace Zor
