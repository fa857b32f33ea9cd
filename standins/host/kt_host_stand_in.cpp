/*
 * Plays the host of a plug-in library: it loads the library, fetches its 37 entry points, hands
 * over 36 callback functions and drives it through Invoke, directly or from a script. The
 * callbacks are plain functions that find the host through g_Current, take the answer a test has
 * set and go through Record, which counts them and wakes the waits. m_Mutex guards records,
 * answers and images, m_ItemMutex the item references and completions, m_ThreadMutex the host's
 * threads and hook. These locks are free during calls into the plug-in, since it may call back at
 * once. The order is Load, HandOverCallbacks, steps, Unload.
 */
#include "kt_host_stand_in.h"

#include "host_batch_report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kt_host {

// The order must match the fields of PluginEntries, as Load fills them by position. Two names
// swapped here would compile and then call the wrong function.
const char* const kEntryPointNames[37] = {
    "InitializeDll", "DeInitializeDll", "GetAPIVersion", "SetVarrowMethodFunctionPtr", "GetPluginDescription",
    "InitializePlugin", "ShutdownPlugin", "GetErrors", "ReceivePassThroughMessage", "AreDevicesAttached",
    "InitializeDevices", "ShutdownDevices", "GetDeviceState", "GetDeviceConfiguration", "GetUniqueOptionsSupported",
    "PrepareToChangeOptions", "EnableOptions", "StartFeeding", "StopFeeding", "ProcessItem", "SuspendItem",
    "SetEndorseText", "EjectItems", "ExceptionProcessed", "ExceptionProcessing", "ItemCreated", "ItemCompleted",
    "PluginHandlesImageFileSets", "SetImageFileSetDirectory", "SetImageFileSetHeaderText", "SetImageFileSetName",
    "SetImageFileSetItemText", "ClearTrack", "StartOEMCleaningMode", "CancelOEMCleaningMode", "ValidateCleaningMode",
    "ReleaseMemory"};

// Paired by index with kCallbackAddresses: name i is handed over with address i, so an insertion
// must go at the same place in both.
const char* const kCallbackNames[36] = {
    "PluginInitializationComplete", "RequestPluginDisconnect", "SendPassThroughMessage", "GetVarrowDeviceState",
    "InitializingDevices", "DevicesInitialized", "DeviceConnected", "DeviceDisconnected", "ReadyToChangeOptions",
    "OptionsEnabled", "DeviceIsIdle", "ButtonPushed", "StartedExceptionHandling", "EndedExceptionHandling",
    "UseBatchEndorseMode", "UseCurrentItemEndorseMode", "UseNextItemEndorseMode", "FeedingStopped", "NewItem",
    "NewImage", "EndOfUpstreamData", "ItemSuspended", "ItemFinished", "GetDriverOptionsFileName",
    "GetGenericOptionsFileName", "GetTransportInfoFileName", "NewItemEx", "SetItemReference", "GetItemReference",
    "UsePluginDefinedEndorsementMode", "RequestItemEndorsement", "GetVarrowAppID", "SendOEMLoggingMessage",
    "OemCleaningModeFinished", "VarrowCleaningBeginning", "ReleaseMemory"};

