/*
 * Plays a host that a plug-in calls through an interface object: it loads the plug-in, receives
 * its callbacks and keeps a text line for them that a test can look up. The callbacks go through
 * Record, which stores the line and the calling thread's id under m_lock, so they may arrive on
 * other threads while a test reads copies. OlderHostThread runs such a host on a thread of its
 * own: load, pass the host to the plug-in, run the test's protocol, pump the remaining messages,
 * unload. Window messages are handled only while Pump or PumpUntil runs on the thread that made
 * the host.
 */
#include "OlderHostStandIn.h"

#include <cstdarg>

namespace kt_host {

namespace {

// A null format counts as an empty one. The caller owns the argument list: it starts it before
// this call and ends it after.
std::string FormatLine(const char* format, va_list args) {
  AString text;
  text.FormatV(format ? format : "", args);
  return text.c_str();
}

}  // namespace

OlderHost::OlderHost() {
  const RECT rect = {0, 0, 200, 100};
  // Without WS_VISIBLE the window stays hidden. It belongs to the thread that constructs the host,
  // so its messages reach only a Pump on that thread.
  m_window.Create("Varrow host", WS_OVERLAPPEDWINDOW, rect, nullptr, 0);
}

OlderHost::~OlderHost() { Unload(); }

bool OlderHost::Load(const std::string& path) {
  m_module = LoadLibraryA(path.c_str());
  if (!m_module) return false;
  auto entry = reinterpret_cast<VarrowScannerPluginFn>(GetProcAddress(m_module, "VarrowScannerPlugin"));
  m_plugin = entry ? entry() : nullptr;
  return m_plugin != nullptr;
}

// The plug-in pointer is cleared before the library goes, as the object's code lives in that
// library. A second call finds both pointers null and does nothing.
void OlderHost::Unload() {
  m_plugin = nullptr;
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

// Takes messages until the thread's queue is empty, without waiting, and returns how many it
// handled. The null window handle includes messages posted to the thread itself.
int OlderHost::Pump() {
  int count = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    ++count;
  }
  return count;
}

// Pumps, then asks done, then sleeps until a new message or the end of the bound. After a timeout
// it pumps and asks once more before it gives up, and a bound of 0 still gives one pump and one
// question. A change made by another thread without a message is noticed only at the next message
// or at the bound.
bool OlderHost::PumpUntil(const std::function<bool()>& done, DWORD boundMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Pump();
    if (done()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 0x20, or 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= boundMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, boundMs - elapsed, QS_ALLINPUT);
  }
}

// Both lists grow under one lock, so the entry at an index of m_threads belongs to the call at the
// same index of m_calls.
void OlderHost::Record(const std::string& line) {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.push_back(line);
  m_threads.push_back(GetCurrentThreadId());
}

std::vector<std::string> OlderHost::Calls() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

std::vector<std::string> OlderHost::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& c : Calls()) {
    if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
  }
  return found;
}

bool OlderHost::HasCall(const std::string& line) const {
  for (const std::string& c : Calls()) {
    if (c == line) return true;
  }
  return false;
}

// The item references stay; only the call lines, their threads and the pass-through texts go.
void OlderHost::ClearCalls() {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.clear();
  m_threads.clear();
  m_passThrough.clear();
}

std::vector<DWORD> OlderHost::CallThreads() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_threads;
}

std::vector<std::string> OlderHost::PassThroughMessages() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_passThrough;
}

