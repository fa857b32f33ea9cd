// An INI file stored enciphered (Blowfish, ECB, zero padding). While open, its plain text lives
// in a copy in the user's temporary folder ("Dcry" + file name) that the inherited reads and
// writes work on; closing enciphers the copy back into the stored file and deletes the copy.
#pragma once
#include <string>

#include "host_ini_file.h"

namespace Zor {
namespace IniFile {

class EncryptedIniFile : public IniFile {
 public:
  explicit EncryptedIniFile(const std::string& path);
  ~EncryptedIniFile();
  EncryptedIniFile(const EncryptedIniFile&) = delete;
  EncryptedIniFile& operator=(const EncryptedIniFile&) = delete;

  // The empty path closes.
  void Open(const std::string& path) override;
  std::string GetFileName() const override { return m_EncryptedPath; }
  // Puts the copy back; with `reopen`, opens the same file again on a fresh copy. True.
  bool Close(bool reopen = false);

  // The 8-byte key of every stored file (a setting; "TulvaQen" unless changed).
  static void SetKey(const std::string& key);
  static std::string GetKey();
  // The folder of the plain copies, with its closing backslash; empty means the user's temporary
  // folder. A seam for tests.
  static void SetTempFolder(const std::string& folder);

 private:
  void PutBack();
  std::string Prepare(const std::string& path);

  std::string m_EncryptedPath;
};

// Enciphers or deciphers a whole stored file in place with the key above.
bool EncipherFileInPlace(const std::string& path, bool backup);
bool DecipherFileInPlace(const std::string& path, bool backup);

}  // namespace IniFile
}  // namespace Zor
