// A test-only driver library under the driver's file name: the exports the plug-in binds, each
// recording its call and answering a scripted status, and control exports through which a test
// scripts parameter values, read starts and the reads of the read threads. A read thread waits
// for the one started before it, then completes under one callback lock, as the driver does.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ReadCallback = void(__stdcall*)(uint32_t reason, int32_t page, int32_t status);

// The leading fields of the image record (both pointer sizes).
struct Record {
  uint32_t cbSize;
  void* lpImage;
  int32_t lXpos, lYpos, lWidth, lHeight, lSync;
  uint32_t tImageSize;
};

struct Read {
  int status;
  int size;  // bytes of image; -1: an image pointer with a size of 0
};

std::mutex g_Mutex;
std::condition_variable g_Changed;
std::vector<std::string> g_Calls;
std::map<std::string, int> g_Results;
std::map<int, int32_t> g_ParValues;
std::map<int, std::string> g_ParBytes;
std::string g_DriverName = "KT Fake", g_DriverVersion = "1, 0, 0, 1";
// The callbacks the plug-in hands over, and what the probe reports through them.
using LoggingCallback = void(__stdcall*)(const char*, int, const char*);
using LoadCallback = void(__stdcall*)(void*, int, int, int);
int32_t g_LoggingOn = 0;
LoggingCallback g_Logging = nullptr;
LoadCallback g_Load = nullptr;
std::vector<int> g_LoadProgress;
std::deque<Read> g_Reads;
std::map<int, int> g_StartFailures;
int g_StartCalls = 0;
int g_Started = 0;    // read threads started
int g_Completed = 0;
int g_Entered = 0;     // read threads that have begun their report
int g_HoldStart = -1;  // this VdxReadPageStart call returns only once a read thread has begun reporting
HANDLE g_LastReadDone = nullptr;
std::mutex g_CallbackLock;
uint8_t g_Empty[4];
// A scripted batch: documents of `windows` reads each; the first read of a document runs the
// decision callback on a thread of its own and waits for it; one document may end with a status.
using DecisionCallback = void(__stdcall*)(uint32_t reason, int32_t value1, int32_t value2);
DecisionCallback g_Decision = nullptr;
int32_t g_MaxDocuments = 0;
bool g_Batch = false, g_BatchStopped = false;
int g_BatchDocuments = 0, g_BatchWindows = 1, g_BatchFailDocument = 0, g_BatchFailStatus = 0;
int g_BatchReads = 0, g_BatchDecisions = 0;
int g_BatchWindow = 0, g_BatchFed = 0, g_BatchFedAtStart = 0;
bool g_BatchCurrentFeeds = false;
int g_OutstandingImages = 0;
// The next VdxReleaseImage waits inside the call until the test lets it go or VdxTerminate begins.
bool g_HoldRelease = false, g_ReleaseHeld = false, g_LetGo = false;
int g_Terminations = 0;  // VdxTerminate calls begun

int Answer(const char* name, const std::string& call) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Calls.push_back(call);
  // A result set for the exact call wins over one set for the export.
  auto it = g_Results.find(call);
  if (it == g_Results.end()) it = g_Results.find(name);
  return it == g_Results.end() ? 0 : it->second;
}

std::string Ptr(const void* p) {
  char t[32];
  snprintf(t, sizeof t, "%p", p);
  return t;
}
std::string Text(const char* s) { return s ? "\"" + std::string(s) + "\"" : "(null)"; }
std::string N(long long v) { return std::to_string(v); }

struct ReadJob {
  Record* record;
  ReadCallback callback;
  int page;
  Read read;
  HANDLE before;  // the previous read's end (null for none)
  HANDLE done;
  bool decide = false;  // the first read of a batch document
  bool bitmap = false;  // deliver a 2 x 2 BMP marked with the document and the window
  int document = 0, window = 0;
};

// A 24-bit BMP of 2 x 2 pixels whose first pixel carries the document (its low byte) and window.
std::vector<uint8_t> SmallBitmap(int document, int window) {
  std::vector<uint8_t> b(70, 0);
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 70);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  put32(34, 16);
  b[54] = uint8_t(document);
  b[55] = uint8_t(window);
  return b;
}

DWORD WINAPI DecisionThread(void* p) {
  DecisionCallback decision = reinterpret_cast<DecisionCallback>(p);
  decision(4, 0, 0);  // CBR_MICR
  return 0;
}

