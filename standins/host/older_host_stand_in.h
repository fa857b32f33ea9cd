// Our stand-in for the cheque-processing host of the older plug-in interface: a host object with
// slots 0 to 38 (slot 1 a real framework window; the others record what they get, the log slots
// 5 to 8 and 38 as finished lines), which loads the plug-in by path, asks it for its object and
// drives it, pumping the thread's messages between calls.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "varrow_scanner_plugin.h"

namespace kt_host {

class OlderHost : public VarrowHostInterface {
 public:
  OlderHost();
  ~OlderHost();
  OlderHost(const OlderHost&) = delete;
  OlderHost& operator=(const OlderHost&) = delete;

  // Loads the plug-in and asks it for its object; false when either fails.
  bool Load(const std::string& path);
  void Unload();
  VarrowToPluginScannerInterface* Plugin() const { return m_plugin; }
  // A plug-in object made without loading the module (tests of the plug-in's classes).
  void SetPlugin(VarrowToPluginScannerInterface* plugin) { m_plugin = plugin; }
  HMODULE Module() const { return m_module; }

  // Dispatches the messages waiting for this thread's windows; the count dispatched.
  int Pump();
  // Pumps until the predicate holds (messages are waited for, not polled); false at the bound.
  bool PumpUntil(const std::function<bool()>& done, DWORD boundMs = 120000);

  // What the plug-in handed over, one line a call ("DeviceConnected(KT123)", "message: text", ...).
  std::vector<std::string> Calls() const;
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  bool HasCall(const std::string& line) const;
  void ClearCalls();
  // The thread each call came on.
  std::vector<DWORD> CallThreads() const;

  // Slots.
  CWnd* GetMainWindow() override;
  void PluginInitializationComplete(int32_t failed) override;
  void RequestPluginDisconnect() override;
  void SendPassThroughMessage(AString device, AString xml) override;
  void CallLog(AString line) override;
  void ResultLog(const char* format, ...) override;
  void ErrorLog(const char* format, ...) override;
  void MessageLog(const char* format, ...) override;
  void DevicesInitialized() override;
  void DeviceConnected(AString device) override;
  void ReadyToChangeOptions(AString device) override;
  void OptionsEnabled(AString device) override;
  void DeviceIsIdle(AString device) override;
  void StartedExceptionHandling(AString device, AString xml) override;
  void EndedExceptionHandling(AString device) override;
  void EndorsementSetUp(AString device, int32_t number) override;
  void FeedingStopped(AString device, int32_t source, int32_t reason) override;
  void NewImage(AString device, const void* data, int32_t size, AString xml) override;
  void EndOfUpstreamData(AString device, AString xml) override;
  void ItemFinished(AString device, AString xml) override;
  void NewItem(AString device, AString xml) override;
  void SetItemReference(AString device, void* reference, int32_t item) override;
  void GetItemReference(AString device, void** reference, int32_t item) override;
  void DriverLog(const char* format, ...) override;

  // The pass-through texts sent, in order.
  std::vector<std::string> PassThroughMessages() const;

  // When the host confirms a new item with ItemCreated: inside NewItem (on the plug-in's thread),
  // later from the host's own thread (the next pump), or never.
  enum class ItemCreatedPolicy { Inside, Later, Never };
  void SetItemCreatedPolicy(ItemCreatedPolicy policy) { m_policy = policy; }
  // ItemCompleted right after each ItemFinished (on by default).
  void SetCompleteItems(bool on) { m_completeItems = on; }
  // Each image is written into this folder as "<item>-<Front|Rear>-<colour type>.<tif|jpg|bmp>";
  // empty: images are not kept.
  void SetImageFolder(const std::string& folder) { m_imageFolder = folder; }
  std::vector<std::string> ImageFiles() const;
  // The item numbers of the items the plug-in still holds a reference for.
  std::vector<int32_t> ItemsWithReference() const;

  // On StartedExceptionHandling: nothing (the test processes it), or the host's next pump calls
  // ExceptionProcessing and then ExceptionProcessed.
  enum class ExceptionPolicy { Test, Host };
  void SetExceptionPolicy(ExceptionPolicy policy) { m_exceptionPolicy = policy; }

  // Runs a script of host calls (older_host_script.cpp tells its steps); what its steps print goes
  // to `out`. 0, or 1 with the failing line in `error` (2: the script cannot be read).
  int RunScript(const std::string& scriptPath, std::string* error, FILE* out);
  // A line per item (code line, images, end) and a summary of the calls so far; with a folder,
  // each item's documents are written there too.
  // Answers the report's notices (an exception with its text and the driver's status, a batch
  // without items), which it prints too.
  std::vector<std::string> WriteReport(const std::string& folder, FILE* out) const;

 private:
  void Record(const std::string& line);
  // One entry point of the plug-in called by a script step; false for an unknown name.
  bool Invoke(const std::vector<std::string>& words, std::string& result);
  CWnd m_window;
  HMODULE m_module = nullptr;
  VarrowToPluginScannerInterface* m_plugin = nullptr;
  mutable std::mutex m_lock;
  std::vector<std::string> m_calls;
  // The same lines, for the question a waiting host asks at every message it pumps.
  std::unordered_set<std::string> m_callSet;
  // A wake-up message for the host's pump is on its way: the calls after it need no other.
  std::atomic<bool> m_wakePosted{false};
  std::vector<DWORD> m_threads;
  std::vector<std::string> m_passThrough;
  std::vector<std::pair<int32_t, void*>> m_references;
  ItemCreatedPolicy m_policy = ItemCreatedPolicy::Inside;
  bool m_completeItems = true;
  std::string m_imageFolder;
  std::vector<std::string> m_imageFiles;
  std::vector<std::pair<std::string, int32_t>> m_pendingCreated;
  ExceptionPolicy m_exceptionPolicy = ExceptionPolicy::Test;
  std::vector<std::string> m_pendingExceptions;  // devices whose exception the host processes
  std::string m_device;                          // $DEVICE of the scripts
  DWORD m_hostThread = 0;
};

// The number of an item document's "ItemNumber" element; -1 when it has none.
int32_t ItemNumberOf(const std::string& xml);

// A host on a thread of its own: the thread makes the host (its window included), runs the given
// protocol against the plug-in at `path`, pumping the thread's messages between calls, and ends.
// Run returns the protocol's answer once the thread has ended.
class OlderHostThread {
 public:
  using Protocol = std::function<bool(OlderHost& host)>;
  static bool Run(const std::string& path, const Protocol& protocol, DWORD* threadId = nullptr);
};

}  // namespace kt_host
