// The KT-40/KT-70 layer object: one per process, created on first use by any export and deleted
// by DestroyVirtualScan. It shares the command dispatch, the pass-through and the kept pages
// with the KT-S1 layer and differs in its edition's tables, its vendor inquiry page and its scan:
// the device sends raw sensor lines (both heads interleaved, no shading), which two threads turn
// into the driver's images: the scan thread reads each page, the edit thread filters it
// (sides separated, shading, the driver's window cut out) and the driver process answers the
// driver's READs from the result.
#pragma once
#include <memory>
#include <string>

#include "qel_level_math.h"
#include "qel_older_process.h"
#include "qel_osprin_calibration.h"
#include "qel_osprin_filter.h"
#include "qel_library.h"
#include "qel_vs_pan.h"

namespace vsl {

class CQelVSOsprin : public CQelVSPan {
 public:
  // The layer's temporary files are named "CA....tmp".
  CQelVSOsprin();
  ~CQelVSOsprin() override;

  uint8_t InquiryExLength() const override { return 40; }
  // A vendor page missing at SCAN is read again with the page's length (an empty read could
  // only fail and with it the SCAN).
  uint8_t FeatureInquiryLength() const override { return 40; }
  // A failed read leaves no page behind, so that SCAN reads it again.
  bool ReadInquiryEx() override;

  // ---- The scan ----
  int Scan(const uint8_t* cdb, void* data, uint32_t length) override;
  // The base features, then every window the device scans with goes out again asking for raw
  // sensor lines (window field 13 = 1); colour windows of 120 or 150 dpi across at 200 by 100.
  virtual int ReadDeviceFeatures();
  // The sensor calibration, then the driver process over the result queue with the driver-side
  // filter; the calibration's error, or -4997 when an object cannot be made.
  int CreateDriverProcess() override;
  // The filter of the edit stage (the resampling variant when the driver asked for resampling)
  // with the shading references of each side that has both; null when it cannot be made or a
  // side's references are refused.
  virtual osp::CQelFilter* CreateFilter();
  virtual osp::CQelFilter* CreateDriverFilter();
  bool HasExtractStage() const override { return false; }
  void EditImageThread() override;
  // The base start, then the batch's filter as a pointer message.
  bool BatchStart() override;
  // IMAGE_START, then the side of the page's pieces: 0 front, 2 both, 1 back.
  bool ImageDataStart() override;
  // One transfer of page data: the device window's samples per line (both heads for duplex), line
  // bytes rounded to whole 16-bit words, colour planes one after the other in each line.
  CQelImageRaster* CreateImageRasterObject() override;