DWORD WINAPI ReadThread(void* p) {
  ReadJob* job = static_cast<ReadJob*>(p);
  if (job->before) {
    WaitForSingleObject(job->before, INFINITE);
    CloseHandle(job->before);
  }
  {
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    {
      std::lock_guard<std::mutex> g(g_Mutex);
      ++g_Entered;
    }
    g_Changed.notify_all();
    if (job->decide) {
      DecisionCallback decision;
      {
        std::lock_guard<std::mutex> g(g_Mutex);
        decision = g_Decision;
        ++g_BatchDecisions;
      }
      if (decision) {
        HANDLE t = CreateThread(nullptr, 0, DecisionThread, reinterpret_cast<void*>(decision), 0, nullptr);
        if (t) {
          WaitForSingleObject(t, INFINITE);
          CloseHandle(t);
        }
      }
    }
    if (job->read.status == 0 && job->record && job->bitmap) {
      const std::vector<uint8_t> bitmap = SmallBitmap(job->document, job->window);
      uint8_t* image = new uint8_t[bitmap.size()];
      memcpy(image, bitmap.data(), bitmap.size());
      job->record->lpImage = image;
      job->record->tImageSize = uint32_t(bitmap.size());
      std::lock_guard<std::mutex> g(g_Mutex);
      ++g_OutstandingImages;
    } else if (job->read.status == 0 && job->record) {
      if (job->read.size > 0) {
        uint8_t* image = new uint8_t[size_t(job->read.size)];
        for (int i = 0; i < job->read.size; ++i) image[i] = uint8_t(job->page * 16 + i);
        job->record->lpImage = image;
        job->record->tImageSize = uint32_t(job->read.size);
      } else if (job->read.size < 0) {
        job->record->lpImage = g_Empty;
        job->record->tImageSize = 0;
      }
    }
    job->callback(2, job->page, job->read.status);
  }
  SetEvent(job->done);
  CloseHandle(job->done);
  {
    std::lock_guard<std::mutex> g(g_Mutex);
    ++g_Completed;
  }
  g_Changed.notify_all();
  delete job;
  return 0;
}

}  // namespace