namespace {

// The callbacks carry no context pointer, so this is their only way to the host object.
std::atomic<HostStandIn*> g_Current{nullptr};

std::string Num(long long v) { return std::to_string(v); }
std::string Ptr(const void* p) {
  char t[32];
  snprintf(t, sizeof t, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return t;
}

// Requires a living HostStandIn: the pointer is used without a test for null.
HostStandIn& H() { return *g_Current.load(); }

// The host's callbacks: plain functions, recorded with their full arguments.
#define REC(name, args, result) H().Record(true, name, args, result)

void CbPluginInitializationComplete(int32_t success) { REC("PluginInitializationComplete", Num(success), ""); }
void CbRequestPluginDisconnect() { REC("RequestPluginDisconnect", "", ""); }
void CbSendPassThroughMessage(const char* id, const char* xml) {
  REC("SendPassThroughMessage", Quoted(id) + ", " + Quoted(xml), "");
}
// The state is read once, so the recorded result and the returned one agree even if a test changes
// it meanwhile.
int32_t CbGetVarrowDeviceState(const char* id) {
  const int32_t state = H().DeviceStateAnswer();
  REC("GetVarrowDeviceState", Quoted(id), Num(state));
  return state;
}
void CbInitializingDevices() { REC("InitializingDevices", "", ""); }
void CbDevicesInitialized() { REC("DevicesInitialized", "", ""); }
void CbDeviceConnected(const char* id) { REC("DeviceConnected", Quoted(id), ""); }
void CbDeviceDisconnected(const char* id) { REC("DeviceDisconnected", Quoted(id), ""); }
// Reads the answer once, records it and returns the same value. It declares a local and returns,
// so it must be the last statement of a callback and can stand there only once.
#define ANSWER(name, args)              \
  const uint8_t a = H().AnswerOf(name); \
  REC(name, args, Num(a));              \
  return a
PluginBool CbReadyToChangeOptions(const char* id) { ANSWER("ReadyToChangeOptions", Quoted(id)); }
PluginBool CbOptionsEnabled(const char* id) { ANSWER("OptionsEnabled", Quoted(id)); }
void CbDeviceIsIdle(const char* id) { REC("DeviceIsIdle", Quoted(id), ""); }
void CbButtonPushed(const char* id, int32_t button) { REC("ButtonPushed", Quoted(id) + ", " + Num(button), ""); }
// Recorded before the host reacts, so in the records the announcement stands ahead of the
// ExceptionProcessing call that it may start.
void CbStartedExceptionHandling(const char* id, const char* xml) {
  REC("StartedExceptionHandling", Quoted(id) + ", " + Quoted(xml), "");
  H().OnStartedExceptionHandling(id);
}
void CbEndedExceptionHandling(const char* id) { REC("EndedExceptionHandling", Quoted(id), ""); }
PluginBool CbUseBatchEndorseMode(const char* id, int32_t side) {
  ANSWER("UseBatchEndorseMode", Quoted(id) + ", " + Num(side));
}
PluginBool CbUseCurrentItemEndorseMode(const char* id, int32_t side) {
  ANSWER("UseCurrentItemEndorseMode", Quoted(id) + ", " + Num(side));
}
PluginBool CbUseNextItemEndorseMode(const char* id, int32_t side, PluginBool value) {
  ANSWER("UseNextItemEndorseMode", Quoted(id) + ", " + Num(side) + ", " + Num(value));
}
void CbFeedingStopped(const char* id, int32_t source, int32_t reason) {
  REC("FeedingStopped", Quoted(id) + ", " + Num(source) + ", " + Num(reason), "");
}
void CbNewItem(const char* id, int32_t item) { REC("NewItem", Quoted(id) + ", " + Num(item), ""); }
// The image is stored before the call is counted: a test woken by the NewImage count finds the
// image already there.
void CbNewImage(const char* id, const uint8_t* data, int32_t size, const char* xml) {
  H().AddImage(id, data, size, xml);
  REC("NewImage", Quoted(id) + ", " + Ptr(data) + ", " + Num(size) + ", " + Quoted(xml), "");
}
void CbEndOfUpstreamData(const char* id, const char* xml) { REC("EndOfUpstreamData", Quoted(id) + ", " + Quoted(xml), ""); }
void CbItemSuspended(const char* id, int32_t item) { REC("ItemSuspended", Quoted(id) + ", " + Num(item), ""); }
void CbItemFinished(const char* id, const char* xml) { REC("ItemFinished", Quoted(id) + ", " + Quoted(xml), ""); }
PluginBool CbGetDriverOptionsFileName(char** text) { return H().HandOutFileName("GetDriverOptionsFileName", text); }
PluginBool CbGetGenericOptionsFileName(char** text) { return H().HandOutFileName("GetGenericOptionsFileName", text); }
PluginBool CbGetTransportInfoFileName(char** text) { return H().HandOutFileName("GetTransportInfoFileName", text); }
// Recorded first, so NewItemEx precedes the ItemCreated it may cause, even when that call is made
// inside this callback.
void CbNewItemEx(const char* id, const char* xml) {
  REC("NewItemEx", Quoted(id) + ", " + Quoted(xml), "");
  H().OnNewItemEx(id, xml);
}
// Keeps the reference only when the answer is 1; a refused one is recorded but leaves an earlier
// reference in place.
PluginBool CbSetItemReference(const char* id, void* reference, int32_t item) {
  const uint8_t a = H().AnswerOf("SetItemReference");
  if (a == 1) H().SetItemReference(item, reference);
  REC("SetItemReference", Quoted(id) + ", " + Ptr(reference) + ", " + Num(item), Num(a));
  return a;
}
// The answer and the reference are independent: the stored pointer, or null for an unknown item,
// is written even when the answer set is 0.
PluginBool CbGetItemReference(const char* id, void** reference, int32_t item) {
  const uint8_t a = H().AnswerOf("GetItemReference");
  void* found = H().ItemReference(item);
  if (reference) *reference = found;
  REC("GetItemReference", Quoted(id) + ", " + Ptr(found) + ", " + Num(item), Num(a));
  return a;
}
PluginBool CbUsePluginDefinedEndorsementMode(const char* id, int32_t side, const char* xml) {
  ANSWER("UsePluginDefinedEndorsementMode", Quoted(id) + ", " + Num(side) + ", " + Quoted(xml));
}
PluginBool CbRequestItemEndorsement(const char* id, int32_t side, const char* xml) {
  ANSWER("RequestItemEndorsement", Quoted(id) + ", " + Num(side) + ", " + Quoted(xml));
}
PluginBool CbGetVarrowAppID(const char* text, int32_t value, int32_t* id) {
  // Written whatever the answer is, provided the plug-in gave a place for it.
  if (id) *id = 4711;
  ANSWER("GetVarrowAppID", Quoted(text) + ", " + Num(value));
}
PluginBool CbSendOEMLoggingMessage(const char* text) { ANSWER("SendOEMLoggingMessage", Quoted(text)); }
PluginBool CbOemCleaningModeFinished(const char* id, PluginBool success) {
  ANSWER("OemCleaningModeFinished", Quoted(id) + ", " + Num(success));
}
void CbVarrowCleaningBeginning() { REC("VarrowCleaningBeginning", "", ""); }
// Only the address is recorded, not the text; ReleaseHostText then decides whether the pointer is
// one of the host's.
void CbReleaseMemory(void* text) {
  REC("ReleaseMemory", Ptr(text), "");
  H().ReleaseHostText(text);
}

void* const kCallbackAddresses[36] = {
    reinterpret_cast<void*>(&CbPluginInitializationComplete), reinterpret_cast<void*>(&CbRequestPluginDisconnect),
    reinterpret_cast<void*>(&CbSendPassThroughMessage), reinterpret_cast<void*>(&CbGetVarrowDeviceState),
    reinterpret_cast<void*>(&CbInitializingDevices), reinterpret_cast<void*>(&CbDevicesInitialized),
    reinterpret_cast<void*>(&CbDeviceConnected), reinterpret_cast<void*>(&CbDeviceDisconnected),
    reinterpret_cast<void*>(&CbReadyToChangeOptions), reinterpret_cast<void*>(&CbOptionsEnabled),
    reinterpret_cast<void*>(&CbDeviceIsIdle), reinterpret_cast<void*>(&CbButtonPushed),
    reinterpret_cast<void*>(&CbStartedExceptionHandling), reinterpret_cast<void*>(&CbEndedExceptionHandling),
    reinterpret_cast<void*>(&CbUseBatchEndorseMode), reinterpret_cast<void*>(&CbUseCurrentItemEndorseMode),
    reinterpret_cast<void*>(&CbUseNextItemEndorseMode), reinterpret_cast<void*>(&CbFeedingStopped),
    reinterpret_cast<void*>(&CbNewItem), reinterpret_cast<void*>(&CbNewImage),
    reinterpret_cast<void*>(&CbEndOfUpstreamData), reinterpret_cast<void*>(&CbItemSuspended),
    reinterpret_cast<void*>(&CbItemFinished), reinterpret_cast<void*>(&CbGetDriverOptionsFileName),
    reinterpret_cast<void*>(&CbGetGenericOptionsFileName), reinterpret_cast<void*>(&CbGetTransportInfoFileName),
    reinterpret_cast<void*>(&CbNewItemEx), reinterpret_cast<void*>(&CbSetItemReference),
    reinterpret_cast<void*>(&CbGetItemReference), reinterpret_cast<void*>(&CbUsePluginDefinedEndorsementMode),
    reinterpret_cast<void*>(&CbRequestItemEndorsement), reinterpret_cast<void*>(&CbGetVarrowAppID),
    reinterpret_cast<void*>(&CbSendOEMLoggingMessage), reinterpret_cast<void*>(&CbOemCleaningModeFinished),
    reinterpret_cast<void*>(&CbVarrowCleaningBeginning), reinterpret_cast<void*>(&CbReleaseMemory)};

}  // namespace

// Keeps a null pointer, shown as (null), apart from an empty text, shown as two quotes. Quotes
// inside the text are not escaped, which is why code that reads a line back searches for the
// closing quote from the end.
std::string Quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "(null)"; }

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// text, not an error.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the first living host becomes the current one. A second one made meanwhile leaves the
// pointer alone, and callbacks go on reaching the first.
HostStandIn::HostStandIn() {
  HostStandIn* expected = nullptr;
  g_Current.compare_exchange_strong(expected, this);
}

