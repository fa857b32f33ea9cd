// The few Win32 types and calls the pure text classes use (CStr, the text helpers, the file
// class's declaration), for the native fuzzing tree: single-byte code page, Latin-1 wide
// characters, all memory readable. Never part of a product build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <cctype>

// Gives code written against Win32 enough types, constants and calls to build and run natively.
// Text and memory calls are small inline versions over the C library, while locks and interlocked
// words map to pthread and compiler atomics. Calls about modules, windows, threads and time mostly
// return fixed answers. The basic file calls are only declared here, and GetFileSizeEx builds on
// them and on the last error.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Fixed at 32 bits because unsigned long is 64 bits wide on common 64-bit Unix systems, which
// would change structure layouts and wraparound.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t WCHAR;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* HMODULE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef uintptr_t SIZE_T;
#define TRUE 1
#define FALSE 0
#define WINAPI
#define MAX_PATH 260
#define MB_ICONWARNING 0x30
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 2
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 4
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define CP_ACP 0
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define FILE_ATTRIBUTE_NORMAL 0x80
// Widened through intptr_t so that all bits of the pointer are set; it differs from null, so a
// null test does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_ALL 0x10000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x100
#define FORMAT_MESSAGE_FROM_STRING 0x400
#define MEM_COMMIT 0x1000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
#define PAGE_GUARD 0x100

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
struct FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
};
// Declared without a definition, which is enough for the pointer parameters of ReadFile and
// WriteFile.
struct OVERLAPPED;
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;
  void* AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

// Describes every address as the start of one huge committed, writable region. BaseAddress is the
// pointer itself, not rounded down to a page, and the nonzero result means success.
inline SIZE_T VirtualQuery(const void* p, MEMORY_BASIC_INFORMATION* info, SIZE_T) {
  std::memset(info, 0, sizeof *info);
  info->BaseAddress = const_cast<void*>(p);
  info->RegionSize = SIZE_MAX / 4;
  info->State = MEM_COMMIT;
  info->Protect = PAGE_READWRITE;
  return sizeof *info;
}
inline BOOL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }
inline BOOL IsDBCSLeadByte(BYTE) { return FALSE; }
inline char* lstrcpyA(char* t, const char* s) { return std::strcpy(t, s); }
inline char* lstrcatA(char* t, const char* s) { return std::strcat(t, s); }
// n counts the terminator: with n = 4, "abcdef" becomes "abc". strncpy adds no terminator when it
// cuts the text, so the last byte is set by hand. With n of 0 or less the target is not touched.
inline char* lstrcpynA(char* t, const char* s, int n) {
  if (n <= 0) return t;
  std::strncpy(t, s, size_t(n - 1));
  t[n - 1] = 0;
  return t;
}
inline int MultiByteToWideChar(UINT, DWORD, const char* s, int n, wchar_t* out, int size) {
  // A negative length means terminated text and counts the terminator, so "abc" gives 4. An
  // explicit length converts just that many characters and adds no terminator.
  if (n < 0) n = int(std::strlen(s)) + 1;
  // Without an output buffer the call only reports the size needed, for the usual pattern of
  // measuring, allocating and converting.
  if (!out || size == 0) return n;
  // A buffer that is too small gives 0 and nothing is written, rather than a cut text.
  if (size < n) return 0;
  // Goes through unsigned char so that byte 0xE9 becomes 0x00E9 and is not sign-extended where
  // char is signed.
  for (int i = 0; i < n; ++i) out[i] = wchar_t(static_cast<unsigned char>(s[i]));
  return n;
}
inline int WideCharToMultiByte(UINT, DWORD, const wchar_t* s, int n, char* out, int size, const char*, BOOL*) {
  if (n < 0) {
    n = 0;
    while (s[n]) ++n;
    // Counts the terminator too, as the opposite conversion does, so that it is copied along.
    ++n;
  }
  if (!out || size == 0) return n;
  if (size < n) return 0;
  // Characters from 256 up have no single-byte form here and become '?', so the output length
  // always equals the input length.
  for (int i = 0; i < n; ++i) out[i] = s[i] < 256 ? char(s[i]) : '?';
  return n;
}
inline DWORD CharUpperBuffA(char* p, DWORD n) {
  // toupper is defined only for unsigned char values and EOF; a plain char of 0x80 or more could
  // arrive negative.
  for (DWORD i = 0; i < n; ++i) p[i] = char(std::toupper(static_cast<unsigned char>(p[i])));
  return n;
}
inline DWORD CharLowerBuffA(char* p, DWORD n) {
  for (DWORD i = 0; i < n; ++i) p[i] = char(std::tolower(static_cast<unsigned char>(p[i])));
  return n;
}
inline BOOL CharToOemBuffA(const char* s, char* t, DWORD n) {
  // memmove allows the source and target to be the same buffer. Exactly n bytes are copied, so a
  // terminator goes along only if n includes it.
  std::memmove(t, s, n);
  return TRUE;
}
inline BOOL OemToCharBuffA(const char* s, char* t, DWORD n) {
  std::memmove(t, s, n);
  return TRUE;
}
// Inserts are not supported: the text is copied as it stands.
inline DWORD FormatMessageA(DWORD, const void* format, DWORD, DWORD, LPSTR buffer, DWORD, va_list*) {
  // Whatever the flags, the buffer argument is taken as the address of a char pointer, which
  // receives a newly allocated copy. A caller passing a plain character buffer would get a pointer
  // written into it. The returned length leaves out the terminator.
  const char* f = static_cast<const char*>(format);
  size_t n = std::strlen(f);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(copy, f, n + 1);
  *reinterpret_cast<char**>(buffer) = copy;
  return DWORD(n);
}
// Pairs with the malloc in FormatMessageA, so pass only blocks from malloc, or null. The null
// result means success.
inline HLOCAL LocalFree(HLOCAL p) {
  std::free(p);
  return nullptr;
}

