/*
 * Turns traced driver calls into text lines and sends them to a log file or to the trace client.
 * The shared template formats lines with values, mostly in m_line under m_lock, and hands them to
 * the virtual Emit, where the two tracers part. SetLogFile has to come first, because Emit drops
 * the line while the file tracer has no path or the client tracer no client. SetDriverModule has
 * to come before parameter calls, since apart from one special id a value is shown only when the
 * driver's own type lookup says how to read it.
 */
#include "vdx_trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "VdxParamIds.h"
#include "VdxParamNames.h"
#include "vdx_status_names.h"

namespace {

HMODULE g_ownModule = nullptr;


const char* const kPixelOrders[] = {"PIXEL_ORDER", "LINE_ORDER", "PSEUDOCOLOR"};

// The trace names the ids of the driver's public parameter table, which ends with the maximum
// document length.
enum : int { kLastParamId = VDXP_MAXDOCUMENT_LENGTH, kTextValueLimit = 255 };

// The caller's text, read at most `limit` characters far; "(null)" for none.
std::string BoundedText(const char* text, size_t limit) {
  if (!text) return "(null)";
  // The limit is tested before the byte is read, so a buffer without a terminator is read for at
  // most `limit` bytes.
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return std::string(text, n);
}

// Keeps a text of several lines on one trace line. An "a", a carriage return, a line feed and a
// "b" come out as six characters, with a backslash and a letter for each line end.
std::string EscapeLineEnds(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') out += "\\n";
    else if (*p == '\r') out += "\\r";
    else out += *p;
  }
  return out;
}

}  // namespace

// A null result makes Status write no line at all.
const char* VdxTraceStatusName(int code) {
  // The trace names the codes up to VDX_TIMEOUT and the software codes.
  if (code > VDX_TIMEOUT && code < VDX_SOFTWARE) return nullptr;
  return VdxStatusName(code);
}

const char* VdxTraceParamName(int id) {
  if (id < 1 || id > kLastParamId) return nullptr;
  return VdxParamApiName(id);
}

void VdxTraceSetOwnModule(HMODULE module) { g_ownModule = module; }
HMODULE VdxTraceGetOwnModule() { return g_ownModule; }

template <class Interface>
CVdxTraceLogT<Interface>::CVdxTraceLogT() {
  InitializeCriticalSection(&m_lock);
  m_line[0] = '\0';
}