// The threads are joined before the pointer is cleared, because a plug-in call still running on
// one of them may come back through a callback that needs H(). The exchange clears the pointer
// only if it names this object.
HostStandIn::~HostStandIn() {
  JoinHostThreads();
  HostStandIn* self = this;
  g_Current.compare_exchange_strong(self, nullptr);
}

HostStandIn* HostStandIn::Current() { return g_Current.load(); }

void* HostStandIn::CallbackAddress(const std::string& name) {
  for (int i = 0; i < 36; ++i) {
    if (name == kCallbackNames[i]) return kCallbackAddresses[i];
  }
  return nullptr;
}

// Succeeds only when the library, its GetPluginFunction export and the 37 entries are found; the
// error names the first one missing. After a failure past LoadLibraryW the module stays held until
// Unload.
bool HostStandIn::Load(const std::wstring& path, std::string* error) {
  m_Module = LoadLibraryW(path.c_str());
  if (!m_Module) {
    if (error) *error = "the plug-in cannot be loaded (" + std::to_string(GetLastError()) + ")";
    return false;
  }
  m_GetPluginFunction = reinterpret_cast<GetPluginFunctionFn>(GetProcAddress(m_Module, "GetPluginFunction"));
  if (!m_GetPluginFunction) {
    if (error) *error = "the plug-in has no export GetPluginFunction";
    return false;
  }
  // Treats the struct as an array of pointers so that one loop can fill it. The assertion below
  // checks the number of fields but not their order.
  void** fields = reinterpret_cast<void**>(&m_Entries);
  static_assert(sizeof(PluginEntries) == 37 * sizeof(void*), "one field per entry point");
  for (int i = 0; i < 37; ++i) {
    fields[i] = m_GetPluginFunction(kEntryPointNames[i]);
    if (!fields[i]) {
      if (error) *error = std::string("the plug-in has no entry point ") + kEntryPointNames[i];
      return false;
    }
  }
  return true;
}

// Joins first: a host thread may still be executing plug-in code, which FreeLibrary would take
// away under it. Clearing m_GetPluginFunction makes a later Invoke answer "?" instead of calling
// into the freed library.
void HostStandIn::Unload() {
  JoinHostThreads();
  if (m_Module) FreeLibrary(m_Module);
  m_Module = nullptr;
  m_GetPluginFunction = nullptr;
  m_Entries = {};
}

// Has an effect only before HandOverCallbacks, which looks the name up at the moment of handing
// over; it does not take back a callback already given.
void HostStandIn::Withhold(const std::string& name) {
  std::lock_guard<std::mutex> g(m_Mutex);
  m_Withheld.insert(name);
}

void HostStandIn::SetAnswer(const std::string& name, uint8_t answer) {
  std::lock_guard<std::mutex> g(m_Mutex);
  m_Answers[name] = answer;
}

void HostStandIn::SetFileName(const std::string& name, const std::string& text, bool nullText) {
  std::lock_guard<std::mutex> g(m_Mutex);
  m_FileNames[name] = FileName{text, nullText};
}

void HostStandIn::SetDeviceStateAnswer(int32_t state) { m_DeviceState = state; }

void HostStandIn::HandOverCallbacks() {
  for (int i = 0; i < 36; ++i) {
    bool withheld;
    {
      std::lock_guard<std::mutex> g(m_Mutex);
      withheld = m_Withheld.count(kCallbackNames[i]) != 0;
    }
    if (!withheld) HandOver(kCallbackNames[i], kCallbackAddresses[i]);
  }
}

// Recorded before the call, unlike the calls made through Invoke, so callbacks the plug-in makes
// during the handover come after this line.
void HostStandIn::HandOver(const std::string& name, void* function) {
  Record(false, "SetVarrowMethodFunctionPtr", Quoted(name.c_str()) + ", " + Ptr(function), "");
  m_Entries.SetVarrowMethodFunctionPtr(name.c_str(), function);
}

