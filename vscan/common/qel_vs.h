// The two lowest classes of the layer object: the driver's information and the sense buffers
// (CQelVSBase), and the command dispatch with its pass-through handlers (CQelVS). Every handler
// of CQelVS hands the command to the device through the driver's transport callbacks; the
// panel layer and the model override the handlers they answer themselves.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "qel_cdb_data.h"
#include "qel_msg.h"
#include "qel_raster.h"
#include "qel_results.h"
#include "registry_key.h"
#include "vs_layer.h"

namespace vsl {

// The layer library's module (set at load; null in a program that links the classes itself)
// and its title, which names the registry key and the trace log.
void SetLayerModule(HMODULE module);
HMODULE LayerModule();
std::string LayerModuleTitle();

enum QelDirection : int { kDirRead = 0, kDirWrite = 1, kDirNone = 2 };


class CQelVSBase {
 public:
  enum { kDriverSense = 0, kScannerSense = 1 };

  CQelVSBase();
  virtual ~CQelVSBase();
  CQelVSBase(const CQelVSBase&) = delete;
  CQelVSBase& operator=(const CQelVSBase&) = delete;

  // Stores the record; false for a null record or a zero callback, context or transfer field
  // (nothing is stored then).
  virtual bool SetDriverInformationEx(const VSDRIVERINFOEX* record);
  bool StoreDriverInformation(const VSDRIVERINFO* record);

  // The device's sense as the driver delivers it (on the callback's thread); false for an
  // empty block or one that cannot be stored.
  bool SetScannerSense(const uint8_t* sense, size_t length);
  // The scanner sense as the calling thread last received it from the driver (the scan-image
  // thread and the command thread each see their own device's answers).
  CQelRequestSenseData ScannerSense() const;
  // Replaces the calling thread's scanner sense (the chunked read rewrites it).
  void PutScannerSense(CQelRequestSenseData& sense);
  // Before each device command: a failure without sense must not look like the last one.
  void ForgetScannerSense();
  CQelRequestSenseData& DriverSense() { return m_driverSense; }

  void SetNotify(VSNOTIFYCALLBACK fn, LONG_PTR user);
  // Calls the notify callback (when one is registered); returns the code.
  LONG NotifyError(LONG code);

  void SetSimulation(LONG flag) { m_simulation = flag; }
  LONG IsSimulation() const { return m_simulation; }
  // While the stop flag is set, every pass-through to the device answers -1 at once.
  void SetStopFlag(LONG flag) { m_deviceStop = flag; }
  LONG StopFlag() const { return m_deviceStop; }
  uint32_t MaxTransfer() const { return m_info.maxTransferSize; }

 protected:
  VSDRIVERINFO m_info{};
  VSDRIVERINFOEX m_infoEx{};
  CRITICAL_SECTION m_commandLock;
  CQelRequestSenseData m_driverSense;
  std::atomic<VSNOTIFYCALLBACK> m_notify{nullptr};
  std::atomic<LONG_PTR> m_notifyUser{0};
  LONG m_simulation = 0;
  std::atomic<LONG> m_deviceStop{0};
};

class CQelVS : public CQelVSBase {
 public:
  static const unsigned kQueueSize = 40;

  explicit CQelVS(const QelEdition& edition = kEditionSkerin);
  ~CQelVS() override;
  const QelEdition& Edition() const { return *m_edition; }

  // Opens the "\General" key and readies the three queues; repeated calls do nothing more.
  virtual bool Initialize();
  virtual bool InitializeDevice();
  virtual bool Terminate() { return true; }
  virtual bool ReadDeviceState() { return true; }

  virtual int ExecWrite(const uint8_t* cdb, const void* data, uint32_t length);
  virtual int ExecRead(const uint8_t* cdb, void* buffer, uint32_t length);
  virtual int ExecNone(const uint8_t* cdb, uint32_t cdbLength);
  // Serialises and dispatches one command; direction 0 read, 1 write, 2 no data.
  virtual int OnCommand(const uint8_t* cdb, uint32_t cdbLength, void* data, uint32_t length, int direction);

