/*
 * Plays the host for a plug-in loaded from a DLL: each callback other than the window getter
 * becomes one line of text, stored under m_lock with the id of the thread it came on. Replies the
 * host owes later are queued by the callbacks and delivered by Pump, so those plug-in calls come
 * from the pumping thread and not from inside the callback. Callbacks from other threads post an
 * empty message that ends the wait in PumpUntil. A host is built on the thread that will pump it,
 * then loaded, then given to the plug-in with UseVarrowInterface, the order HostThreadBody
 * follows.
 */
#include "older_host_stand_in.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kt_host {

namespace {

// A null format gives an empty line. The caller keeps ownership of `args` and ends it after this
// returns.
std::string FormatLine(const char* format, va_list args) {
  AString text;
  text.FormatV(format ? format : "", args);
  return text.c_str();
}

}  // namespace

// The 12 skips the tag itself: in "<ItemNumber>57</ItemNumber>" atol starts at the 5 and stops at
// the "<", giving 57. An element without digits gives 0, so only a missing tag gives -1.
int32_t ItemNumberOf(const std::string& xml) {
  const size_t at = xml.find("<ItemNumber>");
  if (at == std::string::npos) return -1;
  return int32_t(atol(xml.c_str() + at + 12));
}

// The constructing thread becomes the target of the wake-ups and owns the window, so Pump and
// PumpUntil must run on this same thread.
OlderHost::OlderHost() {
  m_hostThread = GetCurrentThreadId();
  const RECT rect = {0, 0, 200, 100};
  m_window.Create("Varrow host", WS_OVERLAPPEDWINDOW, rect, nullptr, 0);
}

OlderHost::~OlderHost() { Unload(); }

// When the export is missing or returns null the module stays loaded; Unload or the destructor
// frees it.
bool OlderHost::Load(const std::string& path) {
  m_module = LoadLibraryA(path.c_str());
  if (!m_module) return false;
  auto entry = reinterpret_cast<VarrowScannerPluginFn>(GetProcAddress(m_module, "VarrowScannerPlugin"));
  m_plugin = entry ? entry() : nullptr;
  return m_plugin != nullptr;
}

// The plug-in pointer is dropped first because its code goes away with the module. Clearing the
// handle makes a second call, such as the destructor's, do nothing.
void OlderHost::Unload() {
  m_plugin = nullptr;
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

// Goes round again after delivering queued replies, because the plug-in may answer them with new
// messages or callbacks; it ends only when a pass finds both queues empty. The count covers
// messages and delivered replies.
int OlderHost::Pump() {
  int count = 0;
  MSG msg;
  for (;;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      ++count;
    }
    std::vector<std::pair<std::string, int32_t>> pending;
    std::vector<std::string> exceptions;
    {
      // The queues are swapped out so that the plug-in is called without the lock: its callbacks
      // reach Record, which takes the same non-recursive mutex and would deadlock.
      std::lock_guard<std::mutex> g(m_lock);
      pending.swap(m_pendingCreated);
      exceptions.swap(m_pendingExceptions);
    }
    if (pending.empty() && exceptions.empty()) break;
    for (const auto& p : pending) {
      if (m_plugin) m_plugin->ItemCreated(p.first.c_str(), p.second);
      ++count;
    }
    for (const std::string& device : exceptions) {
      if (!m_plugin) continue;
      bool handled = false;
      AString xml;
      const bool answer = m_plugin->ExceptionProcessing(device.c_str(), handled, xml);
      Record("host: ExceptionProcessing(" + device + ") = " + (answer ? "1" : "0") + " handled " +
             (handled ? "1" : "0"));
      // ExceptionProcessed follows whatever ExceptionProcessing answered. Its line is recorded
      // after the call returns, so callbacks made during the call stand before it in the record.
      Record("host: ExceptionProcessed(" + device + ") = " + (m_plugin->ExceptionProcessed(device.c_str()) ? "1" : "0"));
      ++count;
    }
  }
  return count;
}

