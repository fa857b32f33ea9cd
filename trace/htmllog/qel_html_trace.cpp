/*
 * Appends time-stamped, escaped entries to an HTML file, opening and closing the file for each one
 * so that it is not held between entries. The printf forms format into a fixed buffer and hand it
 * to Write, which builds the whole entry in memory and then, under the lock, puts it over the
 * closing tags together with a new copy of them. SwitchOn reads the registry and leads to Enable;
 * until that is called no entry is written. Enable and SetTimeSource change their fields without
 * the lock, so they belong before other threads start logging.
 */
#include "qel_html_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

CQelHtmlTrace* g_instance = nullptr;

// Ends both the header and each entry, so a completed write leaves these bytes last and the next
// one can find them by comparison.
const char kTail[] = "</body>\r\n</html>\r\n";
const DWORD kTailLength = sizeof kTail - 1;  // 18

// Written in this order to an empty file. The tail comes last, so the first entry replaces it just
// as later entries do.
const char* const kHeader[] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n",
    "<html>\r\n",
    "<head>\r\n",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n",
    "<title>\r\n",
    "Log\r\n",
    "</title>\r\n",
    "<style type=\"text/css\">\r\n",
    "body{\r\n",
    "font-size:80%;\r\n",
    "font-family:sans-serif;\r\n",
    "}\r\n",
    "</style>",
    "<script language=\"javascript\">\r\n",
    "<!--//",
    "var nYpos;\t//position of screen\r\n",
    "var nTop=50;\t//layer position ypos\r\n",
    "var nLeft=50;\t//layer position xpos\r\n",
    "var nTimer;\r\n",
    "function MoveLayer()\r\n{\r\n\tif (document.all)\r\n\t{\r\n\t\tnYPos=document.body.scrollTop;\r\n"
    "\t\tdocument.getElementById(\"layerSample\").style.right = nLeft;\r\n"
    "\t\tdocument.getElementById(\"layerSample\").style.top = nYPos+nTop;\r\n\t}\r\n}\r\n",
    "//-->\r\n",
    "</script>\r\n",
    "</head>\r\n",
    "<body onLoad=\"MoveLayer()\" onUnload=\"clearTimeout(nTimer)\">\r\n",
    "<div id=\"layerSample\" style=\"width:200px;",
    "height:100px; top:1px; right:50px; position:absolute;",
    "background-color:black; z-index:1; visibility:visible;\"",
    "align=\"center\">t",
    "<select id=\"filtersel\">\r\n",
    "<option value=\"1\">1</option>\r\n",
    "<option value=\"2\">2</option>\r\n",
    "</select>\r\n",
    "</div>\r\n",
    kTail,
};

// The first call only measures, the second converts; a conversion that fails gives an empty
// string. The explicit length keeps a terminator out of the result.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

// Owner of the open log file.
class LogFile {
 public:
  // Sharing for reading lets a viewer open the log meanwhile, but refuses a second writer. A
  // missing file is created, a missing folder is not.
  explicit LogFile(const wchar_t* path)
      : m_file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LogFile() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
  bool Size(LONGLONG* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(m_file, &s)) return false;
    *size = s.QuadPart;
    return true;
  }
  bool Seek(LONGLONG offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN) != 0;
  }
  bool Write(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(m_file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  }
  // A short read counts as failure, so the tail comparison does not look at bytes that were not
  // filled.
  bool Read(char* buffer, DWORD size) {
    DWORD got = 0;
    return ReadFile(m_file, buffer, size, &got, nullptr) && got == size;
  }

 private:
  HANDLE m_file;
};

}  // namespace

CQelHtmlTrace* CQelHtmlTrace::GetInstance() {
  if (!g_instance) g_instance = new (std::nothrow) CQelHtmlTrace;
  return g_instance;
}

// The destructor clears g_instance, so a repeated call deletes null, which does nothing.
void CQelHtmlTrace::DestroyInstance() { delete g_instance; }

CQelHtmlTrace::CQelHtmlTrace() : m_enabled(0), m_timeSource(&GetLocalTime) {
  m_path[0] = L'\0';
  InitializeCriticalSection(&m_lock);
}

CQelHtmlTrace::~CQelHtmlTrace() {
  if (g_instance == this) g_instance = nullptr;
  DeleteCriticalSection(&m_lock);
}

// A null path leaves the path empty yet still turns the log on; a long one is cut to 259
// characters.
void CQelHtmlTrace::Enable(const wchar_t* path) {
  m_path[0] = L'\0';
  if (path) {
    std::wcsncpy(m_path, path, kPathLength - 1);
    m_path[kPathLength - 1] = L'\0';
  }
  m_enabled = 1;
}

int CQelHtmlTrace::Printf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = VPrintf(nullptr, format, args);
  va_end(args);
  return result;
}

