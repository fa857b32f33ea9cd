// The older plug-in's way to the scanner: the driver library loaded by path at run time and bound
// export by export, one logged method per export (its lines to the host's logs), the map of the up
// to six image windows of one document, the page-read starts, and the driver's callbacks counted
// and forwarded to the plug-in object.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "plugin_base.h"
#include "qel_image_info.h"
#include "vdx_host_binding.h"

class BrenvikApiWrapper : public VdxHostBinding {
 public:
  using ReadCallback = VdxReadCallback;  // (reason, page, status)

  static const int kWindows = 6;
  struct WindowRecord {
    bool enabled = false;
    bool complete = false;
    int32_t imageKind = 0;  // 0 bitonal, 1 grayscale, 2 colour
    int32_t side = 0;       // 0 front, else rear
    int32_t window = 0;     // the driver's window selector
    QELIMAGEINFO2 info = {};
    int32_t value = -1;
    int32_t imageMode = 0;  // 1 TIFF, 2 JPEG, 8 BMP
  };

  BrenvikApiWrapper();
  ~BrenvikApiWrapper();
  BrenvikApiWrapper(const BrenvikApiWrapper&) = delete;
  BrenvikApiWrapper& operator=(const BrenvikApiWrapper&) = delete;

  static BrenvikApiWrapper* Current();

  void SetHost(VarrowHostInterface* host) { m_host.store(host); }
  void SetDataTransfer(DataTransfer* sink) { m_sink.store(sink); }
  DataTransfer* GetDataTransfer() const { return m_sink.load(); }
  bool LoadBrenvikDll(const AString& path);
  bool IsLoaded() const { return m_library != nullptr; }
  // Forgets the library without a driver call (unloading under the loader lock).
  void Abandon();

  // One method per export. The current plug-in's wrapper has the same list with its own log: a
  // trace of each call in its log and the result by name, where these write their lines to the
  // host's result, error and message logs; it has VdxCreateImage besides, and its VdxSetLastError
  // answers nothing where this one answers 0 (-1 when the export is missing).
  int VdxGetDriverName(char* name, char* version);
  int VdxGetScannerName(char* names);
  QELIMAGEINFO2* VdxCreateImageEx(int32_t width, int32_t height, int32_t bps, int32_t spp);
  int VdxReleaseImage(void* record);
  int VdxSaveImage(void* record, const char* path, uint32_t reserved, int32_t fileType);
  int VdxSaveImageEx(void* record, void* options, const char* path);
  int VdxLoadImage(void* record, const char* path, uint32_t reserved, int32_t fileType);
  int VdxLoadImageEx(void* record, void* options, const char* path);
  int VdxCompImage(void* record, void* options);
  int VdxDecompImage(void* record);
  int VdxGetPageNumber(const char* path, int32_t* count, int32_t fileType);
  int VdxGetLastError();
  int VdxSetLastError(int code);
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
  int VdxReadPageStart(void* record, ReadCallback callback, int index);
  int VdxReadBuffer(void* buffer, uint32_t* length);
  int VdxFlashScannedImage();
  int VdxGetStatus();
  int VdxDrvSetDialog(intptr_t value);
  int VdxDrvDialog(void* owner, int32_t a, int32_t b);
  int VdxStopScan();
  int VdxAbortScan();
  int VdxUploadFirmware(void* record);

  // Sets parameter 269 to the decision callback.
  int RegisterDecisionCallback();

  // The image map.
  void ClearImageMap();
  void EnableImageMap(int index, int32_t window, int32_t side, int32_t imageKind, int32_t value);
  void ResetImageMapData();
  bool ImageMapIsComplete();
  void MarkNextMappedImageComplete();
  int GetCurrentMappedImage();
  bool IsMappedImageEnabled(int index) const { return Valid(index) && m_map[index].enabled; }
  int32_t GetMappedImageSide(int index) const { return Valid(index) ? m_map[index].side : 0; }
  int32_t GetMappedImageWindow(int index) const { return Valid(index) ? m_map[index].window : 0; }
  int32_t GetMappedImageKind(int index) const { return Valid(index) ? m_map[index].imageKind : 0; }
  int32_t GetMappedImageMode(int index) const { return Valid(index) ? m_map[index].imageMode : 0; }
  void SetMappedImageMode(int index, int32_t mode) {
    if (Valid(index)) m_map[index].imageMode = mode;
  }
  void* GetMappedImageData(int index) const { return Valid(index) ? m_imageData[index] : nullptr; }
  uint32_t GetMappedImageSize(int index) const { return Valid(index) ? m_imageSize[index] : 0; }
  const WindowRecord& Window(int index) const { return m_map[index]; }
  int WrapperVdxReadPageStart();
  void ReleaseAllImages();

  void SetFrontWindowCount(int count) { m_frontWindows = count; }
  void SetRearWindowCount(int count) { m_rearWindows = count; }
  void SetNoPaperReportCount(int count) { m_noPaperReports = count; }
  void SetExceptionReportCount(int count) { m_exceptionReports = count; }
  int ExpectedReportCount() const { return m_expectedReports; }

  // What the driver's callbacks hand over (driver threads).
  void NewItem(uint32_t reason, int32_t page, int32_t status);
  void VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected);
  void VdxExceptionCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected);
  void CbrDocRead();
  void Decision(uint32_t reason, int32_t value, int32_t bits);

  // The host's three log operations, each given one finished line.
  void ResultLog(const AString& line) const;
  void ErrorLog(const AString& line) const;
  void MessageLog(const AString& line) const;

 private:
  static bool Valid(int index) { return index >= 0 && index < kWindows; }
  template <class Fn>
  Fn Bound(Entry e) const {
    return reinterpret_cast<Fn>(m_entries[e]);
  }

  std::atomic<VarrowHostInterface*> m_host{nullptr};
  std::atomic<DataTransfer*> m_sink{nullptr};
  void* m_entries[kEntryCount] = {};
  HMODULE m_library = nullptr;
  int m_readsToStart = 0;
  int m_frontWindows = 0;
  int m_rearWindows = 0;
  int m_noPaperReports = 0;
  int m_exceptionReports = 0;
  void* m_imageData[kWindows] = {};
  uint32_t m_imageSize[kWindows] = {};
  WindowRecord m_map[kWindows];
  int m_expectedReports = 0;
};

// Names for the log lines, returned by value (driver threads ask for them too).
AString GetStatusName(int status);
AString GetParameterName(int id);
AString GetScanReasonName(uint32_t reason);

// The entries given to the driver.
void __stdcall ScannerNewItemCallback(uint32_t reason, int32_t page, int32_t status);
void __stdcall ScannerDecisionCallback(uint32_t reason, int32_t value, int32_t bits);
void __stdcall ScannerLoadCallback(void* a, int32_t b, int32_t c, int32_t d);
void __stdcall ScannerLoggingCallback(const char* source, int32_t level, const char* text);