// Files live in memory (memory_files.cpp): a harness puts its input there under a name.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD flags,
                   HANDLE templ);
BOOL CloseHandle(HANDLE h);
BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED*);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* done, OVERLAPPED*);
DWORD SetFilePointer(HANDLE h, LONG distance, LONG* high, DWORD origin);
BOOL SetEndOfFile(HANDLE h);
DWORD GetFileSize(HANDLE h, DWORD* high);
BOOL FlushFileBuffers(HANDLE h);
BOOL GetFileTime(HANDLE h, FILETIME*, FILETIME*, FILETIME* written);
BOOL FileTimeToSystemTime(const FILETIME*, SYSTEMTIME* out);
BOOL LockFile(HANDLE, DWORD, DWORD, DWORD, DWORD);
BOOL UnlockFile(HANDLE, DWORD, DWORD, DWORD, DWORD);
BOOL CreateDirectoryA(const char*, SECURITY_ATTRIBUTES*);
DWORD GetTempPathA(DWORD size, char* buffer);
UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* name);
BOOL DeleteFileA(const char* path);
DWORD GetLastError();
void SetLastError(DWORD code);

// No modules, no windows: the calls that would find or show them answer nothing.
inline BOOL GetModuleHandleExA(DWORD, const char*, HMODULE* module) {
  *module = nullptr;
  // Reports failure as well as a null module, so callers checking either one see that nothing was
  // found.
  return FALSE;
}
inline HWND GetActiveWindow() { return nullptr; }
inline int MessageBoxA(HWND, const char*, const char*, UINT) { return 1; }

// Critical sections as recursive mutexes.
#include <pthread.h>
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
inline void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A Win32 critical section may be entered again by the thread that holds it; a plain mutex could
  // block that thread on itself. Each enter needs its own leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}
inline void DeleteCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_destroy(&cs->mutex); }
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }

// Interlocked words, threads and the clock, as the host's log segments use them: one process,
// real atomics; no thread is ever started (a dump needs one: it is refused).
typedef uint64_t ULONGLONG;
typedef DWORD (*LPTHREAD_START_ROUTINE)(void*);
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition, unlike InterlockedIncrement and InterlockedDecrement,
// which return the new one.
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG v, LONG expected) {
  // On failure the builtin stores the value it found into expected; on success expected already
  // equals the old value. Returning it therefore gives the old value either way, and the caller
  // compares that with what it expected to learn whether the exchange happened.
  __atomic_compare_exchange_n(p, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
inline LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
// FALSE says that no other thread was given the processor.
inline BOOL SwitchToThread() { return FALSE; }
inline void YieldProcessor() {}
// The clock stands still, so elapsed times are always 0; a loop that ends only when ticks pass
// would not end.
inline ULONGLONG GetTickCount64() { return 0; }
inline HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE, void*, DWORD, DWORD*) {
  return nullptr;
}
// Reports the object as signalled at once, without looking at the handle or the timeout.
inline DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_OBJECT_0; }
inline void GetSystemTimeAsFileTime(FILETIME* t) { t->dwLowDateTime = t->dwHighDateTime = 0; }
// Local time equals UTC here, which keeps results independent of the machine's time zone.
inline BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out) {
  *out = *in;
  return TRUE;
}
inline void MemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline BOOL FreeLibrary(HMODULE) { return TRUE; }
// Returns to its caller, which the Windows call does not, so any code after it runs.
inline void FreeLibraryAndExitThread(HMODULE, DWORD) {}
// The halves overlay QuadPart with the low one first, which relies on a little-endian machine:
// LowPart 1 and HighPart 2 read as 0x200000001.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  uint64_t QuadPart;
};

// Sizes of files in memory, and no windows to localise (the service tool's localisation table).
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  int64_t QuadPart;
};
inline BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  // 0xFFFFFFFF can also be the true low half of a large size, so only a last error beside it means
  // failure.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
  // give 4294967301.
  size->QuadPart = int64_t((uint64_t(high) << 32) | low);
  return TRUE;
}
// A length of 0 is the failure result; the buffer is still terminated so that a caller ignoring
// the result reads an empty string.
inline DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}
inline UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}
#define GW_HWNDNEXT 2
#define GW_CHILD 5
inline int GetWindowTextLengthA(HWND) { return 0; }
// Leaves an empty string, in agreement with the length of 0 from GetWindowTextLengthA.
inline int GetWindowTextA(HWND, char* text, int size) {
  if (text && size) text[0] = 0;
  return 0;
}
inline BOOL SetWindowTextA(HWND, const char*) { return TRUE; }
inline HWND GetWindow(HWND, UINT) { return nullptr; }
inline HWND GetParent(HWND) { return nullptr; }
