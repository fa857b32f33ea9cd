/*
 * Turns the logging settings into open shared memory segments and keeps the process-wide list of
 * log contexts. Constructing a LogContext only links it into the list and raises g_Pending;
 * RunPendingLogSetUps later walks the list, and SetUp picks the plain or the encrypted set-up by
 * kind. Both set-ups go through Keys() before they open anything, so the register key and the
 * construction tables are in place by then. A plain set-up may also derive a per-user segment name
 * and enter the user in the register file. g_RegistryMutex guards the list and g_NameMutex the
 * last derived name.
 */
#include "log_setup.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "encrypted_ini_file.h"
#include "host_ini_file.h"
#include "log_seams.h"
#include "text_ops.h"

using Zor::Logging::GetLogSeams;
using Zor::Logging::LogObjectName;

namespace {

// Guards g_First and the m_Next links. Like the two variables below it needs no code run at
// start-up, so a static LogContext in another source file can register before this file's own
// statics are constructed.
std::mutex g_RegistryMutex;
LogContext* g_First = nullptr;
std::atomic<int> g_Pending{0};
std::mutex g_NameMutex;
std::string g_LastDerived;

// Key settings under HKEY_LOCAL_MACHINE (values absent: the built-in defaults).
const char kKeySettings[] = "Software\\Zor Labs\\Logging";

// Asks for type and size first, then reads into a buffer of that size. Only binary values of 1 to
// 64 bytes are taken. On a failed second read *out is already resized, so callers use it only
// after true.
bool ReadBinaryValue(HKEY key, const char* name, std::vector<uint8_t>* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY || size == 0 ||
      size > 64)
    return false;
  out->resize(size);
  return RegQueryValueExA(key, name, nullptr, &type, out->data(), &size) == ERROR_SUCCESS;
}

struct KeySettings {
  std::string registerKey = "TulvaQen";
  Zor::Logging::RecordKeyTables construction = Zor::Logging::DefaultConstructionKeyTables();
  Zor::Logging::RecordKeyTables setup = Zor::Logging::DefaultSetupKeyTables();
};