// Every recorded call ends here, in either direction. A line reads like 0x00001a2c < NewItem("A",
// 3), where 0x00001a2c is thread 6700 and < marks a call from the plug-in, > one to it; a result
// follows as " = 1". Only calls from the plug-in are counted. The caller must not hold m_Mutex.
void HostStandIn::Record(bool fromPlugin, const std::string& name, const std::string& arguments,
                         const std::string& result) {
  // Without records only the counts remain, plus the numbers of finished items, which
  // CompleteItems needs. The item number is read from the document inside the arguments; 0 stands
  // for none and is not kept.
  if (!m_KeepRecords) {
    const int finished = fromPlugin && name == "ItemFinished" ? atoi(ElementText(arguments, "ItemNumber").c_str()) : 0;
    std::lock_guard<std::mutex> g(m_Mutex);
    if (fromPlugin) {
      ++m_CallCounts[name];
      ++m_CallbacksMade;
    }
    if (finished) m_FinishedItems.push_back(finished);
    m_Changed.notify_all();
    return;
  }
  CallRecord r;
  r.thread = GetCurrentThreadId();
  r.fromPlugin = fromPlugin;
  r.name = name;
  char head[32];
  snprintf(head, sizeof head, "0x%08x %s ", unsigned(r.thread), fromPlugin ? "<" : ">");
  r.line = head + name + "(" + arguments + ")";
  if (!result.empty()) r.line += " = " + result;
  std::lock_guard<std::mutex> g(m_Mutex);
  if (fromPlugin) {
    ++m_CallCounts[r.name];
    ++m_CallbacksMade;
  }
  m_Records.push_back(std::move(r));
  m_Changed.notify_all();
}

// A callback without a set answer gets 1, so a test names only those it wants answered otherwise.
uint8_t HostStandIn::AnswerOf(const char* name) {
  std::lock_guard<std::mutex> g(m_Mutex);
  auto it = m_Answers.find(name);
  return it == m_Answers.end() ? 1 : it->second;
}

// Gives the plug-in a fresh copy that it must return through the ReleaseMemory callback. The copy
// enters m_HostTexts before the plug-in can see it, so its release is recognised. With answer 0, a
// null text configured or no place to write, no copy is made.
PluginBool HostStandIn::HandOutFileName(const char* name, char** text) {
  const uint8_t answer = AnswerOf(name);
  FileName f;
  {
    std::lock_guard<std::mutex> g(m_Mutex);
    auto it = m_FileNames.find(name);
    if (it != m_FileNames.end()) f = it->second;
  }
  char* out = nullptr;
  if (answer != 0 && !f.null && text) {
    out = new char[f.text.size() + 1];
    memcpy(out, f.text.c_str(), f.text.size() + 1);
    std::lock_guard<std::mutex> g(m_Mutex);
    m_HostTexts.insert(out);
  }
  // Written in the refusing cases too, where it sets the plug-in's pointer to null.
  if (text) *text = out;
  Record(true, name, out ? Quoted(out) + " at " + Ptr(out) : std::string("(null)"), Num(answer));
  return answer;
}

// Only a pointer found in m_HostTexts is freed, with delete[] to match HandOutFileName. As it
// leaves the set at once, a second release of the same pointer becomes a fault and not a second
// delete; a null pointer is a fault as well.
void HostStandIn::ReleaseHostText(void* text) {
  std::lock_guard<std::mutex> g(m_Mutex);
  if (m_HostTexts.erase(text) == 0) {
    m_Faults.push_back("ReleaseMemory of a pointer the host did not hand out: " + Ptr(text));
    return;
  }
  delete[] static_cast<char*>(text);
}