// The predicate is asked before the bound is checked, so even a bound of 0 pumps and looks once.
bool OlderHost::PumpUntil(const std::function<bool()>& done, DWORD boundMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Pump();
    // Cleared after the pump took the wake-ups and before the look: a call the look misses posts
    // a wake-up of its own, or finds one posted after the pump still waiting.
    m_wakePosted = false;
    if (done()) return true;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or
    // 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= boundMs) return false;
    // Waits on no handles, just for messages, and for the time left; the return above keeps that
    // difference from going below zero.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, boundMs - elapsed, QS_ALLINPUT);
  }
}

// Callers must not hold m_lock. Line and thread id are added under one lock, so entry i of m_calls
// matches entry i of m_threads; the set folds repeated lines into one.
void OlderHost::Record(const std::string& line) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_calls.push_back(line);
    m_callSet.insert(line);
    m_threads.push_back(GetCurrentThreadId());
  }
  // A call from another thread wakes the host's pump, so a wait for it sees it at once; one
  // wake-up serves every call made before the pump looks again.
  if (GetCurrentThreadId() != m_hostThread && !m_wakePosted.exchange(true)) {
    // WM_NULL does nothing when dispatched; its arrival alone ends the wait.
    PostThreadMessageA(m_hostThread, WM_NULL, 0, 0);
  }
}

// Hands out a copy, so plug-in threads can go on recording while the caller reads.
std::vector<std::string> OlderHost::Calls() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

// A host waiting for a call asks at every message it pumps, and the plug-in logs about two hundred
// lines a document: a copy or a scan of the whole record each time makes a long batch's wait
// quadratic.
std::vector<std::string> OlderHost::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  std::lock_guard<std::mutex> g(m_lock);
  for (const std::string& c : m_calls) {
    if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
  }
  return found;
}

// Matches the whole line exactly, by hash lookup and not by a scan.
bool OlderHost::HasCall(const std::string& line) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_callSet.count(line) != 0;
}

