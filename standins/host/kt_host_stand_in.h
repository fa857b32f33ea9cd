// Our stand-in for the cheque-processing host: it loads a scanner plug-in, asks it for its entry
// points by name, hands over the host's callbacks, calls the plug-in and records every call in
// both directions, one line a call, in order, with the calling thread.
//
// Everything here is declared from the host's side of the interface (the entry points' and the
// callbacks' signatures as the host calls and offers them), not from the plug-in's headers, so a
// plug-in that does not match fails.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kt_host {

using PluginBool = uint8_t;  // a bool crosses the interface as one byte

// The plug-in's 37 entry points, in the order the host asks for them.
struct PluginEntries {
  PluginBool (*InitializeDll)();
  PluginBool (*DeInitializeDll)();
  PluginBool (*GetAPIVersion)(char** version);
  void (*SetVarrowMethodFunctionPtr)(const char* name, void* function);
  PluginBool (*GetPluginDescription)(char** xml);
  PluginBool (*InitializePlugin)(const char* xml);
  PluginBool (*ShutdownPlugin)();
  PluginBool (*GetErrors)(char** xml);
  void (*ReceivePassThroughMessage)(const char* deviceId, const char* xml);
  int32_t (*AreDevicesAttached)();
  PluginBool (*InitializeDevices)();
  PluginBool (*ShutdownDevices)();
  int32_t (*GetDeviceState)(const char* deviceId);
  PluginBool (*GetDeviceConfiguration)(const char* deviceId, char** xml);
  PluginBool (*GetUniqueOptionsSupported)(const char* deviceId, char** xml);
  PluginBool (*PrepareToChangeOptions)(const char* deviceId);
  PluginBool (*EnableOptions)(const char* deviceId, const char* genericXml, const char* uniqueXml);
  PluginBool (*StartFeeding)(const char* deviceId, int32_t feedSource, int32_t itemCount);
  PluginBool (*StopFeeding)(const char* deviceId);
  PluginBool (*ProcessItem)(const char* deviceId, const char* xml);
  PluginBool (*SuspendItem)(const char* deviceId, int32_t item);
  PluginBool (*SetEndorseText)(const char* deviceId, int32_t side, const char* text);
  PluginBool (*EjectItems)(const char* deviceId);
  PluginBool (*ExceptionProcessed)(const char* deviceId);
  PluginBool (*ExceptionProcessing)(const char* deviceId, PluginBool* flag, char** xml);
  PluginBool (*ItemCreated)(const char* deviceId, int32_t item);
  PluginBool (*ItemCompleted)(const char* deviceId, int32_t item);
  PluginBool (*PluginHandlesImageFileSets)();
  PluginBool (*SetImageFileSetDirectory)(const char* directory);
  PluginBool (*SetImageFileSetHeaderText)(const char* text);
  PluginBool (*SetImageFileSetName)(const char* name);
  PluginBool (*SetImageFileSetItemText)(const char* text);
  PluginBool (*ClearTrack)(const char* deviceId);
  PluginBool (*StartOEMCleaningMode)(const char* deviceId);
  PluginBool (*CancelOEMCleaningMode)(const char* deviceId);
  PluginBool (*ValidateCleaningMode)();
  PluginBool (*ReleaseMemory)(void* buffer);
};

// The names of the entry points (37) and of the host's callbacks (36), in the host's order.
extern const char* const kEntryPointNames[37];
extern const char* const kCallbackNames[36];

// One recorded call.
struct CallRecord {
  uint32_t thread;
  bool fromPlugin;   // a callback (plug-in to host), else an entry point (host to plug-in)
  std::string name;
  std::string line;  // the whole line as written to the record
};

// The one host of a process (the callbacks are plain functions and find it through Current()).
class HostStandIn {
 public:
  HostStandIn();
  ~HostStandIn();
  HostStandIn(const HostStandIn&) = delete;
  HostStandIn& operator=(const HostStandIn&) = delete;
  static HostStandIn* Current();