// Copies the bytes, so a kept image does not depend on the plug-in's buffer after the callback.
// Null data or a size of 0 or less gives an image without bytes. Does nothing when images are
// neither kept nor written to a folder.
void HostStandIn::AddImage(const char* deviceId, const uint8_t* data, int32_t size, const char* xml) {
  if (!m_KeepImages && m_ImageFolder.empty()) return;
  Image image;
  image.deviceId = deviceId ? deviceId : "";
  image.xml = xml ? xml : "";
  if (data && size > 0) image.data.assign(data, data + size);
  std::lock_guard<std::mutex> g(m_Mutex);
  if (!m_ImageFolder.empty()) {
    // The running number keeps names apart when item numbers repeat: the third image, of item 7,
    // Side Front and ColorType Gray, with JPEG bytes, becomes image-3-item-7-front-gray.jpg.
    std::string name = "image-" + std::to_string(m_ImagesSeen + 1) + "-item-" + ElementText(image.xml, "ItemNumber") +
                       "-" + ElementText(image.xml, "Side") + "-" + ElementText(image.xml, "ColorType");
    for (char& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
    name += ImageFileExtension(image.data);
    const std::string path = m_ImageFolder + "\\" + name;
    ++m_ImagesToWrite;
    FILE* f = fopen(path.c_str(), "wb");
    std::string why = f ? std::string() : strerror(errno);
    if (f) {
      if (!image.data.empty() && fwrite(image.data.data(), 1, image.data.size(), f) != image.data.size()) why = strerror(errno);
      // Closing writes out what is still buffered, so a full disk may show only here. An earlier
      // reason from fwrite is kept.
      if (fclose(f) != 0 && why.empty()) why = strerror(errno);
    }
    // Counts every failed image but keeps the name and reason of the first alone.
    if (!why.empty() && m_ImagesNotWritten++ == 0) m_FirstImageNotWritten = name + ": " + why;
  }
  ++m_ImagesSeen;
  if (m_KeepImages) m_Images.push_back(std::move(image));
}

// Gives the failures since the last call and starts the counts again. An empty text means that no
// write failed, for instance because no images came.
std::string HostStandIn::TakeImageWriteFailure() {
  std::lock_guard<std::mutex> g(m_Mutex);
  std::string failure;
  if (m_ImagesNotWritten)
    failure = std::to_string(m_ImagesNotWritten) + " of " + std::to_string(m_ImagesToWrite) +
              " images could not be written into " + m_ImageFolder + " (the first, " + m_FirstImageNotWritten + ")";
  m_ImagesToWrite = m_ImagesNotWritten = 0;
  m_FirstImageNotWritten.clear();
  return failure;
}

// The file extension of an image by its first bytes.
std::string ImageFileExtension(const std::vector<uint8_t>& data) {
  // memcmp with the full length, because both TIFF signatures contain a zero byte at which a
  // string comparison would stop. The size is tested first, so short data falls through to .bin.
  if (data.size() >= 4 && (memcmp(data.data(), "II*\0", 4) == 0 || memcmp(data.data(), "MM\0*", 4) == 0)) return ".tif";
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return ".jpg";
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return ".bmp";
  return ".bin";
}

// Finds the first element of that name, written without attributes, and returns its raw text with
// entities undecoded. A missing element or end tag gives an empty text, which callers using atoi
// turn into item 0.
std::string ElementText(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return "";
  const size_t from = start + open.size();
  const size_t end = xml.find(close, from);
  return end == std::string::npos ? std::string() : xml.substr(from, end - from);
}

// Runs on the thread on which the plug-in announced the item. It first forgets an earlier
// completion of the number, then calls the test's hook, and last makes ItemCreated by the chosen
// policy: inside this callback, on a host thread, or not at all.
void HostStandIn::OnNewItemEx(const char* deviceId, const char* xml) {
  const std::string id = deviceId ? deviceId : "";
  const std::string item = ElementText(xml ? xml : "", "ItemNumber");
  {
    // A new item of that number: it is completed again once it is finished.
    std::lock_guard<std::mutex> g(m_ItemMutex);
    m_Completed.erase(atoi(item.c_str()));
  }
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(m_ThreadMutex);
    // Copied under the lock and called outside it, so the hook may itself use functions that take
    // m_ThreadMutex.
    hook = m_NewItemHook;
  }
  if (hook) hook(item);
  if (!m_Entries.ItemCreated || m_ItemCreated == ItemCreatedPolicy::Never) return;
  if (m_ItemCreated == ItemCreatedPolicy::Inside) {
    Invoke({"ItemCreated", id, item});
    return;
  }
  std::lock_guard<std::mutex> g(m_ThreadMutex);
  // Captures the texts by value, as this function's locals are gone when the thread runs. The
  // thread is listed under the lock so that JoinHostThreads finds it.
  m_Threads.emplace_back([this, id, item] { Invoke({"ItemCreated", id, item}); });
}

// Under the HostThread policy one thread makes both calls, so ExceptionProcessed follows only
// after ExceptionProcessing has returned, while the callback itself returns without waiting for
// them.
void HostStandIn::OnStartedExceptionHandling(const char* deviceId) {
  const std::string id = deviceId ? deviceId : "";
  if (!m_Entries.ExceptionProcessing || m_Exceptions != ExceptionPolicy::HostThread) return;
  std::lock_guard<std::mutex> g(m_ThreadMutex);
  m_Threads.emplace_back([this, id] {
    Invoke({"ExceptionProcessing", id});
    Invoke({"ExceptionProcessed", id});
  });
}

// Takes the list away under the lock and joins without it, since a running thread's callback may
// need m_ThreadMutex to add another one. It repeats until a round finds the list empty, which
// catches threads started during the joins. It must not be called from one of these threads: a
// thread cannot join itself.
void HostStandIn::JoinHostThreads() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(m_ThreadMutex);
      threads.swap(m_Threads);
    }
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

std::vector<HostStandIn::Image> HostStandIn::Images() {
  std::lock_guard<std::mutex> g(m_Mutex);
  return m_Images;
}

std::vector<CallRecord> HostStandIn::Records() {
  std::lock_guard<std::mutex> g(m_Mutex);
  return m_Records;
}

std::vector<std::string> HostStandIn::Lines() {
  std::vector<std::string> lines;
  for (const CallRecord& r : Records()) lines.push_back(r.line);
  return lines;
}

// Also sets the counts back, so a following WaitForCalls counts from 0. m_CallbacksMade runs on,
// as waits in progress compare against it.
void HostStandIn::ClearRecords() {
  std::lock_guard<std::mutex> g(m_Mutex);
  m_Records.clear();
  m_CallCounts.clear();
}

size_t HostStandIn::CountCalls(const std::string& name) {
  std::lock_guard<std::mutex> g(m_Mutex);
  auto it = m_CallCounts.find(name);
  return it == m_CallCounts.end() ? 0 : it->second;
}

// The bound is on silence, not on the whole wait: any callback, whatever its name, restarts it.
// With quietMs 250 and no calls it sleeps 100, 100 and 50 ms and gives up; a callback at 200 ms
// moves the end to about 450. Calls counted before the wait began count too.
bool HostStandIn::WaitForCalls(const std::string& name, size_t count, uint32_t quietMs) {
  std::unique_lock<std::mutex> g(m_Mutex);
  // A test's clock may replace the system's. It is called with m_Mutex held, so it must not call
  // back into a function here that takes that lock.
  auto now = [this] { return m_Clock ? m_Clock() : uint64_t(GetTickCount64()); };
  uint64_t made = m_CallbacksMade, since = now();
  for (;;) {
    auto it = m_CallCounts.find(name);
    if (it != m_CallCounts.end() && it->second >= count) return true;
    if (m_CallbacksMade != made) {
      made = m_CallbacksMade;
      since = now();
    }
    const uint64_t quiet = now() - since;
    if (quiet >= quietMs) return false;
    // Looked at again with every call, and at least every tenth of a second.
    m_Changed.wait_for(g, std::chrono::milliseconds(std::min<uint64_t>(quietMs - quiet, 100)));
  }
}