// Image files, item references, the remembered device and queued replies are kept.
void OlderHost::ClearCalls() {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.clear();
  m_callSet.clear();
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
// The text is stored before the line is recorded, so whoever sees the line in the record finds the
// text in PassThroughMessages. The line itself names just the device.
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
// An empty id is recorded but leaves the remembered device as it was.
void OlderHost::DeviceConnected(AString device) {
  if (!device.IsEmpty()) {
    std::lock_guard<std::mutex> g(m_lock);
    m_device = device.c_str();
  }
  Record(std::string("DeviceConnected(") + device.c_str() + ")");
}
void OlderHost::ReadyToChangeOptions(AString device) {
  Record(std::string("ReadyToChangeOptions(") + device.c_str() + ")");
}
void OlderHost::OptionsEnabled(AString device) { Record(std::string("OptionsEnabled(") + device.c_str() + ")"); }
void OlderHost::DeviceIsIdle(AString device) { Record(std::string("DeviceIsIdle(") + device.c_str() + ")"); }
void OlderHost::StartedExceptionHandling(AString device, AString xml) {
  Record(std::string("StartedExceptionHandling(") + device.c_str() + "," + xml.c_str() + ")");
  if (m_exceptionPolicy == ExceptionPolicy::Host) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_pendingExceptions.push_back(device.c_str());
    }
    // Record's own wake-up may already have been pumped while the queue was still empty, so
    // another is posted after the entry is in.
    PostThreadMessageA(m_hostThread, WM_NULL, 0, 0);  // wakes the host's pump
  }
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
// The file is written before the call is recorded, so a wait for the NewImage line ends with the
// file closed. An image that is empty or can't be written is still recorded.
void OlderHost::NewImage(AString device, const void* data, int32_t size, AString xml) {
  if (!m_imageFolder.empty() && data && size > 0) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    // The type comes from the leading bytes: "BM" is a bitmap, FF D8 a JPEG, and the rest is taken
    // as TIFF.
    const char* ext = (b[0] == 'B' && b[1] == 'M') ? "bmp" : (b[0] == 0xFF && b[1] == 0xD8) ? "jpg" : "tif";
    const std::string x = xml.c_str();
    const bool rear = x.find("<Side>Rear</Side>") != std::string::npos;
    const size_t c = x.find("<ColorType#>");
    const int colour = c == std::string::npos ? 0 : atoi(x.c_str() + c + 12);
    // Item 12, rear, colour type 2, JPEG gives "12-Rear-2.jpg"; a second image with the same name
    // overwrites the first.
    const std::string path = m_imageFolder + "\\" + std::to_string(ItemNumberOf(x)) + (rear ? "-Rear-" : "-Front-") +
                             std::to_string(colour) + "." + ext;
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(data, 1, size_t(size), f);
      fclose(f);
      std::lock_guard<std::mutex> g(m_lock);
      m_imageFiles.push_back(path);
    }
  }
  Record(std::string("NewImage(") + device.c_str() + "," + std::to_string(size) + "," + xml.c_str() + ")");
}
void OlderHost::EndOfUpstreamData(AString device, AString xml) {
  Record(std::string("EndOfUpstreamData(") + device.c_str() + "," + xml.c_str() + ")");
}
// ItemCompleted runs on the calling thread before this callback returns, and after the line is
// recorded, so the plug-in's reactions follow it in the record.
void OlderHost::ItemFinished(AString device, AString xml) {
  Record(std::string("ItemFinished(") + device.c_str() + "," + xml.c_str() + ")");
  if (m_completeItems && m_plugin) m_plugin->ItemCompleted(device, ItemNumberOf(xml.c_str()));
}
// The number is -1 when the document has none, and is passed on like that. Under Never neither
// branch runs.
void OlderHost::NewItem(AString device, AString xml) {
  Record(std::string("NewItem(") + device.c_str() + "," + xml.c_str() + ")");
  const int32_t item = ItemNumberOf(xml.c_str());
  if (m_policy == ItemCreatedPolicy::Inside) {
    if (m_plugin) m_plugin->ItemCreated(device, item);
  } else if (m_policy == ItemCreatedPolicy::Later) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_pendingCreated.push_back({device.c_str(), item});
    }
    PostThreadMessageA(m_hostThread, WM_NULL, 0, 0);  // wakes the host's pump
  }
}

std::vector<std::string> OlderHost::ImageFiles() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_imageFiles;
}

// An item whose reference was set back to null counts as released and is left out.
std::vector<int32_t> OlderHost::ItemsWithReference() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<int32_t> items;
  for (const auto& r : m_references) {
    if (r.second) items.push_back(r.first);
  }
  return items;
}
// Keeps one entry an item number, whatever the device; a later call replaces the pointer in place.
// The host stores the pointer without owning it.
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
// An item never set gives null.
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

// Lives on the stack of Run and borrows its arguments, so it is valid only while Run waits for the
// thread.
struct HostJob {
  const std::string* path;
  const OlderHostThread::Protocol* protocol;
  bool answer;
  DWORD thread;
};

DWORD WINAPI HostThreadBody(void* p) {
  HostJob* j = static_cast<HostJob*>(p);
  j->thread = GetCurrentThreadId();
  // Made here and not in Run, so that the window and the message queue belong to this thread. Its
  // destructor unloads the plug-in before the thread ends.
  OlderHost host;
  if (host.Load(*j->path)) {
    host.Plugin()->UseVarrowInterface(&host);
    j->answer = (*j->protocol)(host);
    // Delivers what the protocol left waiting while the plug-in is still loaded.
    host.Pump();
  }
  return 0;
}

}  // namespace

// False can mean that the thread did not start, the plug-in did not load or the protocol said no;
// `threadId` is left untouched only in the first case. The caller's thread blocks here without
// pumping messages.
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