extern "C" {

// The driver's exports.
int __stdcall VdxGetDriverName(char* name, char* version) {
  const int r = Answer("VdxGetDriverName", "VdxGetDriverName()");
  std::lock_guard<std::mutex> g(g_Mutex);
  if (name) strcpy(name, g_DriverName.c_str());
  if (version) strcpy(version, g_DriverVersion.c_str());
  return r;
}
int __stdcall VdxGetScannerName(char* names) { return Answer("VdxGetScannerName", "VdxGetScannerName()"); }
void* __stdcall VdxCreateImageEx(int32_t w, int32_t h, int32_t b, int32_t s) {
  Answer("VdxCreateImageEx", "VdxCreateImageEx(" + N(w) + ", " + N(h) + ", " + N(b) + ", " + N(s) + ")");
  return nullptr;
}
int __stdcall VdxCreateImage(void* record) { return Answer("VdxCreateImage", "VdxCreateImage(" + Ptr(record) + ")"); }
int __stdcall VdxReleaseImage(void* p) {
  Record* record = static_cast<Record*>(p);
  const int r = Answer("VdxReleaseImage", "VdxReleaseImage(" + Ptr(p) + ")");
  {
    std::unique_lock<std::mutex> g(g_Mutex);
    if (g_HoldRelease) {
      g_HoldRelease = false;
      g_ReleaseHeld = true;
      const int terminations = g_Terminations;
      g_Changed.notify_all();
      g_Changed.wait_for(g, std::chrono::seconds(120), [&] { return g_LetGo || g_Terminations > terminations; });
      g_Calls.push_back(std::string("VdxReleaseImage held until ") + (g_LetGo ? "let go" : "VdxTerminate"));
    }
  }
  if (record && record->lpImage && record->lpImage != g_Empty) {
    delete[] static_cast<uint8_t*>(record->lpImage);
    {
      std::lock_guard<std::mutex> g(g_Mutex);
      if (g_Batch && g_OutstandingImages > 0) --g_OutstandingImages;
    }
    g_Changed.notify_all();
  }
  if (record) {
    record->lpImage = nullptr;
    record->tImageSize = 0;
    record->lSync = 0;
  }
  return r;
}
int __stdcall VdxSaveImage(void* r, const char* path, uint32_t, int32_t) {
  return Answer("VdxSaveImage", "VdxSaveImage(" + Text(path) + ")");
}
int __stdcall VdxSaveImageEx(void* r, void* o, const char* path) {
  return Answer("VdxSaveImageEx", "VdxSaveImageEx(" + Text(path) + ")");
}
int __stdcall VdxLoadImage(void* r, const char* path, uint32_t, int32_t) {
  return Answer("VdxLoadImage", "VdxLoadImage(" + Text(path) + ")");
}
int __stdcall VdxLoadImageEx(void* r, void* o, const char* path) {
  return Answer("_VdxLoadImageEx@12", "_VdxLoadImageEx@12(" + Text(path) + ")");
}
int __stdcall VdxCompImage(void* r, void* o) { return Answer("VdxCompImage", "VdxCompImage()"); }
int __stdcall VdxDecompImage(void* r) { return Answer("VdxDecompImage", "VdxDecompImage()"); }
int __stdcall VdxGetPageNumber(const char* path, int32_t*, int32_t) {
  return Answer("VdxGetPageNumber", "VdxGetPageNumber(" + Text(path) + ")");
}
int __stdcall VdxGetLastError() { return Answer("VdxGetLastError", "VdxGetLastError()"); }
void __stdcall VdxSetLastError(int code) { Answer("VdxSetLastError", "VdxSetLastError(" + N(code) + ")"); }
// The probe reports a driver log line while logging is on, and the scripted loading progress.
int __stdcall VdxProbe() {
  const int r = Answer("VdxProbe", "VdxProbe()");
  LoggingCallback logging;
  LoadCallback load;
  std::vector<int> progress;
  {
    std::lock_guard<std::mutex> g(g_Mutex);
    logging = g_LoggingOn ? g_Logging : nullptr;
    load = g_Load;
    progress = g_LoadProgress;
  }
  if (logging) logging("Fake", 1, "probing the scanner");
  if (load)
    for (int p : progress) load(nullptr, 6, p, 0);
  return r;
}
// As the driver does, it returns once every read thread it started has ended.
int __stdcall VdxTerminate() {
  const int r = Answer("VdxTerminate", "VdxTerminate()");
  std::unique_lock<std::mutex> g(g_Mutex);
  ++g_Terminations;
  g_Changed.notify_all();
  g_Changed.wait_for(g, std::chrono::seconds(120), [] { return g_Completed >= g_Started; });
  return r;
}
int __stdcall VdxCountOnly() { return Answer("VdxCountOnly", "VdxCountOnly()"); }
int __stdcall VdxCountOnlyStart(ReadCallback) { return Answer("VdxCountOnlyStart", "VdxCountOnlyStart()"); }
int __stdcall VdxParGet(int id, void* buffer) {
  const int r = Answer("VdxParGet", "VdxParGet(" + N(id) + ")");
  std::lock_guard<std::mutex> g(g_Mutex);
  auto it = g_ParValues.find(id);
  if (r == 0 && buffer && it != g_ParValues.end()) memcpy(buffer, &it->second, sizeof it->second);
  auto bytes = g_ParBytes.find(id);
  if (r == 0 && buffer && bytes != g_ParBytes.end()) memcpy(buffer, bytes->second.data(), bytes->second.size());
  return r;
}
// Texts are recorded in double quotes, gamma tables as their 256 entries in brackets, callback
// entries as <entry>.
int __stdcall VdxParSet(int id, intptr_t value) {
  std::string shown = N(static_cast<long long>(value));
  switch (id) {
    case 62: case 175: case 283: case 284: case 344: case 346: case 349: case 416:
      shown = Text(reinterpret_cast<const char*>(value));
      break;
    case 238: case 239: case 240: case 241: case 242: case 243: case 244: case 245: case 448: {
      const int32_t* table = reinterpret_cast<const int32_t*>(value);
      shown = "[";
      for (int i = 0; table && i < 256; ++i) shown += (i ? "," : "") + N(table[i]);
      shown += "]";
      break;
    }
    case 269: case 418: case 433:
      shown = value ? "<entry>" : "0";
      break;
    default:
      break;
  }
  const int r = Answer("VdxParSet", "VdxParSet(" + N(id) + ", " + shown + ")");
  std::lock_guard<std::mutex> g(g_Mutex);
  if (id == 432) g_LoggingOn = int32_t(value);
  if (id == 433) g_Logging = reinterpret_cast<LoggingCallback>(value);
  if (id == 418) g_Load = reinterpret_cast<LoadCallback>(value);
  if (id == 269) g_Decision = reinterpret_cast<DecisionCallback>(value);
  if (id == 172) g_MaxDocuments = int32_t(value);
  return r;
}
int __stdcall VdxParGetType(int id, int*) { return Answer("VdxParGetType", "VdxParGetType(" + N(id) + ")"); }
int __stdcall VdxParGetChoiceFlags(int id, int*) {
  return Answer("VdxParGetChoiceFlags", "VdxParGetChoiceFlags(" + N(id) + ")");
}
int __stdcall VdxParGetChoiceCount(int id, int*) {
  return Answer("VdxParGetChoiceCount", "VdxParGetChoiceCount(" + N(id) + ")");
}
int __stdcall VdxParGetChoice(int id, int index, void*) {
  return Answer("VdxParGetChoice", "VdxParGetChoice(" + N(id) + ", " + N(index) + ")");
}
int __stdcall VdxParGetChoiceLen(int id, int index, int*) {
  return Answer("VdxParGetChoiceLen", "VdxParGetChoiceLen(" + N(id) + ", " + N(index) + ")");
}
int __stdcall VdxParSaveFile(const char* path) { return Answer("VdxParSaveFile", "VdxParSaveFile(" + Text(path) + ")"); }
int __stdcall VdxParRestoreFile(const char* path) {
  return Answer("VdxParRestoreFile", "VdxParRestoreFile(" + Text(path) + ")");
}
int __stdcall VdxFormatString(int code, char*, int*) { return Answer("VdxFormatString", "VdxFormatString(" + N(code) + ")"); }
int __stdcall VdxScanOnePage(const char* name) { return Answer("VdxScanOnePage", "VdxScanOnePage(" + Text(name) + ")"); }
int __stdcall VdxScan(const char* name) { return Answer("VdxScan", "VdxScan(" + Text(name) + ")"); }
int __stdcall VdxStartScan(const char* name, int32_t a, int32_t b) {
  const int r = Answer("VdxStartScan", "VdxStartScan(" + Text(name) + ", " + N(a) + ", " + N(b) + ")");
  std::lock_guard<std::mutex> g(g_Mutex);
  if (r == 0) {
    g_BatchStopped = false;
    g_BatchFedAtStart = g_BatchFed;
    g_BatchWindow = 0;
  }
  return r;
}
int __stdcall VdxReadPage(void*) { return Answer("VdxReadPage", "VdxReadPage()"); }
int __stdcall VdxReadPageStart(void* record, ReadCallback callback) {
  int index, failure = 0;
  {
    std::unique_lock<std::mutex> g(g_Mutex);
    index = g_StartCalls++;
    g_Calls.push_back("VdxReadPageStart(" + N(index) + ")");
    auto it = g_StartFailures.find(index);
    if (it != g_StartFailures.end()) failure = it->second;
    if (index == g_HoldStart) g_Changed.wait_for(g, std::chrono::seconds(60), [] { return g_Entered > 0; });
  }
  if (failure) return failure;
  // A read thread may still be leaving this module's code after its test has seen the callback:
  // once it has started threads the module stays loaded.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&g_Empty), &self);
  ReadJob* job = new ReadJob{static_cast<Record*>(record), callback, index + 1, {6, 0}, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> g(g_Mutex);
    if (g_Batch) {
      // The document in the transport, decided at its first window: a document still in the
      // hopper when the paper ends stays there for the next batch.
      const int window = g_BatchWindow;
      g_BatchWindow = (g_BatchWindow + 1) % g_BatchWindows;
      const int document = g_BatchFed + 1;
      int last = g_BatchDocuments;
      if (g_MaxDocuments > 0 && g_BatchFed - g_BatchFedAtStart + 1 > g_MaxDocuments) last = 0;
      if (window == 0) g_BatchCurrentFeeds = !g_BatchStopped && document <= last;
      if (!g_BatchCurrentFeeds) {
        job->read = {6, 0};
      } else {
        if (document == g_BatchFailDocument) {
          // Its code line is read, then its reads fail: the document is announced and in flight.
          job->read = {g_BatchFailStatus, 0};
        } else {
          job->read = {0, 0};
          job->bitmap = true;
        }
        job->decide = window == 0;
        job->document = document;
        job->window = window;
        if (window == g_BatchWindows - 1) ++g_BatchFed;
      }
    } else if (!g_Reads.empty()) {
      job->read = g_Reads.front();
      g_Reads.pop_front();
    }
    job->before = g_LastReadDone;
    job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(GetCurrentProcess(), job->done, GetCurrentProcess(), &g_LastReadDone, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  HANDLE thread = CreateThread(nullptr, 0, ReadThread, job, 0, nullptr);
  if (!thread) return 26;
  CloseHandle(thread);
  std::lock_guard<std::mutex> g(g_Mutex);
  ++g_Started;
  return 0;
}
int __stdcall VdxReadBuffer(void*, uint32_t*) { return Answer("VdxReadBuffer", "VdxReadBuffer()"); }
int __stdcall VdxFlashScannedImage() { return Answer("VdxFlashScannedImage", "VdxFlashScannedImage()"); }
int __stdcall VdxGetStatus() { return Answer("VdxGetStatus", "VdxGetStatus()"); }
int __stdcall VdxDrvSetDialog(HINSTANCE, HWND) { return Answer("VdxDrvSetDialog", "VdxDrvSetDialog()"); }
int __stdcall VdxDrvDialog(void*, int32_t, int32_t) { return Answer("_VdxDrvDialog@12", "_VdxDrvDialog@12()"); }
int __stdcall VdxStopScan() {
  const int r = Answer("VdxStopScan", "VdxStopScan()");
  std::lock_guard<std::mutex> g(g_Mutex);
  g_BatchStopped = true;
  return r;
}
int __stdcall VdxAbortScan() { return Answer("VdxAbortScan", "VdxAbortScan()"); }
// The upload record's file name is recorded (its second field).
int __stdcall VdxUploadFirmware(void* record) {
  struct Upload {
    uint32_t cbSize;
    const char* file;
  };
  const Upload* upload = static_cast<const Upload*>(record);
  return Answer("VdxUploadFirmware", "VdxUploadFirmware(" + (upload ? N(upload->cbSize) + ", " + Text(upload->file) : "(null)") + ")");
}

// The control exports of the tests (plain functions).
void FakeReset() {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Calls.clear();
  g_Results.clear();
  g_ParValues.clear();
  g_ParBytes.clear();
  g_DriverName = "KT Fake";
  g_DriverVersion = "1, 0, 0, 1";
  g_LoggingOn = 0;
  g_Logging = nullptr;
  g_Load = nullptr;
  g_LoadProgress.clear();
  g_Reads.clear();
  g_StartFailures.clear();
  g_StartCalls = 0;
  g_Started = 0;
  g_Completed = 0;
  g_Entered = 0;
  g_HoldStart = -1;
  g_Decision = nullptr;
  g_MaxDocuments = 0;
  g_Batch = g_BatchStopped = false;
  g_BatchDocuments = g_BatchFailDocument = g_BatchFailStatus = g_BatchReads = g_BatchDecisions = 0;
  g_BatchWindows = 1;
  g_BatchWindow = g_BatchFed = g_BatchFedAtStart = 0;
  g_BatchCurrentFeeds = false;
  g_OutstandingImages = 0;
  g_HoldRelease = g_ReleaseHeld = g_LetGo = false;
  g_Terminations = 0;
}
// A batch of `documents` documents read through `windows` windows each (the driver's maximum
// document count, when set, ends it earlier): the first read of each document calls the decision
// callback on its own thread and waits for it, every read delivers a small BMP, document
// `failDocument` (from 1; 0 for none) has its code line read and then ends its reads with
// `failStatus`, and every read after the last document or after VdxStopScan ends with 6.
void FakeScriptBatch(int documents, int windows, int failDocument, int failStatus) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Batch = true;
  g_BatchStopped = false;
  g_BatchDocuments = documents;
  g_BatchWindows = windows > 0 ? windows : 1;
  g_BatchFailDocument = failDocument;
  g_BatchFailStatus = failStatus;
  g_BatchReads = g_BatchDecisions = 0;
  g_BatchWindow = g_BatchFed = g_BatchFedAtStart = 0;
  g_BatchCurrentFeeds = false;
}
// Images delivered by the batch and not yet released.
int FakeOutstandingImages() {
  std::lock_guard<std::mutex> g(g_Mutex);
  return g_OutstandingImages;
}
// Waits at most `boundMs` for every image of the batch to be released; the images still out.
int FakeWaitImagesReleased(unsigned boundMs) {
  std::unique_lock<std::mutex> g(g_Mutex);
  g_Changed.wait_for(g, std::chrono::milliseconds(boundMs), [] { return g_OutstandingImages == 0; });
  return g_OutstandingImages;
}
void FakeSetResult(const char* name, int status) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Results[name] = status;
}
void FakeSetParValue(int id, int32_t value) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_ParValues[id] = value;
}
// VdxParGet of `id` copies these `count` bytes (a text with its terminating zero, or none).
void FakeSetParBytes(int id, const char* bytes, int count) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_ParBytes[id] = std::string(bytes, size_t(count));
}
void FakeSetDriverName(const char* name, const char* version) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_DriverName = name;
  g_DriverVersion = version;
}
// Each probe reports these loading progress values through the load callback, when one is set.
void FakeScriptLoadProgress(const int* values, int count) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_LoadProgress.assign(values, values + count);
}
// The next read thread ends with `status`; with 0 it delivers an image of `size` bytes.
void FakeScriptRead(int status, int size) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Reads.push_back({status, size});
}
// VdxReadPageStart call number `index` (from 0) answers `status` and starts no thread.
void FakeFailReadStart(int index, int status) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_StartFailures[index] = status;
}
// VdxReadPageStart call number `index` (from 0) returns only once a read thread has begun its report.
void FakeHoldReadStart(int index) {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_HoldStart = index;
}
// Waits until `count` read threads have called back in all; 1 when they have, 0 after the bound.
int FakeWaitReads(int count, unsigned boundMs) {
  std::unique_lock<std::mutex> g(g_Mutex);
  return g_Changed.wait_for(g, std::chrono::milliseconds(boundMs), [&] { return g_Completed >= count; }) ? 1 : 0;
}
// The next VdxReleaseImage is held inside the call (see g_HoldRelease).
void FakeHoldRelease() {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_HoldRelease = true;
  g_ReleaseHeld = g_LetGo = false;
}
// Waits at most `boundMs` for the held VdxReleaseImage to be entered; 1 when it was.
int FakeWaitReleaseHeld(unsigned boundMs) {
  std::unique_lock<std::mutex> g(g_Mutex);
  return g_Changed.wait_for(g, std::chrono::milliseconds(boundMs), [] { return g_ReleaseHeld; }) ? 1 : 0;
}
void FakeLetGo() {
  {
    std::lock_guard<std::mutex> g(g_Mutex);
    g_LetGo = true;
  }
  g_Changed.notify_all();
}
// Waits at most `boundMs` until `count` VdxTerminate calls have begun in all; 1 when they have.
int FakeWaitTerminations(int count, unsigned boundMs) {
  std::unique_lock<std::mutex> g(g_Mutex);
  return g_Changed.wait_for(g, std::chrono::milliseconds(boundMs), [&] { return g_Terminations >= count; }) ? 1 : 0;
}
int FakeTerminations() {
  std::lock_guard<std::mutex> g(g_Mutex);
  return g_Terminations;
}
// Forgets the calls recorded so far (a long test's record would grow with every call).
void FakeClearCalls() {
  std::lock_guard<std::mutex> g(g_Mutex);
  g_Calls.clear();
  g_Calls.shrink_to_fit();
}
int FakeCallCount() {
  std::lock_guard<std::mutex> g(g_Mutex);
  return int(g_Calls.size());
}
// Copies call `index` into the buffer; its length, or -1 for no such call.
int FakeGetCall(int index, char* buffer, int size) {
  std::lock_guard<std::mutex> g(g_Mutex);
  if (index < 0 || index >= int(g_Calls.size())) return -1;
  snprintf(buffer, size_t(size), "%s", g_Calls[size_t(index)].c_str());
  return int(g_Calls[size_t(index)].size());
}

}  // extern "C"