// Here the bound covers the whole wait, unlike WaitForCalls. A call already counted ends it at
// once; when several names qualify, the first in the list is returned, and an empty text means
// that the time ran out.
std::string HostStandIn::WaitForAnyCall(const std::vector<std::string>& names, uint32_t boundMs) {
  std::unique_lock<std::mutex> g(m_Mutex);
  std::string found;
  m_Changed.wait_for(g, std::chrono::milliseconds(boundMs), [&] {
    for (const std::string& name : names)
      if (m_CallCounts.count(name)) {
        found = name;
        return true;
      }
    return false;
  });
  return found;
}

void HostStandIn::SetItemReference(int item, void* reference) {
  std::lock_guard<std::mutex> g(m_ItemMutex);
  m_ItemReferences[item] = reference;
}

// known tells a stored null reference from an item without one, as both return null.
void* HostStandIn::ItemReference(int item, bool* known) {
  std::lock_guard<std::mutex> g(m_ItemMutex);
  auto it = m_ItemReferences.find(item);
  if (known) *known = it != m_ItemReferences.end();
  return it == m_ItemReferences.end() ? nullptr : it->second;
}

std::map<int, void*> HostStandIn::ItemReferences() {
  std::lock_guard<std::mutex> g(m_ItemMutex);
  return m_ItemReferences;
}

// Reads the id back from the record lines between the first (" and the last "). The loop runs on
// to the end, so the latest connection wins. Without kept records, or before a device connects,
// the result is empty.
std::string HostStandIn::ConnectedDevice() {
  std::string id;
  for (const CallRecord& r : Records())
    if (r.fromPlugin && r.name == "DeviceConnected") {
      const size_t open = r.line.find("(\""), close = r.line.rfind("\")");
      if (open != std::string::npos && close != std::string::npos && close > open) id = r.line.substr(open + 2, close - open - 2);
    }
  return id;
}

namespace {

// The second argument of a recorded call with two quoted texts: the document.
std::string DocumentOf(const std::string& line) {
  // Looks for the first argument's closing quote and the second's opening one, then takes the text
  // up to the last ") of the line. For ItemFinished("A", "<x/>") that is <x/>; a call without a
  // second quoted text gives an empty one.
  const size_t start = line.find("\", \"");
  const size_t end = line.rfind("\")");
  return start == std::string::npos || end == std::string::npos || end < start + 4 ? std::string()
                                                                                   : line.substr(start + 4, end - start - 4);
}

}  // namespace

void HostStandIn::CompleteItems(const std::string& deviceId) {
  if (!m_KeepRecords) {
    std::vector<int> finished;
    {
      std::lock_guard<std::mutex> g(m_Mutex);
      // Swapping empties the list, so a number is taken once for each time it finished. The lock
      // ends before Invoke, which records and so needs it.
      finished.swap(m_FinishedItems);
    }
    for (int item : finished) Invoke({"ItemCompleted", deviceId, std::to_string(item)});
    return;
  }
  // The plug-in numbers the items of every batch from 1: an item is finished when its number's
  // last announcement (NewItemEx) is followed by its ItemFinished, and it is completed once after
  // each announcement.
  std::map<int, bool> finished;  // by number: whether the last record of it is its ItemFinished
  std::vector<int> order;        // the numbers in the order of their first ItemFinished
  for (const CallRecord& r : Records()) {
    if (!r.fromPlugin || (r.name != "ItemFinished" && r.name != "NewItemEx")) continue;
    const int item = atoi(ElementText(r.line, "ItemNumber").c_str());
    const bool done = r.name == "ItemFinished";
    if (done && std::find(order.begin(), order.end(), item) == order.end()) order.push_back(item);
    // The later record overwrites the earlier: after NewItemEx 1, ItemFinished 1, NewItemEx 1 the
    // value is false, and item 1 waits until it finishes again.
    finished[item] = done;
  }
  for (int item : order) {
    if (!finished[item]) continue;
    {
      std::lock_guard<std::mutex> g(m_ItemMutex);
      // Skips a number already completed since its last announcement, as OnNewItemEx erases it
      // there. It is marked before the call, and the lock is released first because the plug-in
      // may ask for item references inside ItemCompleted.
      if (!m_Completed.insert(item).second) continue;
    }
    Invoke({"ItemCompleted", deviceId, std::to_string(item)});
  }
}

// Rebuilds the batch from the record lines and the kept images, so both must have been kept for a
// full report. Calls made by the host are skipped, and the item's number comes from the document
// in the line.
void HostStandIn::WriteReport(const std::string& folder, FILE* out) {
  kt_host::HostBatchReport report(folder);
  for (const CallRecord& r : Records()) {
    if (!r.fromPlugin) continue;
    const std::string xml = DocumentOf(r.line);
    const int item = atoi(ElementText(xml, "ItemNumber").c_str());
    if (r.name == "NewItemEx") {
      report.NewItem(item, ElementText(xml, "MICR1"), xml);
    } else if (r.name == "EndOfUpstreamData") {
      report.Upstream(item, xml);
    } else if (r.name == "ItemFinished") {
      report.Finished(item, ElementText(xml, "ItemState"), xml);
    } else if (r.name == "FeedingStopped") {
      // The reason is the last argument: in FeedingStopped("A", 1, 4) the text between the last
      // comma with its blank and the closing bracket is 4.
      report.Stopped(r.line.substr(r.line.rfind(", ") + 2, r.line.rfind(')') - r.line.rfind(", ") - 2));
    } else if (r.name == "StartedExceptionHandling") {
      report.Exception(ElementText(xml, "Description") + ElementText(xml, "Instructions"),
                       ElementText(xml, "Name") + " " + ElementText(xml, "Number"));
    }
  }
  for (const Image& image : Images()) {
    // Gives a description like "Front Gray jpg 20480 bytes"; substr drops the extension's dot.
    report.Image(atoi(ElementText(image.xml, "ItemNumber").c_str()),
                 ElementText(image.xml, "Side") + " " + ElementText(image.xml, "ColorType") + " " +
                     ImageFileExtension(image.data).substr(1) + " " + std::to_string(image.data.size()) + " bytes");
  }
  report.Write(out);
  // Ends the summary line that Write leaves open.
  fprintf(out, "; %zu faults of the plug-in\n", Faults().size());
  const std::vector<std::string> notices = report.Notices();
  for (const std::string& notice : notices) fprintf(out, "%s\n", notice.c_str());
  fflush(out);
  // Locked only now, as Records, Images and Faults above each take the same lock.
  std::lock_guard<std::mutex> g(m_Mutex);
  m_Notices = notices;
}