CWnd* OlderHost::GetMainWindow() { return &m_window; }
void OlderHost::PluginInitializationComplete(int32_t failed) {
  Record("PluginInitializationComplete(" + std::to_string(failed) + ")");
}
void OlderHost::RequestPluginDisconnect() { Record("RequestPluginDisconnect()"); }
// The text is stored before the call is recorded, so a test that sees the call also finds its
// message. The inner block frees m_lock first, because Record locks it again and std::mutex is not
// recursive.
void OlderHost::SendPassThroughMessage(AString device, AString xml) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_passThrough.push_back(xml.c_str());
  }
  Record(std::string("SendPassThroughMessage(") + device.c_str() + ")");
}
void OlderHost::CallLog(AString line) { Record(std::string("call: ") + line.c_str()); }
void OlderHost::ResultLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record("result: " + FormatLine(format, args));
  va_end(args);
}
void OlderHost::ErrorLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record("error: " + FormatLine(format, args));
  va_end(args);
}
void OlderHost::MessageLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record("message: " + FormatLine(format, args));
  va_end(args);
}
void OlderHost::DriverLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record("driver: " + FormatLine(format, args));
  va_end(args);
}
void OlderHost::DevicesInitialized() { Record("DevicesInitialized()"); }
void OlderHost::DeviceConnected(AString device) { Record(std::string("DeviceConnected(") + device.c_str() + ")"); }
void OlderHost::ReadyToChangeOptions(AString device) {
  Record(std::string("ReadyToChangeOptions(") + device.c_str() + ")");
}
void OlderHost::OptionsEnabled(AString device) { Record(std::string("OptionsEnabled(") + device.c_str() + ")"); }
void OlderHost::DeviceIsIdle(AString device) { Record(std::string("DeviceIsIdle(") + device.c_str() + ")"); }
void OlderHost::StartedExceptionHandling(AString device, AString xml) {
  Record(std::string("StartedExceptionHandling(") + device.c_str() + "," + xml.c_str() + ")");
}
void OlderHost::EndedExceptionHandling(AString device) {
  Record(std::string("EndedExceptionHandling(") + device.c_str() + ")");
}
void OlderHost::EndorsementSetUp(AString device, int32_t number) {
  Record(std::string("EndorsementSetUp(") + device.c_str() + "," + std::to_string(number) + ")");
}
void OlderHost::FeedingStopped(AString device, int32_t source, int32_t reason) {
  Record(std::string("FeedingStopped(") + device.c_str() + "," + std::to_string(source) + "," +
         std::to_string(reason) + ")");
}
// Only the size is logged; the image bytes are not read.
void OlderHost::NewImage(AString device, const void*, int32_t size, AString xml) {
  Record(std::string("NewImage(") + device.c_str() + "," + std::to_string(size) + "," + xml.c_str() + ")");
}
void OlderHost::EndOfUpstreamData(AString device, AString xml) {
  Record(std::string("EndOfUpstreamData(") + device.c_str() + "," + xml.c_str() + ")");
}
void OlderHost::ItemFinished(AString device, AString xml) {
  Record(std::string("ItemFinished(") + device.c_str() + "," + xml.c_str() + ")");
}
void OlderHost::NewItem(AString device, AString xml) {
  Record(std::string("NewItem(") + device.c_str() + "," + xml.c_str() + ")");
}
// One entry is kept per item number: a repeated number replaces the pointer. The block ends before
// Record, which takes the same lock.
void OlderHost::SetItemReference(AString device, void* reference, int32_t item) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    bool found = false;
    for (auto& r : m_references) {
      if (r.first == item) {
        r.second = reference;
        found = true;
      }
    }
    if (!found) m_references.push_back({item, reference});
  }
  Record(std::string("SetItemReference(") + device.c_str() + "," + std::to_string(item) + ")");
}
// An item without a stored reference gives null, and the log line is the same either way.
void OlderHost::GetItemReference(AString device, void** reference, int32_t item) {
  void* found = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& r : m_references) {
      if (r.first == item) found = r.second;
    }
  }
  if (reference) *reference = found;
  Record(std::string("GetItemReference(") + device.c_str() + "," + std::to_string(item) + ")");
}

namespace {

// Holds pointers into the caller's frame, which stay valid because Run waits for the thread
// without a time limit.
struct HostJob {
  const std::string* path;
  const OlderHostThread::Protocol* protocol;
  bool answer;
  DWORD thread;
};

DWORD WINAPI HostThreadBody(void* p) {
  HostJob* j = static_cast<HostJob*>(p);
  j->thread = GetCurrentThreadId();
  // Made inside the thread so that its window and message queue belong to it; its destructor
  // unloads the plug-in on this thread too.
  OlderHost host;
  if (host.Load(*j->path)) {
    host.Plugin()->UseVarrowInterface(&host);
    j->answer = (*j->protocol)(host);
    // Handles messages the protocol left queued while the plug-in is still loaded.
    host.Pump();
  }
  return 0;
}

}  // namespace

// False can mean that the thread did not start, the plug-in did not load or the protocol answered
// false. The thread id is written whenever the thread ran, also after a failed load.
bool OlderHostThread::Run(const std::string& path, const Protocol& protocol, DWORD* threadId) {
  HostJob job{&path, &protocol, false, 0};
  HANDLE thread = CreateThread(nullptr, 0, HostThreadBody, &job, 0, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (threadId) *threadId = job.thread;
  return job.answer;
}

}  // namespace kt_host
