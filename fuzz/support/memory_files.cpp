// The Win32 file calls of the fuzzing tree over files in memory: enough of CreateFileA's
// dispositions and access rights, positions and lengths of 32 bits, one handle per opening.
#include "memory_files.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>

namespace {
// What a HANDLE points to. The bytes belong to Files(), so a handle must not be used once its file
// is cleared, put again or deleted. Two openings of one path share the bytes but keep their own
// positions.
struct Open {
  std::vector<uint8_t>* data;
  DWORD pos = 0;
  bool write = false;
};
std::map<std::string, std::unique_ptr<std::vector<uint8_t>>>& Files() {
  static std::map<std::string, std::unique_ptr<std::vector<uint8_t>>> files;
  return files;
}
DWORD g_lastError = 0;
// Bounds both writes and seeks, so a position fits a DWORD with room to spare.
const size_t kMaxFile = 64u << 20;
}  // namespace

void FuzzPutFile(const char* path, const uint8_t* data, size_t size) {
  Files()[path].reset(new std::vector<uint8_t>(data, data + size));
}

const std::vector<uint8_t>* FuzzGetFile(const char* path) {
  auto it = Files().find(path);
  return it == Files().end() ? nullptr : it->second.get();
}

void FuzzClearFiles() { Files().clear(); }

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD code) { g_lastError = code; }

HANDLE CreateFileA(const char* path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
  auto& files = Files();
  auto it = files.find(path);
  bool exists = it != files.end();
  if ((disposition == OPEN_EXISTING && !exists) || (disposition == CREATE_NEW && exists)) {
    g_lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (!exists) it = files.emplace(path, std::unique_ptr<std::vector<uint8_t>>(new std::vector<uint8_t>)).first;
  // Emptied in place: handles already open on the file keep a valid pointer.
  if (disposition == CREATE_ALWAYS) it->second->clear();
  Open* h = new Open;
  h->data = it->second.get();
  h->write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  g_lastError = 0;
  return h;
}

BOOL CloseHandle(HANDLE h) {
  delete static_cast<Open*>(h);
  return TRUE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED*) {
  Open* f = static_cast<Open*>(h);
  *done = 0;
  if (!f) return FALSE;
  // At or past the end the read still succeeds with 0 bytes done, which is how Win32 reports end
  // of file. Near it the read is short: 10 bytes, position 8 and n 4 give 2.
  if (f->pos < f->data->size()) {
    size_t k = f->data->size() - f->pos < n ? f->data->size() - f->pos : n;
    std::memcpy(buffer, f->data->data() + f->pos, k);
    f->pos += DWORD(k);
    *done = DWORD(k);
  }
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* done, OVERLAPPED*) {
  Open* f = static_cast<Open*>(h);
  *done = 0;
  if (!f || !f->write || size_t(f->pos) + n > kMaxFile) return FALSE;
  // A position past the end leaves a gap that resize fills with zeros: size 4, position 10 and n 2
  // give 12 bytes, 4 to 9 being zero.
  if (f->pos + n > f->data->size()) f->data->resize(f->pos + n);
  if (n) std::memcpy(f->data->data() + f->pos, buffer, n);
  f->pos += n;
  *done = n;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* high, DWORD origin) {
  Open* f = static_cast<Open*>(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high half, the distance is the unsigned low half: high -1 and low 0xFFFFFFFC make -4.
  // Without one, its own sign gives the direction.
  int64_t move = high ? (int64_t(*high) << 32) | uint32_t(distance) : int64_t(distance);
  int64_t base = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? int64_t(f->pos) : int64_t(f->data->size());
  int64_t to = base + move;
  // Moving past the end is allowed up to the cap and does not grow the file; a refused move keeps
  // the old position.
  if (to < 0 || to > int64_t(kMaxFile)) {
    g_lastError = 131;
    return INVALID_SET_FILE_POINTER;
  }
  f->pos = DWORD(to);
  if (high) *high = 0;
  g_lastError = 0;
  return f->pos;
}

BOOL SetEndOfFile(HANDLE h) {
  Open* f = static_cast<Open*>(h);
  if (!f || !f->write) return FALSE;
  // Cuts the file at the position or extends it with zeros up to there.
  f->data->resize(f->pos);
  return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* high) {
  Open* f = static_cast<Open*>(h);
  if (high) *high = 0;
  g_lastError = 0;
  return f ? DWORD(f->data->size()) : INVALID_FILE_SIZE;
}

BOOL FlushFileBuffers(HANDLE h) { return h != nullptr; }
BOOL GetFileTime(HANDLE h, FILETIME*, FILETIME*, FILETIME* written) {
  if (!h) return FALSE;
  if (written) written->dwLowDateTime = written->dwHighDateTime = 0;
  return TRUE;
}
// The same date whatever the file time, so results do not depend on the clock.
BOOL FileTimeToSystemTime(const FILETIME*, SYSTEMTIME* out) {
  std::memset(out, 0, sizeof *out);
  out->wYear = 2000;
  out->wMonth = out->wDay = 1;
  return TRUE;
}
BOOL LockFile(HANDLE h, DWORD, DWORD, DWORD, DWORD) { return h != nullptr; }
BOOL UnlockFile(HANDLE h, DWORD, DWORD, DWORD, DWORD) { return h != nullptr; }
BOOL CreateDirectoryA(const char*, SECURITY_ATTRIBUTES*) { return TRUE; }

// The text has 8 characters: a buffer below 9 is left untouched and the needed 9 returned,
// otherwise 8, without the final zero.
DWORD GetTempPathA(DWORD size, char* buffer) {
  static const char kTemp[] = "C:\\temp\\";
  if (size < sizeof kTemp) return DWORD(sizeof kTemp);
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return DWORD(sizeof kTemp - 1);
}

// The file is created empty, so a later OPEN_EXISTING finds it. No separator is added, so the
// folder must end in a backslash, as GetTempPathA's does. The counter keeps rising after
// FuzzClearFiles.
UINT GetTempFileNameA(const char* folder, const char* prefix, UINT, char* name) {
  static unsigned counter = 0;
  std::string n = std::string(folder) + (prefix ? prefix : "") + std::to_string(++counter) + ".tmp";
  if (n.size() >= MAX_PATH) return 0;
  std::memcpy(name, n.c_str(), n.size() + 1);
  Files()[n].reset(new std::vector<uint8_t>);
  return counter;
}

BOOL DeleteFileA(const char* path) { return Files().erase(path) ? TRUE : FALSE; }