  // ---- Commands answered by the driver process ----
  int ReadImage(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadAutoSizeResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadMarginResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int Rescan(const uint8_t* cdb, void* data, uint32_t length) override;
  int Discard(const uint8_t* cdb, void* data, uint32_t length) override;
  int UnloadObject(const uint8_t* cdb, uint32_t n) override;
  int LoadObject(const uint8_t* cdb, uint32_t n) override;

  // Thickness, imprinted string, slant and outline, answered by the driver process from the
  // page results (qel_vs_osprin_results.cpp).
  int Read99(const uint8_t* cdb, void* data, uint32_t length) override;
  int Read8E(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadSlantSizeResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadOutlineResult(const uint8_t* cdb, void* data, uint32_t length) override;
  // READ 0x86: the code line (qualifiers 0 to 3) or the kept waveform (0x80 to 0x83).
  int ReadMicrData(const uint8_t* cdb, void* data, uint32_t length) override;

  // ---- What the device is sent of the driver's windows and pages ----
  // The window as the device scans it: 120 and 150 dpi across at 200; colour along at 100 (other
  // windows 120 and 150 at 200); the upper-left X counted from the sensor's other edge; grey or
  // colour at 8 bits. A window that does not lie within the sensor is refused (false).
  bool ChangeSetWindow(CQelWindowData& window) override;
  // Page 0x32: byte 7 := 1.
  bool CheckScanModePage32(CQelDefineScanModeData& page);
  // Page 0x36: bytes 7 and 9 := 0; a colour filter of 4 on a scanned side clears every colour
  // filter (bytes 11 to 16, bit 7 of bytes 17 and 18); on the flatbed also bit 6 of 17 and 18.
  bool CheckScanModePage36(CQelDefineScanModeData& page);
  bool ChangeScanMode32(CQelDefineScanModeData& page) override { return CheckScanModePage32(page); }
  bool ChangeScanMode36(CQelDefineScanModeData& page) override { return CheckScanModePage36(page); }

  // Page 0x30 is kept as the driver defined it and goes to the device without the resampling
  // option (bit 3 of byte 9); page 0x3A is kept only.
  int DefineScanMode30(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode3A(const uint8_t* cdb, CQelDefineScanModeData& page) override;

  // ---- Page results, pushed to the scan queue after each side ----
  // The front's: size and margin, MICR waveforms, thickness, imprinted string, slant, outline.
  int ReadPageResults(bool fromDevice) override { return FrontResults(fromDevice); }
  // The back's: size and margin as kept from the front, imprinted string, slant, outline.
  int PushKeptResults() override { return BackResults(); }
  int FrontResults(bool fromDevice);
  int BackResults();
  // The size result, which also gives the MICR data length (the document's length, less twice
  // a negative upper-left Y); nothing when page 0x32 asks for no size detection.
  int PushAutoSizeResult(bool fromDevice) override;
  // The document's MICR waveforms (three channels read in chunks sized from the MICR data
  // length, cut to the shortest and joined), pushed for the driver process; nothing when page
  // 0x30 asks for no MICR reading.
  virtual int ReadMicrWaveforms();
  int ReadDocumentThickness();
  int ReadImprintedString();
  int PushDetectSlant();
  int PushDetectOutline();
  int32_t MicrDataLength() const { return m_micrDataLength; }

  osp::CQelOsprinDriverProcess* OsprinProcess() { return m_process.get(); }
  // Black and white shading references per side (16-bit samples, one line, colour as three
  // line-sequential planes); empty until a calibration or stored data fills them.
  CQelImageRaster& ShadingBlack(int side) { return m_shadingBlack[side & 1]; }
  CQelImageRaster& ShadingWhite(int side) { return m_shadingWhite[side & 1]; }

  // ---- Calibration (qel_vs_osprin_calibration.cpp, qel_vs_osprin_shading.cpp) ----
  int AdjustImageSensor();
  int SetAdjustWindows();
  int RestoreScanWindows();
  int SendAdjustData(CQelAdjustData& page);
  int SetManualAdjustData(CQelAdjustData& page);
  int StoreCalibrationCache(CQelAdjustData& page);
  int AdjustAnaproOffset(CQelAdjustData& page);
  int AdjustLight(CQelAdjustData& page);
  int AdjustAnaproGain(CQelAdjustData& page);
  // flags bit 0: a light scan and maxima (else dark and minima); bit 15: keep the page's LEDs.
  int MeasureLightLevel(CQelAdjustData& page, int32_t lamp, uint32_t flags);
  int ScanAdjustImage(CQelImageRaster& raster, uint8_t windowId);
  int ScanAdjustImagePair(CQelImageRaster& front, CQelImageRaster& back, uint8_t windowId);
  int CreateAdjustImageRaster(CQelImageRaster& raster);
  int AverageLines(CQelImageRaster& raster);
  int AdjustShadingBlack();
  int AdjustShadingWhite();
  // The model's filter with the shading lines of each processed side (from the calibration, or
  // from shading files when "ShadingFromFile" asks for them); null when it cannot be made.
  osp::CQelOsprinFilter* CreateOsprinFilter();
  // ---- Stored adjustment data (qel_vs_osprin_adjust_file.cpp) ----
  bool LoadStoredAdjustData(CQelAdjustData& page);
  bool GetShadingAdjustFilePath(char* buffer, uint32_t identifier);

  // The registry value `name` under the layer's General key.
  DWORD GeneralValue(const char* name, DWORD defaultValue);
  // The layer title whose registry keys the model and its filters read (the library's own by
  // default); a test names a key of its own.
  void SetSwitchTitle(const std::string& title) { m_switchTitle = title; }
  std::string SwitchTitle() const;
  // The seam of the shading file dialog: fills `path` and returns true, or false when the user
  // cancels (the dialog's extended error then shows).
  typedef bool (*ShadingFileDialogFn)(const char* title, const char* proposed, char* path, unsigned size);
  void SetShadingFileDialog(ShadingFileDialogFn fn) { m_shadingDialog = fn; }
  // The seam of the message box that shows a failed dialog's error text.
  typedef void (*ShadingMessageFn)(const char* text);
  void SetShadingMessage(ShadingMessageFn fn) { m_shadingMessage = fn; }

  const char* ShadingFilePath() const { return m_shadingFilePath ? m_shadingFilePath.get() : ""; }
  CalibrationCache* Cache() { return m_cache.get(); }

  // The sides a calibration processes: the front, and the back for a duplex scan. A back-only
  // scan calibrates both heads too, so that the back has its own shading lines.
  unsigned Sides() { return m_setting.IsBothSides() || m_setting.IsBackOnly() ? 2 : 1; }
  bool IsColourWindow() { return m_setting.Window(1, 0).IsColor(); }
  bool IsFlatbed() const { return false; }  // the KT-40 and KT-70 have no flatbed

 private:
  // The scanned side of page 0x32 as the driver defined it: 0 front, 1 back, 2 both (0 while the
  // page is missing).
  unsigned ScannedSides();
  // Whether the driver's back window fits the columns the device scans for it (traces why not).
  bool WindowsFitTheScan();
  static void NotifyFromProcess(void* layer, int code);

  CQelImageRaster m_shadingBlack[2];
  CQelImageRaster m_shadingWhite[2];
  // The image-processing library, held from the first scan to the layer's end: the filters load
  // and free it per page and per piece, and with this reference held each load only counts up
  // instead of mapping the library afresh.
  CQelLibrary m_imageLibrary;
  std::unique_ptr<osp::CQelOsprinDriverProcess> m_process;

  int ShadingLine(uint8_t windowId, bool black);
  int WriteAdjustPage(CQelAdjustData& page);
  bool ReadShadingFile(int side, int which, osp::CQelOsprinFilter& filter);

  std::unique_ptr<CalibrationCache> m_cache;
  std::unique_ptr<char[]> m_shadingFilePath;
  int32_t m_micrDataLength = 0;
  std::string m_switchTitle;
  ShadingFileDialogFn m_shadingDialog = nullptr;
  ShadingMessageFn m_shadingMessage = nullptr;
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSOsprin* GetOsprinScanner();
// Gets the process's object (making one when there is none), ends its threads and deletes it;
// false only when no object could be made.
bool DestroyOsprinScanner();

}  // namespace vsl