  // Loads the plug-in and resolves the 37 names; false (with the reason) when the module or its
  // export GetPluginFunction is missing or any name resolves to null.
  bool Load(const std::wstring& path, std::string* error);
  // FreeLibrary without any other call.
  void Unload();
  HMODULE Module() const { return m_Module; }
  using GetPluginFunctionFn = void* (*)(const char*);
  GetPluginFunctionFn GetPluginFunction() const { return m_GetPluginFunction; }
  // The entry points, unrecorded.
  const PluginEntries& Entries() const { return m_Entries; }

  // Callback policies: withheld callbacks are not handed over; a bool callback answers its byte
  // (1 unless set); a file-name callback hands out its text (null when `nullText`).
  void Withhold(const std::string& name);
  void SetAnswer(const std::string& name, uint8_t answer);
  void SetFileName(const std::string& name, const std::string& text, bool nullText = false);
  void SetDeviceStateAnswer(int32_t state);
  // When the host confirms a new item (ItemCreated with the item number of the NewItemEx document):
  // from inside NewItemEx, later from a host thread of its own, or never.
  enum class ItemCreatedPolicy { Inside, Later, Never };
  void SetItemCreatedPolicy(ItemCreatedPolicy policy) { m_ItemCreated = policy; }
  // Runs inside each NewItemEx, on the plug-in's thread, before the item is confirmed (empty: none).
  void SetNewItemHook(std::function<void(const std::string& item)> hook) {
    std::lock_guard<std::mutex> g(m_ThreadMutex);
    m_NewItemHook = std::move(hook);
  }
  // What the host does when the plug-in starts exception handling: ExceptionProcessing then
  // ExceptionProcessed from a host thread, or nothing (the test does it).
  enum class ExceptionPolicy { HostThread, Test };
  void SetExceptionPolicy(ExceptionPolicy policy) { m_Exceptions = policy; }
  // Waits for the host threads started so far (the policies' threads) to end.
  void JoinHostThreads();

  // Hands every callback not withheld over to the plug-in (SetVarrowMethodFunctionPtr).
  void HandOverCallbacks();
  // The host's own function for a callback name (null for another name).
  static void* CallbackAddress(const std::string& name);
  // Hands one address over under a name of the test's choice.
  void HandOver(const std::string& name, void* function);

  // Calls an entry point by its name with the words as arguments (numbers in decimal; texts as
  // given) and records it; answers the result as text ("1", "0", a number, or the text handed out,
  // which is given back to the plug-in's ReleaseMemory). Unknown names answer "?".
  std::string Invoke(const std::vector<std::string>& words);

  // The record.
  std::vector<CallRecord> Records();
  std::vector<std::string> Lines();
  void ClearRecords();
  size_t CountCalls(const std::string& callbackName);
  // Waits until the callback was made `count` times in all; false when the plug-in made no call at
  // all for `quietMs` (the bound starts again with every call, so a batch of any length is
  // waited for while its items come).
  bool WaitForCalls(const std::string& callbackName, size_t count, uint32_t quietMs);
  // The clock of the waits, in milliseconds (default: the system's tick count).
  void SetClock(std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> g(m_Mutex);
    m_Clock = std::move(clock);
  }
  // Waits until any of these callbacks was made; its name, or "" after the bound.
  std::string WaitForAnyCall(const std::vector<std::string>& callbackNames, uint32_t boundMs);
  // Faults of the plug-in the stand-in noticed (a buffer given back twice or never handed out).
  std::vector<std::string> Faults();
  size_t OutstandingHostTexts();

  // The item references the plug-in handed over (SetItemReference), by item number: set from the
  // plug-in's threads and read from the host's, so every access is locked.
  void SetItemReference(int item, void* reference);
  // The reference of an item (null when none was set); `known` tells whether one was set.
  void* ItemReference(int item, bool* known = nullptr);
  std::map<int, void*> ItemReferences();
  // Images the plug-in handed over.
  struct Image {
    std::string deviceId, xml;
    std::vector<uint8_t> data;
  };
  std::vector<Image> Images();
  // Also writes each image into this folder (empty: no files).
  void SetImageFolder(const std::string& folder) { m_ImageFolder = folder; }
  // What went wrong writing the images into that folder since the last call ("" when every image
  // was written): how many of how many could not be written, and why the first could not.
  std::string TakeImageWriteFailure();
  // Whether the images handed over are kept for Images() (default true).
  void SetKeepImages(bool keep) { m_KeepImages = keep; }
  // Whether each call's line is kept for Records() (default true). Without, the counts
  // (CountCalls, WaitForCalls) are kept all the same, and CompleteItems completes the items
  // finished since its last call: a host that runs thousands of items keeps nothing of each.
  void SetKeepRecords(bool keep) { m_KeepRecords = keep; }

