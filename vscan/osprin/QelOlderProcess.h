// The KT-40/KT-70 layer's driver processes: the older edition's two-sided driver process that
// answers the driver's image, size and margin reads, and the model's process that adds the MICR
// waveform, imprinted string, thickness, slant and outline results of each document. Neither has
// a thread: every read pumps the process's input queue on the caller's thread.
#pragma once
#include <cstdint>
#include <string>

#include "QelMocrLibrary.h"
#include "QelMsg.h"
#include "QelOlderFilter.h"
#include "QelProcess.h"
#include "QelSetting.h"
#include "QelStoreImage.h"
#include "RegistryKey.h"

namespace vsl {
namespace osp {

// The message numbers of this edition (traces): 0 ABORT ... 4 IMAGE_DONE, 5 NEXT_INFORMATION,
// 6 NEXT_PAGE, 7 BATCH_DONE, 8 ERROR, 9 TAG_LONG ... 12 TAG_POINTER, 13 TAG_RASTER, 14 SEMAPHORE;
// -1 for the types this edition does not have (IMAGES, DOC_DONE).
int OlderMessageNumber(int type);

// Dispatch once; a pop that fails (the queue cancelled or, with a finite wait, empty) ends the
// batch for the process instead of leaving a caller's wait loop spinning. The type handled.
int PumpOnce(CQelProcess& process);

// The layer's error notification: called with a result code before a read returns it.
typedef void (*QelNotifyFn)(void* user, int code);

class CQelDriverProcess : public CQelProcess {
 public:
  // `sense` is the layer's driver sense buffer; the resampling filter is owned.
  CQelDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense,
                    CQelFilter* resamplingFilter = nullptr, const char* moduleTitle = kModuleTitle);

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override;
  void OnBatchDone(CQelMsg* m) override;
  void OnError(CQelMsg* m) override;
  void OnNextInformation(CQelMsg* m) override { delete m; }
  void OnPointer(CQelMsg* m) override;
  void OnTagLong(CQelMsg* m) override;

  // READ data type 0: 0, or -4999 with the sense set (-4996 when the sense cannot be written).
  int ReadImage(void* buffer, uint32_t length);
  int raw_ReadImage(void* buffer, uint32_t length);
  int ReadAutoSize(void* buffer, uint32_t length);
  int ReadMargin(void* buffer, uint32_t length);
  int Discard(const void* data, uint32_t length);
  // RESCAN after the current side was chosen: the side's image resampled to the driver's window.
  int Rescan(const void* data, uint32_t length);
  int ReceiveResamplingImage();
  int WaitForNextDocument();
  bool IsSideImageComplete();
  void Abort();
  // The scan-mode "Resampling" bit as the driver sent it (false while no page 0x30 is held).
  bool IsResampling();
  // The model's answer to whether one device piece carries both sides (false here).
  virtual bool IsComplexedDuplexImageScanner() { return false; }

  void SetNotify(QelNotifyFn fn, void* user) {
    m_notify = fn;
    m_notifyUser = user;
  }

  CQelSetting& setting;
  CQelRequestSenseData& senseData;
  CQelStoreImage m_StoreImage;
  CQelImageRaster m_RawImageRaster[2];
  CQelAutoPtr<CQelFilter> m_ResamplingFilter;
  CQelAutoPtr<CQelReadData> m_AutoSizeResult;
  CQelAutoPtr<CQelReadData> m_MarginResult;
  CQelStoreImage m_ResamplingImageRaster[2];
  // The layer's registry key name (the filter switches).
  std::string m_moduleTitle;

 protected:
  int Pump() { return PumpOnce(*this); }
  int Notify(int code);
  bool SetSense(uint32_t key, uint8_t asc, uint8_t ascq);
  bool SetShortTransfer(uint32_t missing);
  int ReadResult(CQelAutoPtr<CQelReadData>& record, bool autoSize, void* buffer, uint32_t length);
  int ResampleArriving(int s);
  DWORD FilterSwitch(const char* name);
  void SetFilterSwitch(const char* name, DWORD value);

 private:
  CQelMsgNullQueue m_null;
  CRegistryKey m_filterKey;
  QelNotifyFn m_notify = nullptr;
  void* m_notifyUser = nullptr;
};

class CQelOsprinDriverProcess : public CQelDriverProcess {
 public:
  using CQelDriverProcess::CQelDriverProcess;

  void OnImageDone(CQelMsg* m) override;
  void OnPointer(CQelMsg* m) override;

  // The code line read by the MICR/OCR engine from the waveform and the front image into the
  // driver's MICR record (READ 0x86, qualifiers 0 to 3).
  virtual int ReadMicrData(void* buffer, uint32_t size);
  // kind 0x80 the whole waveform, 0x81..0x83 one of its three channel blocks.
  virtual int ReadMicrWaveform(uint32_t kind, void* buffer, uint32_t size);
  virtual int ReadDocumentThickness(void* buffer, uint32_t size);
  virtual int ReadImprintedString(void* buffer, uint32_t size);
  // The slant record converted from the driver's window to the resampled image's.
  virtual int ReadSlantSize(void* buffer, uint32_t size);
  // A 32-bit point count, then the points converted to the resampled image's window.
  virtual int ReadOutlineResult(void* buffer, uint32_t size);

  CQelAutoPtr<rst::CQelRaster> m_MicrResult;
  CQelAutoPtr<rst::CQelRaster> m_ImprintedString;
  CQelAutoPtr<rst::CQelRaster> m_DocumentThickness;
  CQelAutoPtr<CQelReadData> m_SlantSize;
  CQelAutoPtr<CQelReadData> m_OutlineResult;
  CQelMicrLib m_MicrLib;
  CQelAutoPtr<CQelMocrLibrary> m_lpMocrLib;

 protected:
  bool WaitForMicrDataReceive();
  bool WaitForRaster(CQelAutoPtr<rst::CQelRaster>& holder);
  bool WaitForSlantSizeReceive();
  bool WaitForOutlineResultReceive();
  int CopyRaster(rst::CQelRaster* raster, void* buffer, uint32_t size);
  void ReleaseResults();
};

}  // namespace osp
}  // namespace vsl