int CQelHtmlTrace::PrintfColor(const wchar_t* color, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = VPrintf(color, format, args);
  va_end(args);
  return result;
}

int CQelHtmlTrace::VPrintf(const wchar_t* color, const wchar_t* format, va_list args) {
  if (!m_enabled) return 1;
  if (!format) return 0;
  wchar_t text[kEntryLength];
  int n = _vsnwprintf(text, kEntryLength - 1, format, args);
  // A text over 1023 characters gives a negative count, one of exactly 1023 leaves no terminator;
  // both end here as n = 1023 with the zero put in by hand.
  if (n < 0 || n >= kEntryLength - 1) n = kEntryLength - 1;
  text[n] = L'\0';
  return Write(text, color);
}

std::wstring CQelHtmlTrace::Escape(const wchar_t* text) {
  std::wstring out;
  if (!text) return out;
  for (; *text; ++text) {
    switch (*text) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      // Matters for the colour, which Write places inside a quoted attribute.
      case L'"': out += L"&quot;"; break;
      default: out += *text; break;
    }
  }
  return out;
}

std::wstring CQelHtmlTrace::Stamp(const SYSTEMTIME& t, DWORD threadId) {
  wchar_t stamp[64];
  // Fixed widths keep the entries aligned: 7 milliseconds become .007 and thread 0x1a becomes
  // [0000001a].
  _snwprintf(stamp, 63, L"%04d/%02d/%02d %02d:%02d:%02d.%03d  [%08x]  ", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond, t.wMilliseconds, unsigned(threadId));
  stamp[63] = L'\0';
  return stamp;
}

int CQelHtmlTrace::Write(const wchar_t* text, const wchar_t* color) {
  if (!m_enabled) return 0;
  SYSTEMTIME now;
  // The time is taken before the lock, so entries of two threads can land in the file slightly out
  // of time order.
  m_timeSource(&now);
  std::wstring entry = L"<div>" + Stamp(now, GetCurrentThreadId());
  if (color) entry += L"<font color=\"" + Escape(color) + L"\">";
  entry += Escape(text);
  if (color) entry += L"</font>";
  entry += L"<br></div>\r\n<input type=\"hidden\" id=\"MsgCnt\" value=\"0\"></input>\r\n";
  const std::string bytes = Utf8(entry) + kTail;

  int result = 0;
  EnterCriticalSection(&m_lock);
  {
    // The inner block closes the file before the lock is released; otherwise the next thread's
    // open could be refused for sharing.
    LogFile file(m_path);
    LONGLONG size = 0;
    if (file.IsOpen() && file.Size(&size)) {
      bool ok = true;
      if (size == 0) {
        for (const char* piece : kHeader) ok = ok && file.Write(piece);
        size = 0;
        // Measured again so that the check below finds the tail the header has just written.
        ok = ok && file.Size(&size);
      }
      // The entry replaces the closing tail when the file ends with it; else it is appended
      // (with a tail of its own), so nothing written before is overwritten.
      char last[kTailLength];
      // For example, a 5000-byte file ending in the 18-byte tail gives at = 4982. The new bytes
      // end in a tail themselves and are longer than the old one, so no remnant of it is left
      // behind them.
      LONGLONG at = size;
      if (ok && size >= LONGLONG(kTailLength) && file.Seek(size - kTailLength) && file.Read(last, kTailLength) &&
          std::memcmp(last, kTail, kTailLength) == 0)
        at = size - kTailLength;
      ok = ok && file.Seek(at) && file.Write(bytes);
      result = ok ? 1 : 0;
    }
  }
  LeaveCriticalSection(&m_lock);
  return result;
}

bool CQelHtmlTrace::SwitchOn(const wchar_t* subKey, const wchar_t* fileName, const wchar_t* firstEntry) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  DWORD value = 0, type = 0, size = sizeof value;
  // A value shorter than four bytes counts as off through the size check; a longer one makes the
  // query itself fail.
  const bool on = RegQueryValueExW(key, L"WriteLog", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                      ERROR_SUCCESS &&
                  size == sizeof value && value != 0;
  RegCloseKey(key);
  if (!on) return false;
  CQelHtmlTrace* log = GetInstance();
  if (!log) return false;
  wchar_t path[kPathLength];
  DWORD length = GetTempPathW(kPathLength, path);
  // When the buffer is too small the call answers the length it needs, so 260 or more means no
  // path was stored.
  if (length == 0 || length >= kPathLength) return false;
  std::wstring full = std::wstring(path) + fileName;
  // Refused here because Enable would cut the path and log under another name.
  if (full.size() >= kPathLength) return false;
  log->Enable(full.c_str());
  // The result is not looked at: the log counts as turned on even if this entry is lost.
  log->Write(firstEntry);
  return true;
}