template <class Interface>
CVdxTraceLogT<Interface>::~CVdxTraceLogT() {
  DeleteCriticalSection(&m_lock);
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::Status(int code) {
  const char* name = VdxTraceStatusName(code);
  if (!name) return;
  // m_line is shared by the threads that use this tracer, so the lock is held from formatting
  // until Emit has taken the text.
  EnterCriticalSection(&m_lock);
  snprintf(m_line, kLineSize, "Status = %s(%d)", name, code);
  Emit(m_line, 0);
  LeaveCriticalSection(&m_lock);
}

// Fails when no type function was found in the driver or when that function returns nonzero; *type
// then keeps its old value.
template <class Interface>
bool CVdxTraceLogT<Interface>::LookupType(int id, int32_t* type) {
  if (!m_parGetType) return false;
  int value = 0;
  if (m_parGetType(id, &value) != 0) return false;
  *type = value;
  return true;
}

// Writes one line for a get or set, with the value read according to the type the driver reports.
// Setting an id of type 4 to 200 gives the call, the name with the id in brackets, and then 200.
// In a set of type 4 `value` is the number itself; in the other cases that read it, it is an
// address.
template <class Interface>
void CVdxTraceLogT<Interface>::Parameter(const char* call, int id, intptr_t value, bool get) {
  const char* name = VdxTraceParamName(id);
  // The file tracer skips an id without a name. The client tracer goes on with an empty name: id 0
  // set to 5 reads "VdxParSet( (0), 5 )" if the driver reports type 4.
  if (!name) {
    if (!IsExtended()) return;
    name = "";
  }
  // Handled before the type lookup, so this id gets its line whatever the driver says about its
  // type.
  if (IsExtended() && id == VDXP_GET_MAINTENANCE_INFORMATION) {
    // The record's size word says how much of it may be read: at most its first two words.
    const uint32_t* record = reinterpret_cast<const uint32_t*>(value);
    EnterCriticalSection(&m_lock);
    if (!record) {
      snprintf(m_line, kLineSize, "%s( %s(%d) )", call, name, id);
    } else {
      // Both words start at zero, so a record whose size word is 4 shows a counter of 0; from 8
      // upwards the second word is copied in full.
      uint32_t copy[2] = {0, 0};
      uint32_t size = record[0];
      std::memcpy(copy, record, size < sizeof copy ? size : sizeof copy);
      snprintf(m_line, kLineSize, "%s( %s(%d), %s=%d )", call, name, id, "dwScanCounter", int(copy[1]));
    }
    Emit(m_line, 0);
    LeaveCriticalSection(&m_lock);
    return;
  }
  int32_t type = 0;
  // The driver's function is called before the lock is taken, so other threads can go on tracing
  // while it runs. Without a type the value is not touched, and only the client tracer still
  // writes the name and id.
  if (!LookupType(id, &type)) {
    if (!IsExtended()) return;
    EnterCriticalSection(&m_lock);
    snprintf(m_line, kLineSize, "%s( %s(%d))", call, name, id);
    Emit(m_line, 0);
    LeaveCriticalSection(&m_lock);
    return;
  }
  EnterCriticalSection(&m_lock);
  switch (type) {
    // Text: a null pointer shows as "(null)". A set is read for up to 1025 bytes, and snprintf
    // cuts the finished line to 1024 characters.
    case 2: {
      // A get traces the caller's buffer before the driver filled it: read it only so far.
      std::string text = BoundedText(reinterpret_cast<const char*>(value), get ? size_t(kTextValueLimit) : size_t(kLineSize));
      snprintf(m_line, kLineSize, "%s( %s(%d), %s )", call, name, id, text.c_str());
      break;
    }
    // For a get, the number shown is the one in the caller's variable at the time of the call; a
    // null address leaves the name and id alone.
    case 4:
      if (!get) {
        snprintf(m_line, kLineSize, "%s( %s(%d), %d )", call, name, id, int(int32_t(value)));
      } else if (!value) {
        snprintf(m_line, kLineSize, "%s( %s(%d) )", call, name, id);
      } else {
        snprintf(m_line, kLineSize, "%s( %s(%d), %d )", call, name, id, int(*reinterpret_cast<const int32_t*>(value)));
      }
      break;
    // The second word is printed first: the words 300 and 1 read "1/300". Here `value` is an
    // address for sets as well as gets.
    case 5: {
      const int32_t* ratio = reinterpret_cast<const int32_t*>(value);
      if (!ratio) snprintf(m_line, kLineSize, "%s( %s(%d) )", call, name, id);
      else snprintf(m_line, kLineSize, "%s( %s(%d), %d/%d )", call, name, id, int(ratio[1]), int(ratio[0]));
      break;
    }
    // For other types the line ends after the id, since nothing here tells how to read the value.
    default:
      snprintf(m_line, kLineSize, "%s( %s(%d))", call, name, id);
      break;
  }
  Emit(m_line, 0);
  LeaveCriticalSection(&m_lock);
}

template <class Interface>
void CVdxTraceLogT<Interface>::Formatted(const char* format, ...) {
  char text[kFormattedLimit + 1];
  va_list args;
  va_start(args, format);
  // The text is cut to 512 characters and terminated, so the loop below can rely on the closing
  // zero.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  size_t out = 0;
  // One pass may write two characters. The last pass can start at 1022, fill 1022 and 1023, and
  // leave 1024, the last element, for the terminator.
  for (size_t i = 0; text[i] && out + 2 < kLineSize; ++i) {
    // "a\nb" becomes "a\r\nb", while an existing "\r\n" stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) m_line[out++] = '\r';
    m_line[out++] = text[i];
  }
  m_line[out] = '\0';
  Emit(m_line, 0);
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::ReleaseImage(QELIMAGEINFO* record) {
  EnterCriticalSection(&m_lock);
  // A null record is traced with zeros. Addresses are reduced to 32 bits to match the eight hex
  // digits of the format.
  unsigned image = record ? unsigned(reinterpret_cast<uintptr_t>(record->lpImage)) : 0;
  int size = record ? int(record->tImageSize) : 0;
  Formatted("VdxReleaseImage( %08Xh( lpImage = %08Xh tImageSize = %d) )", unsigned(reinterpret_cast<uintptr_t>(record)),
            image, size);
  LeaveCriticalSection(&m_lock);
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::DumpHex(const void* bytes, int count) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::string rule(60, '-');
  // Held over the whole dump, so lines of other threads that take the lock cannot fall between the
  // rows.
  EnterCriticalSection(&m_lock);
  Emit("           +0 +1 +2 +3 +4 +5 +6 +7   +8 +9 +A +B +C +D +E +F", 0);
  Emit(rule.c_str(), 0);
  // Null data or a count of zero or less leaves just the heading and the two rules.
  if (bytes && count > 0) {
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    // At most 256 bytes are shown, which makes 16 rows. A count of 20 gives one row of 16 bytes
    // and one of 4.
    int n = count >= 256 ? 256 : count;
    for (int row = 0; row < n; row += 16) {
      // Each byte takes two digits and a blank, so a full row needs 48 characters and the
      // terminator.
      char line[16 * 3 + 1];
      size_t out = 0;
      for (int i = row; i < n && i < row + 16; ++i) {
        line[out++] = kDigits[data[i] >> 4];
        line[out++] = kDigits[data[i] & 15];
        line[out++] = ' ';
      }
      line[out] = '\0';
      Emit(line, 0);
    }
  }
  Emit(rule.c_str(), 0);
  LeaveCriticalSection(&m_lock);
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::DumpImageInfo(const QELIMAGEINFO* r) {
  if (!r) return;
  // Each Formatted call below reuses m_line, and holding the lock throughout also keeps the fields
  // of one record together.
  EnterCriticalSection(&m_lock);
  Formatted("QELIMAGEINFO structure (%Xh)", unsigned(reinterpret_cast<uintptr_t>(r)));
  Formatted("\tcbSize = %d", int(r->cbSize));
  Formatted("\tlpImage = %08Xh", unsigned(reinterpret_cast<uintptr_t>(r->lpImage)));
  Formatted("\ttImageSize = %d", int(r->tImageSize));
  Formatted("\tlXpos = %d", int(r->lXpos));
  Formatted("\tlYpos = %d", int(r->lYpos));
  Formatted("\tlWidth = %d", int(r->lWidth));
  Formatted("\tlHeight = %d", int(r->lHeight));
  Formatted("\tlSync = %d", int(r->lSync));
  Formatted("\tlBps = %d", int(r->lBps));
  Formatted("\tlSpp = %d", int(r->lSpp));
  // As an unsigned number a negative order becomes large and takes the unknown branch instead of
  // indexing before the table.
  const uint32_t order = uint32_t(r->dwRGBOrder);
  if (order < 3) Formatted("\tdwRGBOrder = %s", kPixelOrders[order]);
  else Formatted("\tdwRGBOrder = %s", "\tUnknown");
  Formatted("\tlXResolution = %d", int(r->lXResolution));
  Formatted("\tlYResolution = %d", int(r->lYResolution));
  LeaveCriticalSection(&m_lock);
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::SetLogFile(const char* path) {
  // A null path is stored as empty, which turns the file tracer off. The lock is not taken here,
  // so set the path before other threads trace.
  m_path = path ? path : "";
}

template <class Interface>
void __stdcall CVdxTraceLogT<Interface>::SetDriverModule(HMODULE module) {
  // The function pointer is kept without adding a reference to the module, so the driver must stay
  // loaded while parameters are traced. Passing null clears the pointer, and type lookups then
  // fail.
  m_driverModule = module;
  m_parGetType = module ? reinterpret_cast<PFN_VdxParGetType>(
                              reinterpret_cast<void*>(GetProcAddress(module, VdxExportName::VdxParGetType)))
                        : nullptr;
}

// The template's bodies are in this file alone, so both variants have to be instantiated here for
// other code to link against them.
template class CVdxTraceLogT<CVdxTrace>;
template class CVdxTraceLogT<CVdxTraceEx>;

// The file tracer: each line opens the file, appends the time-stamped line and closes it.
void CVdxTraceLog::Emit(const char* text, uint32_t) {
  SYSTEMTIME time;
  GetLocalTime(&time);
  const DWORD thread = GetCurrentThreadId();
  if (m_path.empty()) return;
  size_t slash = m_path.find_last_of('\\');
  // Creates one folder level: for "C:\a\b\t.log" it asks for "C:\a\b", and "C:\a" must already
  // exist. The result is ignored because the folder is normally there; a real failure shows when
  // the file is opened.
  if (slash != std::string::npos && slash > 0) CreateDirectoryA(m_path.substr(0, slash).c_str(), nullptr);
  // Other programs may read the log while it is open but not write to it. If the open fails, this
  // line is dropped.
  HANDLE file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char header[96];
  int n = snprintf(header, sizeof header, "%4d/%2d/%2d %2d:%02d:%02d.%03d   ID(%8X) : ", time.wYear, time.wMonth,
                   time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds, unsigned(thread));
  std::string line(header, n > 0 ? size_t(n) : 0);
  line += text;
  line += "\r\n";
  // OPEN_ALWAYS keeps the old content but starts at offset 0, so without this move the new line
  // would overwrite the oldest one.
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(file);
}

CVdxTraceLogEx::~CVdxTraceLogEx() { m_client.reset(); }

// The client tracer: header, the text with its line ends escaped, the line end, as one write:
// threads tracing at the same time each get whole lines.
void CVdxTraceLogEx::Emit(const char* text, uint32_t code) {
  SYSTEMTIME time;
  GetLocalTime(&time);
  const DWORD thread = GetCurrentThreadId();
  if (!m_client) return;
  char header[128];
  // The code leads the line as eight lower-case hex digits: 26 reads "0000001a".
  snprintf(header, sizeof header, "%08x \t%4d/%2d/%2d \t%2d:%02d:%02d.%03d \tID(%8X) : \t", unsigned(code), time.wYear,
           time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds, unsigned(thread));
  // Building the line allocates memory. If that fails, the header already stands on the stack and
  // is still written, so the event leaves a trace without its text.
  try {
    std::string line = header;
    line += EscapeLineEnds(text);
    line += "\r\n";
    m_client->Write(line.c_str());
  } catch (const std::bad_alloc&) {
    m_client->Write(header);
    m_client->Write("\r\n");
  }
}

void __stdcall CVdxTraceLogEx::WriteText(const char* text, uint32_t code) {
  if (!text) return;
  // The caller's text goes straight to Emit without passing through m_line, so no lock is needed.
  Emit(text, code);
}

namespace {

// "<program files>\Brenvik Electronics\Shared Files\", or empty.
std::string SharedFilesFolder() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return std::string();
  char value[MAX_PATH] = {};
  DWORD type = 0;
  // A registry string may be stored without its terminator. Holding back one byte of the zeroed
  // buffer keeps the value terminated.
  DWORD size = sizeof value - 1;
  LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  value[sizeof value - 1] = '\0';
  return std::string(value) + "\\Brenvik Electronics\\Shared Files\\";
}

std::string OwnFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(VdxTraceGetOwnModule(), path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off, so it counts as a failure just like 0.
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string folder(path, n);
  size_t slash = folder.find_last_of('\\');
  // The trailing backslash is kept: "C:\app\t.dll" gives "C:\app\".
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

void __stdcall CVdxTraceLogEx::SetLogFile(const char* path) {
  m_path = path ? path : "";
  // The client is created once and kept, so a later call with another path only sends the settings
  // again.
  if (!m_client) {
    m_client.reset(new (std::nothrow) CQelTraceInstance);
    if (!m_client) return;
  }
  // The module's own folder goes first and the shared folder is the fallback. A client that is
  // still unbound is tried again on the next call.
  if (!m_client->IsBound()) {
    m_client->SetFolder(OwnFolder());
    m_client->Bind();
  }
  if (!m_client->IsBound()) {
    m_client->SetFolder(SharedFilesFolder());
    m_client->Bind();
  }
  if (!m_client->IsBound()) return;
  m_client->SetNumber(QEL_TRACE_ID_MAXFILEINDEX, 10);
  m_client->SetNumber(QEL_TRACE_ID_MAXFILESIZE, 0xA00000);
  wchar_t wide[MAX_PATH] = {};
  // The path is converted from the system's ANSI code page, and a null path sends an empty text. A
  // path too long for the buffer makes the conversion fail, so the last element is set to zero to
  // end whatever was written.
  if (path) MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  wide[MAX_PATH - 1] = 0;
  m_client->SetWideText(QEL_TRACE_ID_FILEPATHW, wide);
}
