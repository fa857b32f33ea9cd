/*
 * Builds log lines and sends them two ways: the bare message to the application's callback, and
 * the line with its header to a trace client loaded on demand from a DLL. VdxLogOpen copies the
 * parameters into the switches and file name kept here; the print functions all end in WriteLine,
 * which works under the recursive log lock. The DLL is searched for when a line first needs it,
 * not at open, and the attempt is remembered until the next VdxLogOpen. Exceptions raised while
 * writing a line are swallowed here.
 */
#include "vdx_log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "driver_module.h"
#include "log_text.h"
#include "qel_trace_client.h"
#include "registry_key.h"
#include "vdx_last_error.h"
#include "vdx_parameter_cache.h"
#include "param_log.h"

// A function-local static is built on first use, so code running during static initialisation can
// already take the lock.
std::recursive_mutex& VdxLogLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

std::recursive_mutex& LogLock() { return VdxLogLock(); }

// Every read and write of the last error is a log line while the log is on.
void LastErrorLine(const char* call, int code) {
  if (VdxLogEnabled()) VdxLogPrintf("%s() = %d\n", call, code);
}
// Registers the sink during static initialisation; the comma expression merely gives the constant
// a value.
[[maybe_unused]] const bool g_lastErrorLogged = (VdxSetLastErrorLogSink(&LastErrorLine), true);

// Re-entrant: a callback may call back into the driver, which logs again.
std::recursive_mutex& CallbackLock() {
  static std::recursive_mutex lock;
  return lock;
}

// -1 not read yet, else 0 or 1.
std::atomic<int> g_writeLog{-1};
std::atomic<bool> g_debugSwitch{false};
std::atomic<bool> g_fileLogging{false};
std::atomic<VDXLOGGINGCALLBACK> g_callback{nullptr};
std::atomic<bool (*)()> g_batchRunning{nullptr};
// Room for 259 characters and the ending zero; guarded by the log lock.
char g_fileName[260] = {};

bool ReadWriteLogSwitch() {
  CRegistryKey key;
  if (key.CreateCurrentUser(GetDriverRegistryKey().c_str()) != ERROR_SUCCESS) return false;
  return key.GetDwordValue("WriteLog", 0) != 0;
}

// The one trace client object of the process and the library it comes from.
class CQelTraceInstance {
 public:
  CQelTraceInstance() = default;
  ~CQelTraceInstance() { Release(); }
  CQelTraceInstance(const CQelTraceInstance&) = delete;
  CQelTraceInstance& operator=(const CQelTraceInstance&) = delete;

  bool IsReady() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_library && m_create && m_client;
  }

  void SetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_folder = folder.substr(0, MAX_PATH - 1);
  }

  // Each stage is kept once it succeeds, so a repeated call resumes at the one that failed. A
  // library already loaded is not replaced when the folder changes.
  void Load() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_library) m_library = LoadLibraryA((m_folder + "QelTraceDLL.dll").c_str());
    if (!m_library) return;
    if (!m_create)
      m_create = reinterpret_cast<PFN_CreateQelTraceInstance>(GetProcAddress(m_library, "CreateQelTraceInstance"));
    if (!m_create) return;
    if (!m_client) {
      IQelTraceClient* client = m_create();
      if (!client) return;
      // A client that fails to open is not stored, so IsReady stays false and a later Load creates
      // a new one.
      if (client->Open() != 0) {
        client->Release();
        return;
      }
      m_client = client;
    }
  }

  void SetNumber(unsigned long id, unsigned long value) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client) m_client->SetNumber(id, value);
  }
  void SetWideText(unsigned long id, const wchar_t* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client) m_client->SetWideText(id, text);
  }
  void Write(const char* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_client) m_client->Write(0, text);
  }

  void Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The client's code lives in the library, so it must be released before FreeLibrary unmaps
    // that code.
    if (m_client) m_client->Release();
    m_client = nullptr;
    m_create = nullptr;
    if (m_library) FreeLibrary(m_library);
    m_library = nullptr;
  }

 private:
  HMODULE m_library = nullptr;
  PFN_CreateQelTraceInstance m_create = nullptr;
  IQelTraceClient* m_client = nullptr;
  std::string m_folder;
  // Not recursive: a method holding it must not call another method of this class that locks it.
  std::mutex m_lock;
};