// Each setting falls back to its default on its own: a missing key, a wrong type or a bad size
// leaves the member initialiser of KeySettings standing.
KeySettings ReadKeySettings() {
  KeySettings k;
  std::string path = GetLogSeams().settingsKey;
  if (path.empty()) path = kKeySettings;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return k;
  char text[64];
  DWORD type = 0, size = sizeof text;
  // The size counts the terminating NUL, so 1 means an empty string. A value that does not fit the
  // 64 bytes makes the call fail, and the default stays.
  if (RegQueryValueExA(key, "RegisterKey", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ && size > 1) {
    // Registry strings need not be stored with a terminator, hence the bounded length.
    std::string v(text, strnlen(text, size));
    if (!v.empty() && v.size() <= 56) k.registerKey = v;
  }
  Zor::Logging::RecordKeyTables t;
  // The tables of a pair are taken together or not at all; one table alone leaves the default
  // pair. t can be reused for the second pair because both halves must be read anew before it is
  // copied.
  if (ReadBinaryValue(key, "RecordKeyTable1", &t.first) && ReadBinaryValue(key, "RecordKeyTable2", &t.second))
    k.construction = t;
  if (ReadBinaryValue(key, "SetupKeyTable1", &t.first) && ReadBinaryValue(key, "SetupKeyTable2", &t.second))
    k.setup = t;
  RegCloseKey(key);
  return k;
}

// Read once, at the first set-up (never under the loader's lock).
const KeySettings& Keys() {
  // A function-local static, so concurrent first callers wait for one initialisation. SetKey has
  // to run before RegisterUser opens the register. The construction tables are installed here,
  // while the set-up tables are only kept for SetupEncryptedMemoryLogger.
  static const KeySettings keys = [] {
    KeySettings k = ReadKeySettings();
    Zor::IniFile::EncryptedIniFile::SetKey(k.registerKey);
    Zor::Logging::SetConstructionKeyTables(k.construction);
    return k;
  }();
  return keys;
}

std::string UserName(bool* ok) {
  const std::string seam = GetLogSeams().userName;
  if (!seam.empty()) {
    *ok = seam != "<none>";
    return *ok ? seam : std::string();
  }
  char buf[256];
  DWORD n = sizeof buf;
  *ok = GetUserNameA(buf, &n) != 0;
  return *ok ? std::string(buf) : std::string();
}

int64_t NowMilliseconds() { return Zor::Logging::CurrentLogTime() / 10000; }

// Registers the user in the register; one process at a time.
void RegisterUser(const std::string& name, const std::string& userName, const std::string& segment) {
  // The Global name serialises across all sessions. Where it cannot be created, the session's own
  // name still serialises the processes of this session.
  HANDLE mutex = CreateMutexA(LogObjectSecurity(), FALSE, LogObjectName("Global\\ZorLogRegisterMutex").c_str());
  if (!mutex) mutex = CreateMutexA(LogObjectSecurity(), FALSE, LogObjectName("ZorLogRegisterMutex").c_str());
  if (mutex) {
    const DWORD r = WaitForSingleObject(mutex, GetLogSeams().lockWaitMs);
    // An abandoned mutex is owned by the waiter just like a signalled one, so both results go on
    // to ReleaseMutex below.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
      CloseHandle(mutex);
      mutex = nullptr;  // go on unserialised rather than not at all
    }
  }
  const std::string seamTemp = GetLogSeams().tempFolder;
  if (!seamTemp.empty()) Zor::IniFile::EncryptedIniFile::SetTempFolder(seamTemp);
  {
    // The inner scope ends the register object before the mutex is released, so the next process
    // does not read the file while this one still has it open.
    Zor::IniFile::EncryptedIniFile reg(GetCommonAppDataFolder() + "/Zor Labs/Logging/ZazoZoz.ini");
    const int users = reg.GetInt("MetaData", "NumberOfUsers", 0);
    std::string section;
    if (users <= 0) {
      reg.SetInt("MetaData", "NumberOfUsers", 1);
      section = name + "User1";
    } else {
      // Looks for the section that already holds this segment. With name "Varrow" and 2 users it
      // tries VarrowUser1 and VarrowUser2; if neither matches, the count becomes 3 and VarrowUser3
      // is the new section.
      for (int n = 1; n <= users && section.empty(); ++n) {
        const std::string s = name + "User" + std::to_string(n);
        if (reg.GetString(s, "NameInterpreted") == segment) section = s;
      }
      if (section.empty()) {
        reg.SetInt("MetaData", "NumberOfUsers", users + 1);
        section = name + "User" + std::to_string(users + 1);
      }
    }
    // Written for known users too, which refreshes isActive and LastActive at each set-up.
    reg.SetString(section, "UserName", userName);
    reg.SetString(section, "NameInterpreted", segment);
    reg.SetBool(section, "isActive", true);
    reg.SetString(section, "LastActive", std::to_string(NowMilliseconds()));
    reg.Close();
  }
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

// Open is tried with true as its last argument, and with false only if that fails.
void OpenSegment(SharedMemoryLogger* context, const std::string& name, int count, int length) {
  if (!context->Open(name, uint32_t(count), uint32_t(length), true)) context->Open(name, uint32_t(count), uint32_t(length), false);
}

}  // namespace

