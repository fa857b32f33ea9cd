// The last stage of a layer's image pipeline, shared by both layers. It has no thread: every
// READ, RESCAN, DISCARD and OBJECT POSITION the layer emulates pumps the process's input queue on
// the caller's thread until the data the command needs has come or the batch has ended. It
// collects the current side's image into the store READ copies from, keeps the size and margin
// records, and in resampling mode resamples the device's images to the driver's window. The
// layers differ in data only (QelDriverProcessForm): how many sides a document has and how the
// older edition treats the back and the size records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "qel_mocr_library.h"
#include "qel_msg.h"
#include "qel_process.h"
#include "qel_reg_util.h"
#include "qel_setting.h"
#include "qel_store_image.h"

namespace vsl {

// Dispatch once; a pop that fails (the queue cancelled or, with a finite wait, empty) ends the
// batch for the process instead of leaving a caller's wait loop spinning. The type handled.
int PumpOnce(CQelProcess& process);

// The layer's error notification: called with a result code before a read returns it.
typedef void (*QelNotifyFn)(void* user, int code);

// What the driver process needs of a layer's resampling filter.
class IQelResampler {
 public:
  virtual ~IQelResampler() = default;
  // A whole stored image into `output` (the stored image stays as it was); 0 or a result code.
  virtual int ResampleWhole(CQelImageRaster& output, CQelImageRaster& stored) = 0;
  // One piece in place, with its image status (first, middle, last) and side.
  virtual int ResamplePiece(CQelImageRaster& piece, int status, int side) = 0;
  // The top offset of a side in measurement units (a filter without one ignores it).
  virtual void SetTopOffset(int, int32_t) {}
};

// Any filter class with the two Resample operations, owned.
template <class F>
class CQelResamplerOf : public IQelResampler {
 public:
  explicit CQelResamplerOf(F* filter) : m_filter(filter) {}
  int ResampleWhole(CQelImageRaster& output, CQelImageRaster& stored) override { return m_filter->Resample(output, stored); }
  int ResamplePiece(CQelImageRaster& piece, int status, int side) override { return m_filter->Resample(piece, status, side); }
  void SetTopOffset(int side, int32_t units) override { SetOffset(m_filter.get(), side, units); }
  F* Filter() const { return m_filter.get(); }

 private:
  template <class G>
  static auto SetOffset(G* f, int side, int32_t units) -> decltype(f->SetTopOffset(side, units), void()) {
    f->SetTopOffset(side, units);
  }
  static void SetOffset(...) {}
  std::unique_ptr<F> m_filter;
};

struct QelDriverProcessForm {
  // Sides of a document: 3 (front, back, UV) or 2 (front, back).
  unsigned sides;
  // The back is resampled whole again with every piece that arrives (the older edition);
  // otherwise every side is resampled piece by piece as the front is.
  bool backResampledWhole;
  // The size and margin records are dropped at the end of each image (the older edition) or at
  // its start.
  bool resultsEndWithImage;
  // Each piece's resampling takes the front top offset from the held margin record.
  bool topOffsetFromMargin;
};
extern const QelDriverProcessForm kDriverProcessSkerin;
extern const QelDriverProcessForm kDriverProcessOlder;

class CQelDriverProcess : public CQelProcess {
 public:
  static const unsigned kMaxSides = 3;

  // `sense` is the layer's driver sense buffer; the resampling filter is owned (null: none).
  CQelDriverProcess(CQelQueue* inQueue, CQelSetting& setting, CQelRequestSenseData& sense, IQelResampler* resampler,
                    const QelDriverProcessForm& form, const char* moduleTitle);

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
  // After a document that ended in its own error (reported by the command that met it): the
  // error is taken away so the batch goes on with the next document. False when none is held.
  bool ClearDocumentError();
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
  // The side of the scanner state's current side (the one RESCAN chose) in this form.
  unsigned CurrentSide() const;
  IQelResampler* Resampler() const { return m_ResamplingFilter.get(); }