// Holder of the one instance, created on first use.
std::unique_ptr<CQelTraceInstance>& TraceSingleton() {
  static std::unique_ptr<CQelTraceInstance> instance;
  return instance;
}
// A library that could not be loaded is tried again only after the next log open.
bool g_traceTried = false;

// With silentOnIdle set, lines pass only while the query reports a running batch; having no query
// counts as idle.
bool WritingAllowed() {
  if (!GetParameterCache().silentOnIdle) return true;
  bool (*query)() = g_batchRunning.load();
  return query && query();
}

void ApplyTraceOptions(CQelTraceInstance& trace) {
  trace.SetNumber(QEL_TRACE_ID_MAXFILESIZE, 1048576);
  trace.SetNumber(QEL_TRACE_ID_MAXFILEINDEX, 10);
  wchar_t wide[260] = {};
  MultiByteToWideChar(CP_ACP, 0, g_fileName, -1, wide, 260);
  wide[259] = 0;
  trace.SetWideText(QEL_TRACE_ID_FILEPATHW, wide);
  // Bit 0 is file logging and bit 1 the debug switch, so both together give 3.
  trace.SetNumber(QEL_TRACE_ID_FLAGS, (g_fileLogging ? 1u : 0u) | (g_debugSwitch ? 2u : 0u));
}

void HandToTraceClient(const char* line) {
  if (!g_fileLogging && !g_debugSwitch) return;
  try {
    std::unique_ptr<CQelTraceInstance>& trace = TraceSingleton();
    if (!trace) trace.reset(new CQelTraceInstance);
    if (!trace->IsReady() && !g_traceTried) {
      // Set before the search, so a missing library or an exception does not cause a new search on
      // each line.
      g_traceTried = true;
      std::string programFiles = GetProgramFilesDir();
      if (!programFiles.empty()) {
        trace->SetFolder(programFiles + "\\Brenvik Electronics\\Shared Files\\");
        trace->Load();
      }
      // The driver's own folder is the second choice, tried when the shared folder gave no ready
      // client.
      if (!trace->IsReady()) {
        trace->SetFolder(GetDriverModuleFolder());
        trace->Load();
      }
      if (trace->IsReady()) ApplyTraceOptions(*trace);
    }
    if (trace->IsReady()) trace->Write(line);
  } catch (...) {
  }
}

// Returns the length of the finished line, header and added carriage returns included, even if
// neither the callback nor the trace client took it.
int WriteLine(uint32_t value, const char* format, va_list args, bool formatIsText) {
  // The batch query reads the driver object, which is deleted only under the log lock.
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  if (!WritingAllowed()) return 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // With four-digit years the header takes 54 characters, well inside the buffer.
  char header[96];
  int headerLength = std::snprintf(header, sizeof header, "%08x\t %4d/%2d/%2d \t%2d:%02d:%02d.%03d\t   ID(%8X) : \t",
                                   unsigned(value), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                   now.wSecond, now.wMilliseconds, unsigned(GetCurrentThreadId()));
  if (headerLength < 0) return 0;
  std::string message;
  bool formatted = false;
  if (formatIsText) {
    message = format;
    formatted = true;
  } else {
    std::vector<char> buffer;
    // Grows the buffer until the message fits: 1500 characters fail at 1024 and fit at 2048.
    // Beyond 10240 the error text replaces the message.
    for (size_t limit = 1024; limit <= 10240 && !formatted; limit += 1024) {
      try {
        buffer.resize(limit + 65);
      } catch (...) {
        return 0;
      }
      va_list copy;
      // vsnprintf uses up the argument list, so each try needs its own copy.
      va_copy(copy, args);
      int n = std::vsnprintf(buffer.data(), limit + 1, format, copy);
      va_end(copy);
      if (n >= 0 && size_t(n) <= limit) {
        message.assign(buffer.data(), size_t(n));
        formatted = true;
      }
    }
    if (!formatted) message = "<LOG ERROR>\n";
  }
  // The error text goes to the trace client only; the callback is skipped for a message that could
  // not be formatted.
  if (formatted) {
    VDXLOGGINGCALLBACK callback = g_callback.load();
    if (callback) {
      std::string text = LogCallbackText(message);
      std::lock_guard<std::recursive_mutex> callbackGuard(CallbackLock());
      callback("BrenvikDriver", 0, text.c_str());
    }
  }
  std::string line = ExpandLineFeeds(std::string(header, size_t(headerLength)) + message);
  HandToTraceClient(line.c_str());
  return int(line.size());
}

