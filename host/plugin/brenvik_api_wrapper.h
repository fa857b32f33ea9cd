// The driver library as the plug-in reaches it: loaded by path at run time, bound export by export,
// one logged method per export, the image map of the windows one document delivers, the read
// threads, and the driver's callbacks routed back to the plug-in object.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "plugin_interface.h"
#include "qel_image_info.h"
#include "vdx_host_binding.h"

class BrenvikApiWrapper : public VdxHostBinding {
 public:
  using ReadCallback = VdxReadCallback;  // (reason, page, status)

  static const int kWindows = 6;
  struct ImageMapEntry {
    bool enabled = false;
    bool complete = false;
    int32_t imageKind = 0;  // 0 bitonal, 1 grayscale, 2 colour, 4 UV bitonal, 5 UV grayscale
    int32_t side = 0;       // 0 front, 1 rear
    int32_t window = 0;     // the driver's window selector
    QELIMAGEINFO2 info = {};
    int32_t format = 0;     // 1 TIFF, 2 JPEG, 8 BMP
  };

  BrenvikApiWrapper();
  ~BrenvikApiWrapper();
  BrenvikApiWrapper(const BrenvikApiWrapper&) = delete;
  BrenvikApiWrapper& operator=(const BrenvikApiWrapper&) = delete;

  // The wrapper the driver's callbacks find (they carry no context).
  static BrenvikApiWrapper* Current();

  void SetDataTransfer(DataTransfer* transfer) { m_DataTransfer.store(transfer); }
  bool LoadBrenvikDll(const std::string& path);
  // Whether a driver library was loaded (its exports bound).
  bool IsLoaded() const { return m_Library != nullptr; }

  // One method per export. The older plug-in's wrapper has the same list with its own log: its
  // lines go to the host's result, error and message logs, where these trace each call in the
  // plug-in's log and log the result by name; it has no VdxCreateImage, and its VdxSetLastError
  // answers 0 (-1 when the export is missing) where this one answers nothing.
  int VdxGetDriverName(char* name, char* version);
  int VdxGetScannerName(char* names);
  QELIMAGEINFO2* VdxCreateImageEx(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel);
  int VdxCreateImage(void* record);
  int VdxReleaseImage(void* record);
  int VdxSaveImage(void* record, const char* path, uint32_t reserved, int32_t fileType);
  int VdxSaveImageEx(void* record, void* options, const char* path);
  int VdxLoadImage(void* record, const char* path, uint32_t reserved, int32_t fileType);
  int VdxLoadImageEx(void* record, void* options, const char* path);
  int VdxCompImage(void* record, void* options);
  int VdxDecompImage(void* record);
  int VdxGetPageNumber(const char* path, int32_t* count, int32_t fileType);
  int VdxGetLastError();
  void VdxSetLastError(int code);
  int VdxProbe();
  int VdxTerminate();
  int VdxCountOnly();
  int VdxCountOnlyStart(ReadCallback callback);
  int VdxParGet(int id, void* buffer);
  int VdxParSet(int id, intptr_t value);
  int VdxParGetType(int id, int* type);
  int VdxParGetChoiceFlags(int id, int* flags);
  int VdxParGetChoiceCount(int id, int* count);
  int VdxParGetChoice(int id, int index, void* buffer);
  int VdxParGetChoiceLen(int id, int index, int* length);
  int VdxParSaveFile(const char* path);
  int VdxParRestoreFile(const char* path);
  int VdxFormatString(int code, char* buffer, int* length);
  int VdxScanOnePage(const char* name);
  int VdxScan(const char* name);
  int VdxStartScan(const char* name, int32_t a, int32_t b);
  int VdxReadPage(void* record);
  int VdxReadPageStart(void* record, ReadCallback callback, int window);
  int VdxReadBuffer(void* buffer, uint32_t* length);
  int VdxFlashScannedImage();
  int VdxGetStatus();
  int VdxDrvSetDialog(intptr_t value);
  int VdxDrvDialog(void* owner, int32_t a, int32_t b);
  int VdxStopScan();
  int VdxAbortScan();
  int VdxUploadFirmware(void* record);

  // The image map.
  void ClearImageMap();
  void EnableImageMap(int index, int32_t window, int32_t side, int32_t imageKind);
  void SetMappedImageFormat(int index, int32_t format);
  void ResetImageMapData();
  void MarkNextMappedImageComplete();
  bool ImageMapIsComplete();
  int GetCurrentMappedImage();
  void ReleaseAllImages();
  bool IsMappedImageEnabled(int index) const;
  int32_t GetMappedImageKind(int index) const;
  int32_t GetMappedImageSide(int index) const;
  int32_t GetMappedImageWindow(int index) const;
  int32_t GetMappedImageFormat(int index) const;
  void* GetMappedImageData(int index) const;
  uint32_t GetMappedImageSize(int index) const;
  const ImageMapEntry& GetImageMapEntry(int index) const { return m_ImageMap[index]; }
  ImageMapEntry& ImageMapEntryForTest(int index) { return m_ImageMap[index]; }
  int WrapperVdxReadPageStart();

  void SetFrontWindowCount(int count) { m_FrontWindows = count; }
  void SetRearWindowCount(int count) { m_RearWindows = count; }
  void SetNoPaperReportCount(int count) { m_NoPaperReports = count; }
  void SetExceptionReportCount(int count) { m_ExceptionReports = count; }
  int GetStartedReadThreads() const { return m_StartedReadThreads.load(); }
  // The read threads' reports wait here until WrapperVdxReadPageStart has counted the threads it
  // started: a first thread may report while later ones are still being started.
  void WaitForReadStarts() const;

  // What the driver's callbacks hand over (driver threads, one at a time under its callback lock).
  void VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected);
  void VdxExceptionCallBack(int32_t status);
  void CbrDocRead();
  void CbrMicr();
  void CbrImpWarning(uint32_t reason, int32_t value1, int32_t value2);
  void vVdxpCallbackFunc(uint32_t reason, int32_t value1, int32_t value2);
  DataTransfer* GetDataTransfer() const { return m_DataTransfer.load(); }

 private:
  template <class Fn>
  Fn Bound(Entry e) const {
    return reinterpret_cast<Fn>(m_Entries[e]);
  }

  std::atomic<DataTransfer*> m_DataTransfer{nullptr};
  void* m_Entries[kEntryCount] = {};
  HMODULE m_Library = nullptr;
  int m_ReadThreadTarget = 0;
  int m_FrontWindows = 0, m_RearWindows = 0;
  int m_NoPaperReports = 0, m_ExceptionReports = 0;
  void* m_ImageData[kWindows] = {};
  uint32_t m_ImageSize[kWindows] = {};
  ImageMapEntry m_ImageMap[kWindows];
  std::atomic<int> m_StartedReadThreads{0};
  HANDLE m_ReadStartsCounted = nullptr;  // manual reset; not signalled while threads are being started
};

// Names for the log.
std::string GetStatusName(int status);
std::string GetCallbackReasonName(uint32_t reason);
std::string GetParameterName(int id);

// The entries given to the driver.
void __stdcall ScannerNewItemCallback(uint32_t reason, int32_t page, int32_t status);
void __stdcall DecisionCallbackEntry(uint32_t reason, int32_t value1, int32_t value2);
void __stdcall DriverLoggingCallback(const char* source, int level, const char* text);
void __stdcall LoadProgressCallback(void* owner, int reason, int progress, int reserved);
// Sets parameter 269 of the current wrapper to DecisionCallbackEntry (nothing without a wrapper).
void RegisterDecisionCallback();
