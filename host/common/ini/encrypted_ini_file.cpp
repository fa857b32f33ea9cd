/*
 * Deciphers a stored file into a plain copy, points the base class at that copy, and later
 * enciphers the copy back over the stored file. Open calls Prepare to make or reuse the copy;
 * PutBack goes the other way and runs from Open and the destructor, with Close going through Open.
 * m_EncryptedPath is non-empty while a copy is in use, which decides whether there is anything to
 * put back. Key and folder settings are shared by the whole process under one mutex.
 */
#include "encrypted_ini_file.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "blowfish_cipher.h"
#include "byte_buffer.h"

namespace Zor {
namespace IniFile {
namespace {

std::mutex g_SettingsMutex;
std::string g_Key = "TulvaQen";
std::string g_TempFolder;

// Reads the key afresh at each call, so a SetKey made while a file is open means that its put-back
// enciphers with the new key.
BlowfishCipher MakeCipher() {
  std::string key = EncryptedIniFile::GetKey();
  if (key.empty()) key = "TulvaQen";
  return BlowfishCipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

bool ReadBinary(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteBinary(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The text padded with zeros and enciphered; the empty text stays empty.
std::string Encipher(const std::string& plain) {
  // An emptied copy thus leaves a stored file of 0 bytes, which Prepare starts anew at the next
  // opening.
  if (plain.empty()) return plain;
  Zor::Util::ByteBuffer b(plain.data(), plain.size());
  EncryptByteBuffer(MakeCipher(), b);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

// Replaces the file whole: the new bytes go to a side file first, which then takes the name.
bool ReplaceWhole(const std::string& path, const std::string& bytes) {
  const std::string side = path + ".new";
  if (!WriteBinary(side, bytes)) {
    DeleteFileA(side.c_str());
    return false;
  }
  if (!MoveFileExA(side.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(side.c_str());
    return false;
  }
  return true;
}

std::string TempFolder() {
  {
    std::lock_guard<std::mutex> lock(g_SettingsMutex);
    if (!g_TempFolder.empty()) return g_TempFolder;
  }
  char buf[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buf, buf);
  if (n == 0 || n >= sizeof buf) return {};
  std::string s(buf, n);
  if (s.back() != '\\' && s.back() != '/') s += '\\';
  return s;
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool LastWrite(const std::string& path, ULONGLONG* time) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return false;
  *time = ULONGLONG(d.ftLastWriteTime.dwHighDateTime) << 32 | d.ftLastWriteTime.dwLowDateTime;
  return true;
}

}  // namespace

void EncryptedIniFile::SetKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_SettingsMutex);
  g_Key = key;
}

std::string EncryptedIniFile::GetKey() {
  std::lock_guard<std::mutex> lock(g_SettingsMutex);
  return g_Key;
}

void EncryptedIniFile::SetTempFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_SettingsMutex);
  g_TempFolder = folder;
}

// The base is built without a path: its path constructor would run the base Open on the enciphered
// file itself, since overrides are not yet in force there.
EncryptedIniFile::EncryptedIniFile(const std::string& path) : IniFile() { Open(path); }

EncryptedIniFile::~EncryptedIniFile() {
  if (!m_EncryptedPath.empty()) PutBack();
}

void EncryptedIniFile::PutBack() {
  // The qualified call is needed, as the override returns the stored file's path. It must come
  // before the base is detached, which clears the copy's name.
  const std::string copy = IniFile::GetFileName();
  IniFile::Open("");
  std::string plain;
  // The copy is deleted only once the stored file holds its text; otherwise it stays, and wins at
  // the next opening since it is newer than the stored file.
  if (!copy.empty() && ReadBinary(copy, &plain) && ReplaceWhole(m_EncryptedPath, Encipher(plain)))
    DeleteFileA(copy.c_str());
  m_EncryptedPath.clear();
}

std::string EncryptedIniFile::Prepare(const std::string& path) {
  if (path.empty()) return {};
  const std::string folder = TempFolder();
  if (folder.empty()) return {};  // never a plain copy in the current folder
  WIN32_FILE_ATTRIBUTE_DATA d;
  // Both size halves count: a file of exactly 4 GB has a low half of 0. A file shorter than one
  // 8-byte block is overwritten with six spaces, which the padding brings to 8 bytes.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d) || (d.nFileSizeHigh == 0 && d.nFileSizeLow < 8)) {
    if (!WriteBinary(path, "      ") || !EncipherFileInPlace(path, false)) return {};
  }
  std::string bytes;
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) return {};
  fclose(f);
  if (!ReadBinary(path, &bytes) || bytes.size() % 8 != 0 || bytes.empty()) return {};
  MakeCipher().Decrypt(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), BlowfishCipher::ECB);

  const std::string copy = folder + "Dcry" + FileNameOf(path);
  ULONGLONG copyTime, storedTime;
  // A newer copy is used with its own text, and the text just deciphered is dropped; equal times
  // give a fresh copy.
  if (LastWrite(copy, &copyTime) && LastWrite(path, &storedTime) && copyTime > storedTime) return copy;
  // Cuts the padding: the six spaces come back as 8 bytes with the first zero at 6, so 6 remain.
  // Text that filled its last block has no zero and stays whole.
  size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  if (!WriteBinary(copy, bytes)) return {};
  return copy;
}

void EncryptedIniFile::Open(const std::string& path) {
  // Putting back first lets a reopening of the same path read the text just saved.
  if (!m_EncryptedPath.empty()) PutBack();
  const std::string copy = Prepare(path);
  if (copy.empty()) {
    m_EncryptedPath.clear();
    IniFile::Open("");
    return;
  }
  m_EncryptedPath = path;
  IniFile::Open(copy);
}

bool EncryptedIniFile::Close(bool reopen) {
  const std::string path = m_EncryptedPath;
  Open("");
  if (reopen && !path.empty()) Open(path);
  return true;
}

bool EncipherFileInPlace(const std::string& path, bool backup) {
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) return false;
  fclose(f);
  std::string plain;
  if (!ReadBinary(path, &plain)) return false;
  // TRUE makes the copy fail when the .OLD file exists, so an earlier backup is kept and the file
  // stays untouched.
  if (backup && !CopyFileA(path.c_str(), (path + ".OLD").c_str(), TRUE)) return false;
  f = fopen(path.c_str(), "r+b");
  if (!f) return false;
  const std::string bytes = Encipher(plain);
  // The file is not truncated on opening; padding never shortens the text, so the new bytes cover
  // all the old ones.
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fclose(f) == 0 && ok;
  return ok;
}

bool DecipherFileInPlace(const std::string& path, bool backup) {
  std::string bytes;
  if (!ReadBinary(path, &bytes)) return false;
  // An empty file or one whose length is no multiple of 8 holds no enciphered text.
  if (bytes.empty() || bytes.size() % 8 != 0) return false;
  if (backup && !CopyFileA(path.c_str(), (path + ".ENC").c_str(), TRUE)) return false;
  MakeCipher().Decrypt(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), BlowfishCipher::ECB);
  return WriteBinary(path, bytes);
}

}  // namespace IniFile
}  // namespace Zor
