// The pipeline of one scan: six stage threads joined by six queues, started together once every
// link is in place, and the application end that the page-reading calls run; stop and abort.
//
// scan -> scan queue (128) -> page assembly -> assembly queue (32) -> duplex control
//   -> duplex queue (1) -> filters -> filter queue (32) -> assurance -> assurance queue (1)
//   -> file save -> save queue (32) -> application end
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qel_image_info.h"
#include "vdx_driver.h"
#include "vdx_message_queue.h"

class CAppProc;
class CImage;
class VdxDriver;
struct VdxReadPageRequest;

class VdxScanPipeline : public VdxFinalPageSource {
 public:
  // The body of the scan thread: feeds the scan queue from the start marker to the end marker.
  class ScanSource {
   public:
    virtual ~ScanSource() = default;
    virtual void ScanProc(VdxScanPipeline& pipeline) = 0;
    // STOP BATCH and OBJECT POSITION (unload): 0 or the device's status code.
    virtual int StopBatch() { return 0; }
    virtual int AbortBatch() { return 0; }
  };

  explicit VdxScanPipeline(VdxDriver* driver = nullptr);
  ~VdxScanPipeline() override;  // drains and joins a scan still running
  VdxScanPipeline(const VdxScanPipeline&) = delete;
  VdxScanPipeline& operator=(const VdxScanPipeline&) = delete;

  void SetScanSource(ScanSource* source) { m_source = source; }
  // Waits between looks at the running stages (tests step them instead of sleeping).
  void SetWait(void (*wait)(DWORD ms)) { m_wait = wait; }

  // Builds and starts the pipeline: the save queue, or null when a thread could not be made.
  CVdxMessageQueue* StartScan();
  int ResetScan();
  void ScanThreadEnd();
  int StopScan();
  int AbortScan();
  int FlashScannedImage();

  // The page reads of the driver (the caller holds the API lock).
  int ReadPage(CImage* image);
  // The next page handed to the caller: a caller's image (released with VdxReleaseImage) whose
  // record is copied into `record` (its 52 bytes; cbSize kept).
  int ReadPageRecord(QELIMAGEINFO* record);
  // An asynchronous ReadPageRecord on a driver thread of its own; the requests complete in the
  // order made, each calling back (2, page counter, result) under the callback lock. 0, or 26.
  typedef void(__stdcall* ReadCallback)(uint32_t reason, int32_t value, int32_t status);
  int ReadPageStart(QELIMAGEINFO* record, ReadCallback callback);
  // The two scans run whole inside one call. Count-only: every parameter saved, a plain small
  // grey window set, the pages counted (callback reasons 3, 2 per page, 1 at the end), every
  // parameter restored; 0 when the feeder ran empty, else the read's code. One page: one
  // document's first page read into the caller's image.
  int ScanCountOnly(int32_t* count, ReadCallback callback);
  int ScanOneImage(CImage* image);

  // Waits, bounded, until every read request has called back; false when some did not.
  bool WaitForReadRequests(DWORD timeoutMs);
  int ReadBuffer(void* destination, uint32_t* length);
  int GetNextPage();
  // 1, or 0 with the code in `code`. The driver's parameter reads ask them from any thread; they
  // wait for no page.
  int GetFinalPageInformation(int32_t id, void* destination, int32_t* code) override;
  int GetFinalPageValue(int32_t id, int32_t* number, std::string* text) override;

  // Called by the application end when it has handled the end marker: the scan no longer runs;
  // a short, bounded wait (30 steps of 10 ms) for the stage threads to end.
  void OnApplicationEnd();

  CVdxMessageQueue& ScanQueue() { return m_scanQueue; }
  VdxDriver* GetDriver() const { return m_driver; }
  long GetRunningStages() const { return m_running.load(); }
  bool IsScanning() const { return m_scanning.load(); }
  bool IsBatchActive() const { return m_batchActive.load(); }
  bool IsStopRequested() const { return m_stopRequested.load(); }
  bool IsAborted() const { return m_aborted.load(); }
  int32_t GetLastReadStatus() const { return m_lastReadStatus.load(); }
  // True while the batch still holds documents the device fed and the caller has not read: it
  // runs or its pages wait, and no read ended it with an error, no abort and no flush ended it.
  bool HoldsDocuments() const { return m_scanning.load() && !m_aborted.load() && m_lastReadStatus.load() == 0; }
  CAppProc* GetApplicationEnd() const { return m_app.get(); }

  // The stage bodies, one per thread.
  void RunStage(int stage);
  // The stages in the order of the road (scan, page assembly, duplex control, filters,
  // assurance, file save), their names, and the processor time each stage thread of the last
  // scan used, in seconds (recorded as the thread ends, before it counts itself out of the
  // running stages; 0 before). For the benchmarks.
  static const int kStageCount = 6;
  static const char* StageName(int stage);
  double GetStageSeconds(int stage) const;
  // Of that, the time the stage thread spent inside the scanner layer's command entries, while
  // the layer's clock is set (CVSTarn::SetLayerClock).
  double GetStageLayerSeconds(int stage) const;
  long GetStageLayerEntries(int stage) const;
  // The body of a read request's thread.
  void RunReadRequest(VdxReadPageRequest* request);

 private:
  bool MayRead() const;
  CAppProc* EnsureApplicationEnd();
  void DeleteApplicationEnd();
  // Waits, bounded, until every stage thread has ended; false when they did not.
  bool WaitForStages(DWORD step, int steps);

  VdxDriver* m_driver;
  ScanSource* m_source = nullptr;
  void (*m_wait)(DWORD ms) = nullptr;
  CVdxMessageQueue m_scanQueue, m_assemblyQueue, m_duplexQueue, m_filterQueue, m_assuranceQueue, m_saveQueue;
  std::unique_ptr<CAppProc> m_app;
  std::mutex m_appLock;  // the application end made or deleted, against the final-page reads
  std::atomic<long> m_running{0};
  std::atomic<bool> m_scanning{false};
  std::atomic<bool> m_batchActive{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_aborted{false};
  std::atomic<int32_t> m_lastReadStatus{0};
  std::recursive_mutex m_apiLock;  // stands in for the driver's API lock
  std::mutex m_chainLock;          // the chain of pending read requests
  VdxReadPageRequest* m_tail = nullptr;
  std::atomic<long> m_pendingReads{0};
  std::atomic<int64_t> m_stageTicks[kStageCount] = {};  // 100 ns
  std::atomic<double> m_stageLayerSeconds[kStageCount] = {};
  std::atomic<long> m_stageLayerEntries[kStageCount] = {};
};