  // The three pass-through primitives: -1 at once while the stop flag is set. A read first marks
  // its buffer (0x6A in the first and last byte and every 512 bytes from byte 256 on), so that
  // what the device did not write shows.
  int PassNone(const uint8_t* cdb, uint32_t cdbLength);
  int PassRead(const uint8_t* cdb, void* buffer, uint32_t length);
  int PassWrite(const uint8_t* cdb, const void* data, uint32_t length);
  // Fills the raster's storage with image data from the device in pieces of at most the
  // maximum transfer; 0 when it is full. At an incorrect-length end the scanner sense's
  // information field becomes the number of the raster's bytes that did not arrive.
  virtual int ReadImageData(rst::CQelRaster& raster);

  // Handlers (the pass-through behaviour).
  virtual int UnknownCommand(const uint8_t* cdb, void* data, uint32_t length, int direction);
  virtual int ModeSelect(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int DefineScanMode32(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int DefineScanMode36(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int DefineScanMode30(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int DefineScanMode3A(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int DefineScanMode31(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int DefineScanMode37(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassPage(cdb, page); }
  virtual int GetScanMode32(const uint8_t* cdb, void* buffer, uint32_t length) { return PassRead(cdb, buffer, length); }
  virtual int GetScanMode36(const uint8_t* cdb, void* buffer, uint32_t length) { return PassRead(cdb, buffer, length); }
  virtual int GetScanMode30(const uint8_t* cdb, void* buffer, uint32_t length) { return PassRead(cdb, buffer, length); }
  virtual int GetScanMode3A(const uint8_t* cdb, void* buffer, uint32_t length) { return PassRead(cdb, buffer, length); }
  virtual int Scan(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int Rescan(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int Discard(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int SetWindow(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int Send(const uint8_t* cdb, void* data, uint32_t length);
  virtual int SendGamma(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int SetAdjustData(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int GetParameter(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int SetParameter(const uint8_t* cdb, void* data, uint32_t length) { return PassWrite(cdb, data, length); }
  virtual int Inquiry(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read(const uint8_t* cdb, void* data, uint32_t length);
  virtual int ReadImage(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read8C(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReadAutoSizeResult(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReadSlantSizeResult(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReadMarginResult(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReadMicrData(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read84(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read8E(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read99(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read8B(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReadOutlineResult(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int Read96(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int RequestSense(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int GetWindow(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int GetAdjustData(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ReceiveDiagnostic(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int ModeSense(const uint8_t* cdb, void* data, uint32_t length) { return PassRead(cdb, data, length); }
  virtual int TestUnitReady(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int ObjectPosition(const uint8_t* cdb, uint32_t n);
  virtual int UnloadObject(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int LoadObject(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int PositionObject(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int ReserveUnit(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int SendDiagnostic(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int ReleaseUnit(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int StopBatch(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }
  virtual int SleepControl(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }

  // Thread bodies of the scan pipeline (empty here).
  virtual void ScanImageThread() {}
  virtual void ExtractImageThread() {}
  virtual void EditImageThread() {}

  CQelMsgQueue m_qScanImage, m_qExtractedImage, m_qEditedImage;

 protected:
  int PassPage(const uint8_t* cdb, CQelDefineScanModeData& page) { return PassWrite(cdb, page.GetPtr(), static_cast<uint32_t>(page.GetSize())); }
  int DefineScanModeDispatch(const uint8_t* cdb, void* data, uint32_t length);
  int GetScanModeDispatch(const uint8_t* cdb, void* data, uint32_t length);
  int Dispatch(const uint8_t* cdb, uint32_t cdbLength, void* data, uint32_t length, int direction);
  void TraceFailure(int result);

  const QelEdition* m_edition;
  CRegistryKey m_general;
  bool m_initialized = false;
};

}  // namespace vsl
