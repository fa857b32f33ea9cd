// The panel layer: keeps the driver's windows and scan-mode pages in the scanner state, sends
// the device changed copies of them (full width, 8 bits per sample) and answers the commands
// that it emulates from its own state.
#pragma once
#include <atomic>
#include <cstdint>

#include <memory>

#include "qel_pipeline.h"
#include "qel_setting.h"
#include "qel_vs.h"

namespace vsl {

class CQelVSPan : public CQelVS {
 public:
  explicit CQelVSPan(const QelEdition& edition = kEditionSkerin);
  ~CQelVSPan() override;

  bool ReadDeviceState() override;
  // Ends a running scan (its threads are stopped and joined); true.
  bool Terminate() override;
  virtual bool ReadInquiryEx();
  // Allocation length of the vendor inquiry page read at registration.
  virtual uint8_t InquiryExLength() const { return 30; }
  // Allocation length of the vendor inquiry page read again at SCAN when it is missing (0, the
  // command template's, unless the model asks for its page length).
  virtual uint8_t FeatureInquiryLength() const { return 0; }
  virtual bool ReadScanModePages();

  int ModeSelect(const uint8_t* cdb, void* data, uint32_t length) override;
  int Inquiry(const uint8_t* cdb, void* data, uint32_t length) override;
  int SetWindow(const uint8_t* cdb, void* data, uint32_t length) override;
  int DefineScanMode32(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode36(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode30(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int SendGamma(const uint8_t* cdb, void* data, uint32_t length) override;
  int Read8C(const uint8_t* cdb, void* data, uint32_t length) override;
  int Rescan(const uint8_t* cdb, void* data, uint32_t length) override;
  int Discard(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadImage(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadAutoSizeResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadMarginResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int UnloadObject(const uint8_t* cdb, uint32_t n) override;
  int LoadObject(const uint8_t* cdb, uint32_t n) override;
  int Scan(const uint8_t* cdb, void* data, uint32_t length) override;

  // The scan pipeline.
  void ScanImageThread() override;
  void ExtractImageThread() override;
  void EditImageThread() override;
  virtual int SendScan(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual bool BatchStart();
  virtual bool ScanPages();
  virtual bool BatchEnd() { return true; }
  virtual CQelImageRaster* CreateImageRasterObject();
  virtual void ReadImageProcess();
  virtual bool NextInformation(bool fromDevice);
  virtual int ReadPageResults(bool fromDevice);
  virtual int PushAutoSizeResult(bool fromDevice);
  virtual int PushMarginResult(bool fromDevice);
  virtual int PushKeptResults() { return ReadPageResults(false); }
  virtual int CreateDriverProcess();
  // After each page of the loop: nothing here; a model that reads its documents window by
  // window marks the end of a document.
  virtual bool PageDone() { return true; }
  bool IsScanRunning() const;

  virtual bool ChangeSetWindow(CQelWindowData& window);
  virtual bool ChangeScanMode32(CQelDefineScanModeData&) { return true; }
  virtual bool ChangeScanMode36(CQelDefineScanModeData&) { return true; }
  virtual bool ChangeScanMode30(CQelDefineScanModeData& page);
  virtual int PrepareScan();
  virtual unsigned GetPageSemaphoreCount();
  virtual bool IsBatchEnd();

  CQelSetting& Setting() { return m_setting; }
  CQelDriverProcess* DriverProcess() { return m_driverProcess.get(); }

 protected:
  // The layer's own check condition: the driver sense becomes key/asc/ascq; -4999.
  int OwnSense(uint8_t key, uint8_t asc, uint8_t ascq);
  int KeepAndChangePage(const uint8_t* cdb, CQelDefineScanModeData& page, std::vector<CQelDefineScanModeData>& copies,
                        bool (CQelVSPan::*change)(CQelDefineScanModeData&));

  // A failure that ends the page loop: the thread body reports it as an internal error.
  struct PipelineError {};
  bool Push(CQelMsg* m);
  void PushOrThrow(CQelMsg* m, const char* trace);
  bool ImageData(CQelImageRaster*& raster);
  // Pushes IMAGE_START (a model adds what travels with it).
  virtual bool ImageDataStart();
  // Appends a piece to the raw dump file of the page when "RawScanImage" asked for one.
  void DumpRaw(CQelImageRaster& raster);
  bool ImageDataEnd(CQelImageRaster*& raster);
  // Keeps the first bytes of the picture data of the window being read (a compressed picture
  // starts with its format's marker), from a piece of `bytes` bytes about to be passed on.
  void KeepPictureStart(CQelImageRaster& raster, size_t bytes);
  uint8_t m_pictureStart[2] = {0, 0};
  size_t m_pictureBytes = 0;  // of m_pictureStart, kept for the window being read
  // `result`: what the failed command returned; the driver's own code (above 0) of a command that
  // failed without sense goes with the error.
  bool ScannerError(int result = QEL_CHECK_CONDITION);
  void SendMemoryError();
  bool StartThreads();
  // Whether the device's pieces pass an extract stage (a thread of its own) before the edit
  // stage; without one the edit stage reads the scan queue itself.
  virtual bool HasExtractStage() const { return true; }
  // Stops the threads of a previous batch (queues cancelled, threads joined) and empties the
  // queues.
  void StopPipeline();

  CQelSetting m_setting;
  std::unique_ptr<CQelDriverProcess> m_driverProcess;
  HANDLE m_threads[3] = {nullptr, nullptr, nullptr};
  HANDLE m_stopEvent = nullptr;
  bool m_imageStartPending = false;
  std::string m_rawDumpName;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_unload{false};
  uint32_t m_pageCounter = 1;
  CQelReadData m_autoSizeResult;
  CQelReadData m_marginResult;
};

}  // namespace vsl