std::vector<std::string> HostStandIn::Notices() {
  std::lock_guard<std::mutex> g(m_Mutex);
  return m_Notices;
}

std::vector<std::string> HostStandIn::Faults() {
  std::lock_guard<std::mutex> g(m_Mutex);
  return m_Faults;
}

size_t HostStandIn::OutstandingHostTexts() {
  std::lock_guard<std::mutex> g(m_Mutex);
  return m_HostTexts.size();
}

// Checks the rule for texts from the plug-in: result 1 must come with a buffer, another result
// without one, and a breach is noted as a fault. The text is copied before the buffer goes back
// through the plug-in's ReleaseMemory, since the plug-in allocated it.
std::string HostStandIn::TakeText(const char* entry, PluginBool result, char* buffer) {
  if (result != 1) {
    if (buffer) {
      std::lock_guard<std::mutex> g(m_Mutex);
      m_Faults.push_back(std::string(entry) + " answered " + Num(result) + " but handed out a buffer");
    }
    return "(untouched)";
  }
  if (!buffer) {
    std::lock_guard<std::mutex> g(m_Mutex);
    m_Faults.push_back(std::string(entry) + " handed out no buffer");
    return "(null)";
  }
  const std::string text = buffer;
  m_Entries.ReleaseMemory(buffer);
  return Quoted(text.c_str());
}

// Calls the entry point named by the first word with the others as arguments: StartFeeding, A, 2,
// 10 becomes StartFeeding("A", 2, 10). Missing words count as an empty text or 0. An unknown name
// or an unloaded plug-in gives "?" and no record. It runs on the calling thread, which must hold
// none of the host's locks.
std::string HostStandIn::Invoke(const std::vector<std::string>& w) {
  if (w.empty() || !m_GetPluginFunction) return "?";
  const std::string& n = w[0];
  auto arg = [&](size_t i) -> const char* { return i < w.size() ? w[i].c_str() : ""; };
  auto num = [&](size_t i) { return int32_t(strtol(arg(i), nullptr, 10)); };
  auto b = [](PluginBool v) { return Num(v); };
  const PluginEntries& e = m_Entries;
  std::string args, result;
  for (size_t i = 1; i < w.size(); ++i) args += (i > 1 ? ", " : "") + Quoted(w[i].c_str());
  // Starts as null so that TakeText can tell whether the plug-in wrote a buffer. The branches that
  // use it store the result first, so the call is over before the pointer is read.
  char* out = nullptr;
  if (n == "InitializeDll") result = b(e.InitializeDll());
  else if (n == "DeInitializeDll") result = b(e.DeInitializeDll());
  else if (n == "GetAPIVersion") { PluginBool r = e.GetAPIVersion(&out); result = b(r) + " " + TakeText(n.c_str(), r, out); }
  else if (n == "GetPluginDescription") { PluginBool r = e.GetPluginDescription(&out); result = b(r) + " " + TakeText(n.c_str(), r, out); }
  else if (n == "InitializePlugin") result = b(e.InitializePlugin(arg(1)));
  else if (n == "ShutdownPlugin") result = b(e.ShutdownPlugin());
  else if (n == "GetErrors") { PluginBool r = e.GetErrors(&out); result = b(r) + " " + TakeText(n.c_str(), r, out); }
  else if (n == "ReceivePassThroughMessage") { e.ReceivePassThroughMessage(arg(1), arg(2)); result = ""; }
  else if (n == "AreDevicesAttached") result = Num(e.AreDevicesAttached());
  else if (n == "InitializeDevices") result = b(e.InitializeDevices());
  else if (n == "ShutdownDevices") result = b(e.ShutdownDevices());
  else if (n == "GetDeviceState") result = Num(e.GetDeviceState(arg(1)));
  else if (n == "GetDeviceConfiguration") { PluginBool r = e.GetDeviceConfiguration(arg(1), &out); result = b(r) + " " + TakeText(n.c_str(), r, out); }
  else if (n == "GetUniqueOptionsSupported") { PluginBool r = e.GetUniqueOptionsSupported(arg(1), &out); result = b(r) + " " + TakeText(n.c_str(), r, out); }
  else if (n == "PrepareToChangeOptions") result = b(e.PrepareToChangeOptions(arg(1)));
  else if (n == "EnableOptions") result = b(e.EnableOptions(arg(1), arg(2), arg(3)));
  else if (n == "StartFeeding") result = b(e.StartFeeding(arg(1), num(2), num(3)));
  else if (n == "StopFeeding") result = b(e.StopFeeding(arg(1)));
  else if (n == "ProcessItem") result = b(e.ProcessItem(arg(1), arg(2)));
  else if (n == "SuspendItem") result = b(e.SuspendItem(arg(1), num(2)));
  else if (n == "SetEndorseText") result = b(e.SetEndorseText(arg(1), num(2), arg(3)));
  else if (n == "EjectItems") result = b(e.EjectItems(arg(1)));
  else if (n == "ExceptionProcessed") result = b(e.ExceptionProcessed(arg(1)));
  else if (n == "ExceptionProcessing") {
    // Starts as neither 0 nor 1, so a flag that the plug-in leaves untouched shows in the recorded
    // result.
    PluginBool flag = 0xCC;
    PluginBool r = e.ExceptionProcessing(arg(1), &flag, &out);
    result = b(r) + " " + b(flag) + " " + TakeText(n.c_str(), r, out);
  }
  else if (n == "ItemCreated") result = b(e.ItemCreated(arg(1), num(2)));
  else if (n == "ItemCompleted") result = b(e.ItemCompleted(arg(1), num(2)));
  else if (n == "PluginHandlesImageFileSets") result = b(e.PluginHandlesImageFileSets());
  else if (n == "SetImageFileSetDirectory") result = b(e.SetImageFileSetDirectory(arg(1)));
  else if (n == "SetImageFileSetHeaderText") result = b(e.SetImageFileSetHeaderText(arg(1)));
  else if (n == "SetImageFileSetName") result = b(e.SetImageFileSetName(arg(1)));
  else if (n == "SetImageFileSetItemText") result = b(e.SetImageFileSetItemText(arg(1)));
  else if (n == "ClearTrack") result = b(e.ClearTrack(arg(1)));
  else if (n == "StartOEMCleaningMode") result = b(e.StartOEMCleaningMode(arg(1)));
  else if (n == "CancelOEMCleaningMode") result = b(e.CancelOEMCleaningMode(arg(1)));
  else if (n == "ValidateCleaningMode") result = b(e.ValidateCleaningMode());
  else return "?";
  // Recorded after the call returns, so callbacks made during it stand before it in the records.
  Record(false, n, args, result);
  return result;
}

}  // namespace kt_host