void ParamLogLine(const char* line) { VdxLogWriteText(0, line); }

}  // namespace

// A later change of the registry value goes unnoticed until VdxLogReset puts the switch back to
// -1.
bool VdxWriteLogEnabled() {
  int value = g_writeLog.load();
  if (value < 0) {
    value = ReadWriteLogSwitch() ? 1 : 0;
    g_writeLog.store(value);
  }
  return value != 0;
}

void VdxLogOpen() {
  const VdxParameterCache& cache = GetParameterCache();
  // Only turned on here; clearing the parameter and opening again leaves it on until VdxLogReset.
  if (cache.debugLogging & 1) g_debugSwitch = true;
  g_callback = cache.loggingCallbackOn && cache.loggingCallback ? cache.loggingCallback : nullptr;
  bool writeLog = ReadWriteLogSwitch();  // read here each time; the command trace keeps its first read
  {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    g_traceTried = false;
  }
  if ((cache.debugLogging & 2) || writeLog) {
    std::string folder;
    // The configured folder counts only with bit 1 set. When the registry switch alone asks for a
    // file, it goes to the temporary folder.
    if ((cache.debugLogging & 2) && cache.debugLogFolder[0]) {
      folder = cache.debugLogFolder;
    } else {
      char temp[MAX_PATH + 1] = {};
      DWORD n = GetTempPathA(MAX_PATH, temp);
      folder.assign(temp, n <= MAX_PATH ? n : 0);
    }
    VdxLogSetFileName((folder + GetDriverNameText() + ".log").c_str());
  }
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  std::unique_ptr<CQelTraceInstance>& trace = TraceSingleton();
  // Only a client already running needs the new options now; one loaded later gets them right
  // after loading.
  if (trace && trace->IsReady()) ApplyTraceOptions(*trace);
  // The parameter model's trace lines join the driver log while it is on.
  VdxSetParamLogSink(VdxLogEnabled() ? &ParamLogLine : nullptr);
}

bool VdxLogEnabled() { return g_callback.load() || g_debugSwitch.load() || g_fileLogging.load(); }

// A line that cannot be written (no memory) is dropped: logging never fails its caller.
namespace {
int WriteFormatted(uint32_t value, const char* format, va_list args) {
  try {
    return WriteLine(value, format, args, false);
  } catch (...) {
    return 0;
  }
}
}  // namespace

// Does not test VdxLogEnabled: with the log off it still formats and returns a length, so callers
// test first or use VdxLogLine.
int VdxLogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = WriteFormatted(0, format, args);
  va_end(args);
  return n;
}

int VdxLogLine(const char* format, ...) {
  if (!VdxLogEnabled()) return 0;
  va_list args;
  va_start(args, format);
  const int n = WriteFormatted(0, format, args);
  va_end(args);
  return n;
}

int VdxLogPrintfEx(uint32_t value, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = WriteFormatted(value, format, args);
  va_end(args);
  return n;
}

int VdxLogWriteText(uint32_t value, const char* text) {
  // Never read, because WriteLine takes the text as it is; a "%" in it is therefore harmless.
  va_list none{};
  try {
    return text ? WriteLine(value, text, none, true) : 0;
  } catch (...) {
    return 0;
  }
}

// Backslash and colon survive the clean-up, so a full path can be passed. A running trace client
// learns the new name only when VdxLogOpen applies the options.
void VdxLogSetFileName(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  std::string clean = SanitizeLogFileName(name ? name : "");
  std::snprintf(g_fileName, sizeof g_fileName, "%s", clean.c_str());
  // An empty name, or a null one treated as empty, also turns file logging off.
  g_fileLogging = g_fileName[0] != '\0' && g_fileName[0] != '0';
}

std::string VdxLogGetFileName() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  return g_fileName;
}

// The query is called with the log lock held, while a line is being written.
void VdxLogSetBatchQuery(bool (*batchRunning)()) { g_batchRunning = batchRunning; }

// g_traceTried keeps its value: while it is true, later lines do not load the library again until
// VdxLogOpen clears it.
void VdxLogRelease() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  TraceSingleton().reset();
}

void VdxLogReset() {
  std::lock_guard<std::recursive_mutex> guard(LogLock());
  TraceSingleton().reset();
  g_writeLog = -1;
  g_debugSwitch = false;
  g_fileLogging = false;
  g_callback = nullptr;
  g_fileName[0] = '\0';
  g_traceTried = false;
  VdxSetParamLogSink(nullptr);
}
