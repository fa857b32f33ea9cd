// The scan thread and the batch command sequence: drives the device through the driver's command
// calls and turns the batch into messages in the scan queue: a start marker; per page (one window
// of a document, front windows first, then back windows) a page start, values, a window start,
// raw data blocks, a window end, values and a page end; finally the end marker; error messages
// where the device fails.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "scan_pipeline.h"

class CVdxError;

class VdxScanThread : public VdxScanPipeline::ScanSource {
 public:
  // The waits of the key and automatic start (tests step a clock instead of sleeping).
  struct Waits {
    void (*sleep)(DWORD ms) = nullptr;
    DWORD (*tick)() = nullptr;
  };

  explicit VdxScanThread(VdxDriver* driver);
  void SetWaits(const Waits& waits) { m_waits = waits; }

  void ScanProc(VdxScanPipeline& pipeline) override;
  int StopBatch() override;
  int AbortBatch() override;

  // The steps of the batch.
  virtual int ScanProcessStart();
  virtual int ScanBatchStart();
  virtual int ScanPageStart();
  virtual void ScanForwardParam();
  virtual int ScanWindow();
  virtual int ScanPageFinish();
  virtual int ScanBatchFinish();
  virtual int ScanNextBatch();
  virtual int ScanProcessFinish();
  virtual int ScanStopCheck(int issue);
  // One READ of image data; 1 while the window goes on.
  virtual int ReadImage(int n);
  // Returns when documents may be scanned, else throws 6.
  virtual void ScanDocumentsLoaded();
  // The batch's command blocks (windows) and the feeder mode value.
  virtual void ScanBatchStartCmd();

  int GetPagesFinished() const { return m_pagesFinished; }

 protected:
  // The page end and the page values of the generic page finish, and its counters.
  void FinishPageValues();
  void Put(CVdxMessage* message);
  void PutLong(int32_t id, int32_t value);
  void PutError(CVdxError* error);
  long Member(const char* name);
  // The panel keys and documents as a status word: 0x100 documents, bit 0 start, bit 1 stop.
  uint32_t StatusWord(bool loadTest);
  void Sleep(DWORD ms);
  DWORD Tick();
  int32_t WindowNumber() const;

  VdxDriver* m_driver;
  VdxScanPipeline* m_pipeline = nullptr;
  Waits m_waits;
  // Batch state.
  int32_t m_unlimited = 1;
  int32_t m_pageBudget = 0;
  int32_t m_batchCount = 0;
  int32_t m_pagesFinished = 0;
  int32_t m_pagesSinceScan = 0;
  int32_t m_windowIndex = 0;
  int32_t m_front = 1;
  uint32_t m_maxTransfer = 0;
  uint32_t m_firstRead = 65504;
  std::atomic<bool> m_noPaperReading{false};
  std::atomic<bool> m_noPaperAtScan{false};
  std::atomic<bool> m_readAhead{false};
  std::atomic<bool> m_dataReceived{false};
  std::atomic<bool> m_stopKey{false};
  int32_t m_windowsFront = 1, m_windowsBack = 0;
  int32_t m_width = 0, m_length = 0, m_sync = 0, m_bps = 8, m_spp = 1, m_xres = 200, m_yres = 200;
  bool m_firstBatch = true;
  // Whether the batch's command blocks set the device up to read ahead.
  bool m_readAheadConfigured = false;
};
