// The host's INI files: the input as a file (first byte even: plain; odd: enciphered with the
// stored files' key, deciphered first as the encrypted INI file does), its sections and keys read
// (at most 8 sections, 16 keys), values read as numbers, then a key written and deleted and the
// file read again.
#include <string>

#include "blowfish_cipher.h"
#include "byte_buffer.h"
#include "fuzz_input.h"
#include "host_ini_file.h"
#include "scratch_file.h"

using Zor::IniFile::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool enciphered = in.Byte() & 1;
  std::string text(reinterpret_cast<const char*>(in.Rest()), in.RestSize());
  if (enciphered) {
    static const std::string key = "TulvaQen";
    static const BlowfishCipher cipher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    // Whole blocks, and at least one: the stored file's reader takes nothing shorter.
    Zor::Util::ByteBuffer buffer(text.data(), text.size() / 8 * 8);
    if (buffer.Empty() || !DecryptByteBuffer(cipher, buffer)) return 0;
    text.assign(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    const size_t zero = text.find('\0');  // the padding
    if (zero != std::string::npos) text.resize(zero);
  }
  const std::string path = ScratchFolder() + "/host.ini";
  if (!WriteScratch(path, text.data(), text.size())) return 0;

  IniFile ini(path);
  size_t reads = 0;
  std::string lastSection, lastKey;
  // Each read parses the whole file again: the keys of at most 8 sections, at most 16 keys, each
  // read in turn as text or as one of the number forms.
  size_t sections = 0;
  for (const std::string& section : ini.GetSections()) {
    if (reads >= 16 || ++sections > 8) break;
    for (const std::string& key : ini.GetKeys(section)) {
      if (reads >= 16) break;
      switch (reads++ % 4) {
        case 0: (void)ini.GetString(section, key, "none"); break;
        case 1: (void)ini.GetInt(section, key, -1); break;
        case 2: (void)ini.GetUInt64(section, key, 7); break;
        default: (void)ini.GetBool(section, key, false); break;
      }
      lastSection = section;
      lastKey = key;
    }
  }
  // Written values read back as written; a deleted key is gone.
  if (ini.SetString(lastSection, "fuzz key", "value 1")) {
    FUZZ_CHECK(ini.GetString(lastSection, "fuzz key", "") == "value 1");
    FUZZ_CHECK(ini.DeleteKey(lastSection, "fuzz key"));
    FUZZ_CHECK(ini.GetString(lastSection, "fuzz key", "gone") == "gone");
  }
  if (!lastKey.empty()) ini.SetInt(lastSection, lastKey, 42);
  ini.DeleteSection(lastSection);
  (void)ini.GetSections();
  return 0;
}