namespace kt_host {

namespace {
// A script's wait fails when the plug-in falls silent this long.
const uint32_t kQuietBoundMs = 120000;
}  // namespace

// Runs the steps in order and stops at the first that fails. The result is 0 for a finished
// script, 1 for a failed step, with its line number in the error, and 2 for a script that cannot
// be read.
int HostStandIn::RunScript(const std::string& scriptPath, std::string* error) {
  std::ifstream in(scriptPath);
  if (!in) {
    if (error) *error = "cannot read the script " + scriptPath;
    return 2;
  }
  // Files named with @ are looked up beside the script: scripts/run.txt gives scripts, and a bare
  // run.txt gives the current folder.
  std::string folder = scriptPath;
  const size_t slash = folder.find_last_of("\\/");
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = SplitWords(line);
    if (w.empty() || w[0][0] == '#') continue;
    for (size_t i = 1; i < w.size(); ++i) {
      // A word @item.xml is replaced by that file's content, or by an empty text if it cannot be
      // read. The first word is the step's name and is not replaced.
      if (w[i].size() > 1 && w[i][0] == '@') w[i] = ReadTextFile(folder + "\\" + w[i].substr(1));
      // Resolved when the step runs, so the step must come after the device has connected; before
      // that the word becomes empty.
      if (w[i] == "$DEVICE") w[i] = ConnectedDevice();
    }
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return 1;
    };
    // The host's own steps are matched by name and word count together. One with a wrong count
    // falls through to Invoke, which does not know the name, and so ends as an unknown step.
    const std::string& c = w[0];
    if (c == "withhold" && w.size() == 2) {
      Withhold(w[1]);
    } else if (c == "answer" && w.size() == 3) {
      SetAnswer(w[1], uint8_t(strtoul(w[2].c_str(), nullptr, 10)));
    } else if (c == "filename" && w.size() == 3) {
      SetFileName(w[1], w[2], w[2] == "-null");
    } else if (c == "devicestate" && w.size() == 2) {
      SetDeviceStateAnswer(int32_t(strtol(w[1].c_str(), nullptr, 10)));
    } else if (c == "callbacks" && w.size() == 1) {
      HandOverCallbacks();
    } else if (c == "itemcreated" && w.size() == 2 && (w[1] == "inside" || w[1] == "later" || w[1] == "never")) {
      SetItemCreatedPolicy(w[1] == "inside" ? ItemCreatedPolicy::Inside
                           : w[1] == "later" ? ItemCreatedPolicy::Later
                                             : ItemCreatedPolicy::Never);
    } else if (c == "exceptions" && w.size() == 2 && (w[1] == "host" || w[1] == "test")) {
      SetExceptionPolicy(w[1] == "host" ? ExceptionPolicy::HostThread : ExceptionPolicy::Test);
    } else if (c == "join" && w.size() == 1) {
      JoinHostThreads();
    } else if (c == "images" && w.size() == 2) {
      SetImageFolder(w[1]);
    } else if (c == "wait" && w.size() >= 2) {
      // The count is a total and not the number of further calls: after wait ItemFinished, a
      // script waiting for the second one writes wait ItemFinished 2.
      const size_t count = w.size() > 2 ? strtoul(w[2].c_str(), nullptr, 10) : 1;
      if (!WaitForCalls(w[1], count, kQuietBoundMs))
        return fail("no " + w[1] + ": the plug-in made no call for " + std::to_string(kQuietBoundMs / 1000) + " s");
    } else if (c == "complete" && w.size() == 2) {
      CompleteItems(w[1]);
    } else if (c == "report" && w.size() <= 2) {
      WriteReport(w.size() == 2 ? w[1] : std::string(), stdout);
    } else if (Invoke(w) == "?") {
      return fail("unknown step " + c);
    }
  }
  return 0;
}

}  // namespace kt_host