// Empty when the system gives no folder. The ANSI call writes up to MAX_PATH characters, so the
// buffer must not be smaller.
std::string GetCommonAppDataPath() {
  const std::string seam = GetLogSeams().appDataFolder;
  if (!seam.empty()) return seam;
  char buf[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return {};
  return buf;
}

std::string GetCommonAppDataFolder() {
  std::string s = GetCommonAppDataPath();
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

void RemoveWhitespace(std::string& text) {
  // The cast below is needed because isspace is undefined for negative values, which plain char
  // can have for non-ASCII letters.
  std::string out;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) out += c;
  text.swap(out);
}

std::string LastDerivedSegmentName() {
  std::lock_guard<std::mutex> lock(g_NameMutex);
  return g_LastDerived;
}

// True means that the service's semaphore exists, in the global or the session namespace, not that
// the update event could be set. False comes from a missing semaphore or missing security
// attributes.
bool NotifyLogService() {
  HANDLE probe = OpenSemaphoreA(SYNCHRONIZE, FALSE, LogObjectName("Global\\LogServiceIsRunning").c_str());
  if (!probe) probe = OpenSemaphoreA(SYNCHRONIZE, FALSE, LogObjectName("LogServiceIsRunning").c_str());
  if (!probe) return false;
  CloseHandle(probe);
  SECURITY_ATTRIBUTES* sa = LogObjectSecurity();
  if (!sa) return false;
  // CreateEventA opens the event if it already exists. It is manual-reset, so it stays set after
  // this handle is closed, as long as another process holds it open.
  HANDLE update = CreateEventA(sa, TRUE, FALSE, LogObjectName("Global\\VarrowLogSegmentUpdateCall").c_str());
  if (update) {
    SetEvent(update);
    CloseHandle(update);
  }
  return true;
}

bool SetupSharedMemoryLogger(SharedMemoryLogger* context, bool notifyLogService) {
  // Called for its effect: the register is read with the key that this installs.
  Keys();
  Zor::IniFile::IniFile settings(GetCommonAppDataFolder() + "/Zor Labs/Logging/Varrow/Varrow.ini");
  const std::string name = settings.GetString("Logging", "Name", "Varrow");
  const std::string meta = settings.GetString("Logging", "Meta", "");
  const std::string dumpPath =
      settings.GetString("Logging", "AutoLogToDiskPath", GetCommonAppDataFolder() + "/Zor Labs/Logging/Logs");
  const int count = settings.GetInt("Logging", "NumberOfRecords", 10000);
  const int length = settings.GetInt("Logging", "LengthOfRecord", 256);
  const bool dumps = settings.GetBool("Logging", "AutoLogToDiskEnabled", false);
  // The log preference editor's switch: "false" turns logging into the segment off (nothing is
  // opened, so nothing is written or dumped); missing, the segment logs as before.
  const bool enabled = settings.GetBool("Logging", "Enabled", true);

  std::string segment = name;
  if (meta.find("%USER%") != std::string::npos) {
    // Name "Varrow" and user "Test User" give the segment "Varrowtestuser". If the user name
    // cannot be had, the segment stays "Varrow" and the register entry gets an empty user name.
    bool ok = false;
    std::string user = UserName(&ok);
    if (ok) {
      std::string derived = user;
      Zor::Util::ToLower(derived);
      RemoveWhitespace(derived);
      segment = name + derived;
    }
    RegisterUser(name, user, segment);
  }
  {
    // Locked only for the assignment, so LastDerivedSegmentName does not wait behind the handshake
    // below.
    std::lock_guard<std::mutex> lock(g_NameMutex);
    g_LastDerived = segment;
  }
  if (notifyLogService) {
    // Created before the service is notified, so that an answer arriving at once finds the event.
    // Being manual-reset it stays set until reset here. Without an answer the set-up goes on after
    // handshakeWaitMs.
    HANDLE response = CreateEventA(LogObjectSecurity(), TRUE, FALSE, LogObjectName("Global\\ServiceResponseCall").c_str());
    if (NotifyLogService() && response) {
      if (WaitForSingleObject(response, GetLogSeams().handshakeWaitMs) == WAIT_OBJECT_0) ResetEvent(response);
    }
    if (response) CloseHandle(response);
  }
  // A length that is not a positive number is refused by the segment's size check; a negative
  // count is clamped like any other.
  if (!enabled) {
    context->GetLogger().SetAutoDump(nullptr, nullptr);
    return true;
  }
  // The segment has to be open before SetAutoDump, which keeps its trigger in the segment's header
  // and can schedule nothing without one.
  OpenSegment(context, segment, count, length);
  if (dumps)
    context->GetLogger().SetAutoDump(dumpPath.c_str(), segment.c_str());
  else
    context->GetLogger().SetAutoDump(nullptr, nullptr);
  return true;
}

void ReadEncryptedLoggerSettings(std::string& name, int& recordCount, int& recordLength) {
  Zor::IniFile::IniFile settings(GetCommonAppDataPath() + "/Zor Labs/Logging/Default.ini");
  // The name is fixed; only the two sizes come from the settings file.
  name = "UMemVw";
  recordCount = settings.GetInt("Logging", "NumberOfRecords", 10000);
  recordLength = settings.GetInt("Logging", "LengthOfRecord", 1024);
}

bool SetupEncryptedMemoryLogger(SharedMemoryLogger* context) {
  const KeySettings& keys = Keys();
  std::string name;
  int count, length;
  ReadEncryptedLoggerSettings(name, count, length);
  OpenSegment(context, name, count, length);
  context->GetLogger().SetAutoDump(nullptr, nullptr);
  // The cipher goes in before SetUp hands the context to the Logger, so no line logged through
  // that Logger passes through another cipher. The cast fails for a context that was not
  // constructed as encrypted.
  if (auto* enc = dynamic_cast<Zor::Logging::EncryptedMemoryLogger*>(&context->GetLogger()))
    enc->SetCipher(Zor::Logging::MakeRecordCipher(keys.setup));
  return true;
}

// m_Logger starts with a null context, which is what IsSetUp tests.
LogContext::LogContext(LogSetupKind kind, LogGroup group)
    : m_Kind(kind), m_Context(kind == LogSetupKind::Encrypted), m_Logger(nullptr, group) {
  std::lock_guard<std::mutex> lock(g_RegistryMutex);
  // Walking the links rather than the nodes makes the empty list no special case, and appending at
  // the tail keeps registration order.
  LogContext** tail = &g_First;
  while (*tail) tail = &(*tail)->m_Next;
  *tail = this;
  ++g_Pending;
}

LogContext::~LogContext() {
  std::lock_guard<std::mutex> lock(g_RegistryMutex);
  for (LogContext** p = &g_First; *p; p = &(*p)->m_Next) {
    if (*p == this) {
      *p = m_Next;
      // Only a context still waiting was counted. Lowering the count for one already set up would
      // let it reach 0 early, and RunPendingLogSetUps would skip the others.
      if (!IsSetUp()) --g_Pending;
      break;
    }
  }
}

// SetUpAll calls this with g_RegistryMutex held. SetContext comes after the opening because a
// non-null context marks the set-up as done. A plain context set up here skips the service
// handshake.
void LogContext::SetUp() {
  if (IsSetUp()) return;
  if (m_Kind == LogSetupKind::Encrypted)
    SetupEncryptedMemoryLogger(&m_Context);
  else
    SetupSharedMemoryLogger(&m_Context, false);
  m_Logger.SetContext(&m_Context);
  --g_Pending;
}

// The lock covers only the reading of the head. A caller that follows Next() must itself make sure
// that no context is destroyed meanwhile.
LogContext* LogContext::First() {
  std::lock_guard<std::mutex> lock(g_RegistryMutex);
  return g_First;
}

void LogContext::SetUpAll() {
  // Held for the whole walk, so a second thread waits and then finds the contexts set up. The
  // mutex is not recursive: nothing reached from SetUp may construct or destroy a LogContext or
  // call First.
  std::lock_guard<std::mutex> lock(g_RegistryMutex);
  for (LogContext* c = g_First; c; c = c->m_Next) c->SetUp();
}

// Runs without the lock once nothing is pending, which keeps the check cheap enough for every log
// line.
void RunPendingLogSetUps() {
  if (g_Pending.load() > 0) LogContext::SetUpAll();
}