  // Runs a script (see main.cpp for its lines); 0 when every step ran.
  int RunScript(const std::string& scriptPath, std::string* error);
  // The device id of the last DeviceConnected ("" before any).
  std::string ConnectedDevice();
  // Completes every item the plug-in finished (ItemCompleted), each once.
  void CompleteItems(const std::string& deviceId);
  // Writes each item's documents into `folder` (item-N-new.xml, item-N-upstream.xml,
  // item-N-finished.xml) and prints a line per item, a summary of the batch and its notices to
  // `out`.
  void WriteReport(const std::string& folder, FILE* out);
  // The notices of the last report: the batch ended in an exception (its text and the driver's
  // status), or delivered no item.
  std::vector<std::string> Notices();

  // Used by the callbacks.
  void Record(bool fromPlugin, const std::string& name, const std::string& arguments, const std::string& result);
  uint8_t AnswerOf(const char* name);
  PluginBool HandOutFileName(const char* name, char** text);
  void ReleaseHostText(void* text);
  int32_t DeviceStateAnswer() const { return m_DeviceState; }
  void AddImage(const char* deviceId, const uint8_t* data, int32_t size, const char* xml);
  void OnNewItemEx(const char* deviceId, const char* xml);
  void OnStartedExceptionHandling(const char* deviceId);

 private:
  // The text of a buffer handed out (quoted), given back to the plug-in's ReleaseMemory.
  std::string TakeText(const char* entry, PluginBool result, char* buffer);

  HMODULE m_Module = nullptr;
  GetPluginFunctionFn m_GetPluginFunction = nullptr;
  PluginEntries m_Entries = {};
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<CallRecord> m_Records;
  std::vector<std::string> m_Faults;
  std::vector<std::string> m_Notices;
  std::set<std::string> m_Withheld;
  std::map<std::string, uint8_t> m_Answers;
  struct FileName {
    std::string text;
    bool null = false;
  };
  std::map<std::string, FileName> m_FileNames;
  std::set<void*> m_HostTexts;
  std::vector<Image> m_Images;
  std::map<std::string, size_t> m_CallCounts;  // callbacks recorded, by name
  uint64_t m_CallbacksMade = 0;                 // callbacks recorded in all, never cleared
  std::function<uint64_t()> m_Clock;
  bool m_KeepImages = true;
  bool m_KeepRecords = true;
  std::vector<int> m_FinishedItems;  // without the records: the items finished, for CompleteItems
  size_t m_ImagesSeen = 0;
  std::string m_ImageFolder;
  size_t m_ImagesToWrite = 0, m_ImagesNotWritten = 0;  // since the last TakeImageWriteFailure
  std::string m_FirstImageNotWritten;
  int32_t m_DeviceState = 6;
  ItemCreatedPolicy m_ItemCreated = ItemCreatedPolicy::Inside;
  ExceptionPolicy m_Exceptions = ExceptionPolicy::Test;
  std::mutex m_ThreadMutex;
  std::vector<std::thread> m_Threads;
  std::function<void(const std::string&)> m_NewItemHook;
  std::set<int> m_Completed;
  std::mutex m_ItemMutex;
  std::map<int, void*> m_ItemReferences;
};

// The host's small reader of the plug-in's documents: the text of the first element of that name
// ("" when there is none), entities left as they are.
std::string ElementText(const std::string& xml, const std::string& name);

// The file extension of an image by its first bytes: ".tif", ".jpg", ".bmp", else ".bin".
std::string ImageFileExtension(const std::vector<uint8_t>& data);

// Reads a file whole ("" when it cannot).
std::string ReadTextFile(const std::string& path);
// A text as recorded: in double quotes, or (null).
std::string Quoted(const char* text);

}  // namespace kt_host
