// Log service stand-in.
//   logservice serve [now|late MS|never] [JOURNAL]
//       holds "Global\LogServiceIsRunning"; on every set update event: resets it, re-reads the
//       segment settings and the user register into the journal, and sets the response event at
//       once, MS milliseconds later, or never. Ends when the event "Global\LogServiceStop" is set.
//   logservice segment NAME [enciphered]   prints the used records of a live segment, oldest first
//   logservice dump FILE [enciphered]      prints the lines of a dump file
//   logservice register FILE               prints the user register's plain text
// Records print as "entryId threadId depth|text". Named objects get the prefix in KT_LOG_PREFIX.
// Malformed input ends the program with code 3 and a message.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blowfish_cipher.h"
#include "encrypted_memory_logger.h"

namespace {

std::string Prefix() {
  char buf[256];
  DWORD n = GetEnvironmentVariableA("KT_LOG_PREFIX", buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string Named(const char* name) {
  std::string s = name;
  if (s.compare(0, 7, "Global\\") == 0) return "Global\\" + Prefix() + s.substr(7);
  return Prefix() + s;
}

[[noreturn]] void Malformed(const std::string& what) {
  fprintf(stderr, "logservice: %s\n", what.c_str());
  exit(3);
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

std::string ReadFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) Malformed(std::string("cannot read ") + path);
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// The records are enciphered with the set-up key (the executor's log) unless KT_LOG_CONSTRUCTION_KEY is set.
BlowfishCipher RecordCipher() {
  return GetEnvironmentVariableA("KT_LOG_CONSTRUCTION_KEY", nullptr, 0)
             ? Zor::Logging::MakeRecordCipher(Zor::Logging::DefaultConstructionKeyTables())
             : Zor::Logging::MakeRecordCipher(Zor::Logging::DefaultSetupKeyTables());
}

std::string Decipher(const BlowfishCipher& c, const uint8_t* p, size_t n) {
  if (n == 0 || n % 8) return "Error: encrypting string.";
  std::string b(reinterpret_cast<const char*>(p), n);
  c.Decrypt(reinterpret_cast<uint8_t*>(&b[0]), n, BlowfishCipher::ECB);
  return b.substr(0, strnlen(b.data(), n));
}

int Segment(const char* name, bool enciphered) {
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, Named((std::string("Global\\") + name).c_str()).c_str());
  if (!h) h = OpenFileMappingA(FILE_MAP_READ, FALSE, Named(name).c_str());
  if (!h) Malformed(std::string("no segment ") + name);
  const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  MEMORY_BASIC_INFORMATION mi;
  if (!view || VirtualQuery(view, &mi, sizeof mi) != sizeof mi) Malformed("cannot map the segment");
  const uint64_t viewSize = mi.RegionSize;
  if (viewSize < 12 + 32 || U32(view) != 1 || U32(view + 8) != 12 || 12 + uint64_t(U32(view + 4)) > viewSize)
    Malformed("bad mapping header");
  const uint8_t* a = view + 12;
  const uint64_t dataSize = U32(view + 4);
  const uint32_t version = U32(a), length = U32(a + 4), count = U32(a + 8), first = U32(a + 12), last = U32(a + 16);
  if (version != 2 || first != 32 || length == 0 || count < 1000 || count > 1000000 || last >= count)
    Malformed("bad log header");
  if (32 + uint64_t(count) * (length + 20) > dataSize) Malformed("log header larger than the segment");
  const BlowfishCipher cipher = RecordCipher();
  for (uint32_t p = 0; p < count; ++p) {
    const uint8_t* r = a + 32 + uint64_t((last + 1 + p) % count) * (length + 20);
    int64_t time;
    memcpy(&time, r, 8);
    if (time == 0) continue;
    uint16_t depth;
    memcpy(&depth, r + 16, 2);
    std::string text;
    if (enciphered) {
      uint16_t n = 0;
      if (length >= 2) memcpy(&n, r + 20, 2);
      text = Decipher(cipher, r + 22, std::min<size_t>(n, length >= 2 ? length - 2 : 0));
    } else {
      text.assign(reinterpret_cast<const char*>(r + 20), strnlen(reinterpret_cast<const char*>(r + 20), length));
    }
    printf("%u %u %u|%s\n", U32(r + 8), U32(r + 12), unsigned(depth), text.c_str());
  }
  return 0;
}

int Dump(const char* path, bool enciphered) {
  const std::string bytes = ReadFile(path);
  if (!enciphered) {
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  const BlowfishCipher cipher = RecordCipher();
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (pos + 2 > bytes.size()) Malformed("truncated entry");
    uint16_t n;
    memcpy(&n, bytes.data() + pos, 2);
    if (n == 0 || n % 8 || pos + 2 + n + 1 > bytes.size() || bytes[pos + 2 + n] != '\n') Malformed("bad entry");
    const std::string line = Decipher(cipher, reinterpret_cast<const uint8_t*>(bytes.data() + pos + 2), n);
    fwrite(line.data(), 1, line.size(), stdout);
    pos += 3 + n;
  }
  return 0;
}

std::string RegisterText(const char* path) {
  std::string bytes = ReadFile(path);
  if (bytes.size() % 8) Malformed("register length is no multiple of 8");
  if (bytes.empty()) return bytes;
  char key[64] = "TulvaQen";
  GetEnvironmentVariableA("KT_LOG_REGISTER_KEY", key, sizeof key);
  BlowfishCipher c(reinterpret_cast<const uint8_t*>(key), strlen(key));
  c.Decrypt(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), BlowfishCipher::ECB);
  return bytes.substr(0, strnlen(bytes.data(), bytes.size()));
}

std::string AppData() {
  char buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("KT_LOG_APPDATA", buf, sizeof buf);
  if (n > 0 && n < sizeof buf) return std::string(buf, n);
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return {};
  return buf;
}

int Serve(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[2] : "now";
  DWORD lateMs = 0;
  int next = 3;
  if (mode == "late") {
    if (argc < 4) Malformed("late needs milliseconds");
    lateMs = DWORD(strtoul(argv[3], nullptr, 10));
    next = 4;
  }
  const std::string journal = argc > next ? argv[next] : "";
  HANDLE running = CreateSemaphoreA(nullptr, 1, 1, Named("Global\\LogServiceIsRunning").c_str());
  HANDLE update = CreateEventA(nullptr, TRUE, FALSE, Named("Global\\VarrowLogSegmentUpdateCall").c_str());
  HANDLE response = CreateEventA(nullptr, TRUE, FALSE, Named("Global\\ServiceResponseCall").c_str());
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, Named("Global\\LogServiceStop").c_str());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, Named("Global\\LogServiceReady").c_str());
  if (!running || !update || !response || !stop || !ready) Malformed("cannot create the service objects");
  SetEvent(ready);
  HANDLE waits[2] = {stop, update};
  for (;;) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    ResetEvent(update);
    if (!journal.empty()) {
      FILE* f = fopen(journal.c_str(), "ab");
      if (f) {
        const std::string base = AppData() + "\\Zor Labs\\Logging\\";
        const std::string settings = base + "Varrow\\Varrow.ini";
        char name[256], records[32], length[32];
        GetPrivateProfileStringA("Logging", "Name", "Varrow", name, sizeof name, settings.c_str());
        GetPrivateProfileStringA("Logging", "NumberOfRecords", "10000", records, sizeof records, settings.c_str());
        GetPrivateProfileStringA("Logging", "LengthOfRecord", "256", length, sizeof length, settings.c_str());
        fprintf(f, "update Name=%s NumberOfRecords=%s LengthOfRecord=%s\n", name, records, length);
        const std::string reg = base + "ZazoZoz.ini";
        if (GetFileAttributesA(reg.c_str()) != INVALID_FILE_ATTRIBUTES) fprintf(f, "register\n%s\n", RegisterText(reg.c_str()).c_str());
        fclose(f);
      }
    }
    if (mode == "never") continue;
    if (mode == "late" && WaitForSingleObject(stop, lateMs) == WAIT_OBJECT_0) break;
    SetEvent(response);
  }
  CloseHandle(running);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines go out exactly as they are
  if (argc < 2) Malformed("usage: logservice serve|segment|dump|register ...");
  const std::string cmd = argv[1];
  const bool enciphered = argc > 3 && std::string(argv[3]) == "enciphered";
  if (cmd == "serve") return Serve(argc, argv);
  if (cmd == "segment" && argc >= 3) return Segment(argv[2], enciphered);
  if (cmd == "dump" && argc >= 3) return Dump(argv[2], enciphered);
  if (cmd == "register" && argc >= 3) {
    const std::string t = RegisterText(argv[2]);
    fwrite(t.data(), 1, t.size(), stdout);
    return 0;
  }
  Malformed("unknown command " + cmd);
}
