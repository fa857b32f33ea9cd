/*
 * Exercises EncryptedIniFile, which keeps an enciphered register in a store folder and works on a
 * plain copy, named with the prefix "Dcry", in a temp folder. The tests follow a register from
 * opening through reads and writes to closing, then cover leftover copies, refused files and
 * in-place conversion. Decipher and Encipher give an independent view of the stored bytes. Objects
 * are often put in an inner scope because their destructor closes the register and removes the
 * copy.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "blowfish_cipher.h"
#include "encrypted_ini_file.h"
#include "test_util.h"

using Zor::IniFile::EncryptedIniFile;

namespace {

std::string Decipher(const std::string& bytes) {
  std::string b = bytes;
  if (b.empty()) return b;
  BlowfishCipher c(reinterpret_cast<const uint8_t*>("TulvaQen"), 8);
  c.Decrypt(reinterpret_cast<uint8_t*>(&b[0]), b.size(), BlowfishCipher::ECB);
  return b;
}

std::string Encipher(std::string plain) {
  // Rounds the size up to whole blocks with zeros: 10 bytes give (10 + 7) / 8 * 8 = 16, and 16
  // stays 16.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  BlowfishCipher c(reinterpret_cast<const uint8_t*>("TulvaQen"), 8);
  c.Encrypt(reinterpret_cast<uint8_t*>(&plain[0]), plain.size(), BlowfishCipher::ECB);
  return plain;
}

// Moves only the last write time into the past, so a test can decide which of two files is newer
// without waiting. It returns void because ASSERT_NE needs that, and a failed assertion leaves
// this helper, not the test.
void AgeFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  FILETIME t = {0x10000000, 0x01D00000};  // in 2014
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
}

// Each test gets the two folder paths before SetUp runs. The temp folder is a static setting
// shared by all registers, so TearDown resets it after the test's own objects have been destroyed.
struct EncIni : testing::Test {
  std::string store = hc_test::TempDir(L"encstore"), temp = hc_test::TempDir(L"enctemp");
  void SetUp() override { EncryptedIniFile::SetTempFolder(temp); }
  void TearDown() override { EncryptedIniFile::SetTempFolder(""); }
};

}  // namespace

TEST_F(EncIni, NewFileBecomesEmptyRegister) {
  const std::string path = store + "Reg.ini";
  {
    EncryptedIniFile ini(path);
    EXPECT_EQ(path, ini.GetFileName());
    // A new register holds six blanks in the plain copy; the stored form is filled up with two
    // zeros to one 8-byte block.
    EXPECT_EQ("      ", hc_test::ReadFileBytes(temp + "DcryReg.ini"));
    std::string stored = hc_test::ReadFileBytes(path);
    ASSERT_EQ(8u, stored.size());
    EXPECT_EQ(std::string("      \0\0", 8), Decipher(stored));
  }
  EXPECT_FALSE(hc_test::FileExists(temp + "DcryReg.ini"));

  // A 5-byte file is replaced by an empty register.
  ASSERT_TRUE(hc_test::WriteFileBytes(path, "abcde"));
  EncryptedIniFile short5(path);
  EXPECT_EQ(std::string("      \0\0", 8), Decipher(hc_test::ReadFileBytes(path)));
}

TEST_F(EncIni, WritesReachTheStoreAtClose) {
  const std::string path = store + "R.ini";
  ASSERT_TRUE(hc_test::WriteFileBytes(path, Encipher("[A]\r\nk=1\r\n")));
  EncryptedIniFile ini(path);
  EXPECT_EQ("1", ini.GetString("A", "k"));
  // SetString reaches the plain copy alone, so the stored bytes must be the same before and after
  // it.
  const std::string before = hc_test::ReadFileBytes(path);
  ASSERT_TRUE(ini.SetString("A", "j", "two"));
  EXPECT_EQ(before, hc_test::ReadFileBytes(path));
  // Close(true) writes the store but leaves the register open, with its name, its values and its
  // copy; the plain Close below ends all three.
  EXPECT_TRUE(ini.Close(true));
  EXPECT_EQ(path, ini.GetFileName());
  EXPECT_EQ("two", ini.GetString("A", "j"));
  // The text is 17 bytes and is padded to 24, so seven zeros follow: six are written out and the
  // literal's own closing zero is the seventh.
  EXPECT_EQ(std::string("[A]\r\nk=1\r\nj=two\r\n\0\0\0\0\0\0", 24), Decipher(hc_test::ReadFileBytes(path)));
  EXPECT_TRUE(hc_test::FileExists(temp + "DcryR.ini"));
  EXPECT_TRUE(ini.Close());
  EXPECT_EQ("", ini.GetFileName());
  EXPECT_FALSE(hc_test::FileExists(temp + "DcryR.ini"));
  // After closing, a read gives the caller's default and a write is refused.
  EXPECT_EQ("d", ini.GetString("A", "k", "d"));
  EXPECT_FALSE(ini.SetString("A", "k", "v"));
}

TEST_F(EncIni, LeftoverCopyWinsOnlyWhenNewer) {
  const std::string path = store + "L.ini";
  ASSERT_TRUE(hc_test::WriteFileBytes(temp + "DcryL.ini", "[A]\r\nk=old copy\r\n"));
  ASSERT_TRUE(hc_test::WriteFileBytes(path, Encipher("[A]\r\nk=stored\r\n")));
  AgeFile(temp + "DcryL.ini");  // older than the stored file
  {
    EncryptedIniFile ini(path);
    EXPECT_EQ("stored", ini.GetString("A", "k"));
  }
  // A copy left by a process that ended without closing, newer than the stored file.
  {
    EncryptedIniFile ini(path);
    ASSERT_TRUE(ini.SetString("A", "k", "crashed"));
    // The copy is saved while the register is open, since the end of the scope deletes it; it is
    // put back afterwards to stand for a leftover.
    ASSERT_TRUE(hc_test::WriteFileBytes(store + "keep", hc_test::ReadFileBytes(temp + "DcryL.ini")));
  }
  ASSERT_TRUE(hc_test::WriteFileBytes(temp + "DcryL.ini", hc_test::ReadFileBytes(store + "keep")));
  EncryptedIniFile again(path);
  EXPECT_EQ("crashed", again.GetString("A", "k"));
}

TEST_F(EncIni, RefusedFiles) {
  // A length that is no multiple of 8: refused, the file untouched.
  const std::string odd = store + "Odd.ini";
  ASSERT_TRUE(hc_test::WriteFileBytes(odd, "0123456789"));
  {
    EncryptedIniFile ini(odd);
    // An empty file name is how a refused register shows itself, as the constructor reports
    // nothing else here. Ten bytes are refused, whereas the 5-byte file in the first test was
    // replaced.
    EXPECT_EQ("", ini.GetFileName());
    EXPECT_FALSE(ini.SetString("A", "k", "v"));
  }
  EXPECT_EQ("0123456789", hc_test::ReadFileBytes(odd));
  // A store that cannot be read or written (a folder): no file.
  const std::string folder = store + "Folder.ini";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  {
    EncryptedIniFile ini(folder);
    EXPECT_EQ("", ini.GetFileName());
    EXPECT_EQ("d", ini.GetString("A", "k", "d"));
  }
  // Slashes only: the copy is named after the part behind the last slash.
  std::string slashed = store;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  EncryptedIniFile s(slashed + "Sl.ini");
  EXPECT_TRUE(hc_test::FileExists(temp + "DcrySl.ini"));
}

TEST_F(EncIni, InPlaceOperations) {
  const std::string path = store + "P.ini";
  ASSERT_TRUE(hc_test::WriteFileBytes(path, "[A]\r\nk=1\r\n"));
  EXPECT_TRUE(Zor::IniFile::EncipherFileInPlace(path, true));
  // The second argument asks for a backup of the plain file under the added ending ".OLD".
  EXPECT_EQ("[A]\r\nk=1\r\n", hc_test::ReadFileBytes(path + ".OLD"));
  EXPECT_EQ(Encipher("[A]\r\nk=1\r\n"), hc_test::ReadFileBytes(path));
  // The existing backup still holds the plain text, so a second run is refused and the file is not
  // enciphered twice.
  EXPECT_FALSE(Zor::IniFile::EncipherFileInPlace(path, true));  // the backup exists already
  EXPECT_EQ(Encipher("[A]\r\nk=1\r\n"), hc_test::ReadFileBytes(path));
  EXPECT_TRUE(Zor::IniFile::DecipherFileInPlace(path, true));
  // Deciphering keeps the padding, so the 10 original bytes come back as 16.
  EXPECT_EQ(std::string("[A]\r\nk=1\r\n\0\0\0\0\0\0", 16), hc_test::ReadFileBytes(path));
  EXPECT_FALSE(Zor::IniFile::EncipherFileInPlace(store + "none.ini", false));
}

// The stored file read by an outside tool: openssl deciphers it, Wine's profile calls read it.
TEST_F(EncIni, OpensslDeciphersTheStore) {
  if (!hc_test::HaveOpenssl()) GTEST_SKIP() << "openssl is not installed here";
  const std::string path = store + "O.ini";
  {
    // The scope ends before openssl runs because the changes reach the store when the register
    // closes.
    EncryptedIniFile ini(path);
    ASSERT_TRUE(ini.SetString("Varrow", "Version", "2"));
    ASSERT_TRUE(ini.SetString("Varrow", "Name", "scan desk"));
  }
  const std::string plain = store + "O.plain";
  std::string out;
  // The 8-byte key is given twice to fill the 16 bytes passed to openssl; Blowfish repeats a short
  // key in its key schedule, so both forms encrypt alike. tr removes the zero padding before the
  // profile calls read the text.
  ASSERT_EQ(0, kt_test::RunHost("openssl enc -d -provider legacy -provider default -bf-ecb -nopad -K " +
                                    hc_test::ToHex(reinterpret_cast<const uint8_t*>("TulvaQenTulvaQen"), 16) + " -in '" +
                                    hc_test::HostPath(path) + "' | tr -d '\\000' > '" + hc_test::HostPath(plain) + "'",
                                &out))
      << out;
  char buf[64];
  GetPrivateProfileStringA("Varrow", "Name", "", buf, sizeof buf, plain.c_str());
  EXPECT_STREQ("scan desk", buf);
  EXPECT_EQ(2u, GetPrivateProfileIntA("Varrow", "Version", 0, plain.c_str()));
}