  const QelDriverProcessForm& form;
  CQelSetting& setting;
  CQelRequestSenseData& senseData;
  CQelStoreImage m_StoreImage;
  CQelImageRaster m_RawImageRaster[kMaxSides];
  std::unique_ptr<IQelResampler> m_ResamplingFilter;
  CQelAutoPtr<CQelReadData> m_AutoSizeResult;
  CQelAutoPtr<CQelReadData> m_MarginResult;
  CQelStoreImage m_ResamplingImageRaster[kMaxSides];
  // The layer's registry key name (the filter switches).
  std::string m_moduleTitle;

 protected:
  int Pump() { return PumpOnce(*this); }
  int Notify(int code);
  bool SetSense(uint32_t key, uint8_t asc, uint8_t ascq);
  bool SetShortTransfer(uint32_t missing);
  int ReadResult(CQelAutoPtr<CQelReadData>& record, bool autoSize, void* buffer, uint32_t length);
  int ResampleArriving(unsigned s);
  int ResampleBackWhole();
  // The side a scan-side tag value names, or -1 for a value this form does not know.
  int SideOfTag(int32_t value) const;
  DWORD FilterSwitch(const char* name);
  void SetFilterSwitch(const char* name, DWORD value);
  // The margin record's top, 0 while none is held.
  int32_t MarginTop();

 private:
  CQelMsgNullQueue m_null;
  CRegistryKey m_filterKey;
  QelNotifyFn m_notify = nullptr;
  void* m_notifyUser = nullptr;
  bool m_documentError = false;
  int m_errorCode = 0;  // the driver's own code of the last error, 0 when it came with sense
};

// The driver process of a model that also delivers per-document results beside its images: the
// MICR waveform, the document thickness, the imprinted string and the slant and outline records.
// Each is held from its message until the next image-done message; the driver reads them in
// that window. The models differ in how the waveform arrives and how slant and outline are
// placed on the resampled image.
class CQelResultDriverProcess : public CQelDriverProcess {
 public:
  using CQelDriverProcess::CQelDriverProcess;

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override;
  void OnPointer(CQelMsg* m) override;

  // READ 0x86 qualifiers 0 to 3: the code line read by the MICR/OCR engine from the waveform and
  // the front image into the driver's MICR record.
  virtual int ReadMicrData(void* buffer, uint32_t size);
  // kind 0x80 the whole waveform, 0x81..0x83 one of its three planes.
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
  // The engine binding, made on the first code-line read and kept.
  CQelAutoPtr<CQelMocrLibrary> m_lpMocrLib;
  // Outside resampling mode the driver drains the front image before it reads the code line:
  // a copy of the front is kept for the engine while the code line is asked for.
  CQelImageRaster m_FrontForMicr;

 protected:
  // The engine binding of the model's layer.
  virtual const QelMocrEdition& MocrEdition() const { return kMocrOsprin; }
  // The engine settings from the MICR page; false when the page is missing.
  virtual bool ConfigureMocr(CQelMocrLibrary& lib);
  // The waveform payload into the held raster (the older edition takes it as it comes).
  virtual void KeepMicrWaveform(rst::CQelRaster& payload, rst::CQelRaster& held);
  // Whether the slant record's Y values are taken relative to its top-left Y first.
  virtual bool SlantRelativeToTop() { return false; }
  // The Y offset of the outline points on the resampled image of side s (resolution d).
  virtual int64_t OutlineYOffset(unsigned s, int64_t d, int64_t unit);
  virtual const char* Name() const { return "CQelResultDriverProcess"; }

  bool WaitForMicrDataReceive();
  bool WaitForRaster(CQelAutoPtr<rst::CQelRaster>& holder);
  bool WaitForSlantSizeReceive();
  bool WaitForOutlineResultReceive();
  int CopyRaster(rst::CQelRaster* raster, void* buffer, uint32_t size);
  void ReleaseResults();
};

}  // namespace vsl
