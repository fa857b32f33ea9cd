// The KT-40/KT-70 layer object: one per process, created on first use by any export and deleted
// by DestroyVirtualScan. It shares the command dispatch, the pass-through and the kept pages
// with the KT-S1 layer and differs in its edition's tables and its vendor inquiry page.
#pragma once
#include <memory>
#include <string>

#include "QelLevelMath.h"
#include "QelOsprinCalibration.h"
#include "QelVSPan.h"

namespace vsl {

class CQelVSOsprin : public CQelVSPan {
 public:
  CQelVSOsprin() : CQelVSPan(kEditionOsprin) {}
  ~CQelVSOsprin() override;

  uint8_t InquiryExLength() const override { return 40; }
  // A vendor page missing at SCAN is read again with the page's length (an empty read could
  // only fail and with it the SCAN).
  uint8_t FeatureInquiryLength() const override { return 40; }
  // A failed read leaves no page behind, so that SCAN reads it again.
  bool ReadInquiryEx() override;
  // The device sends its pieces as plain lines: nothing to decode between the scan thread and
  // the edit thread, the pieces are handed on as they come.
  void ExtractImageThread() override;

  // The sensor calibration before every batch, then the driver process.
  int CreateDriverProcess() override;

  // ---- Calibration (QelVSOsprinCalibration.cpp, QelVSOsprinShading.cpp) ----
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
  // The edit-stage filter, loaded with the shading lines (null when it cannot be made).
  osp::CQelOsprinFilter* CreateFilter();
  // ---- Stored adjustment data (QelVSOsprinAdjustFile.cpp) ----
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

  CQelImageRaster& ShadingBlack(int side) { return m_shadingBlack[side & 1]; }
  CQelImageRaster& ShadingWhite(int side) { return m_shadingWhite[side & 1]; }
  const char* ShadingFilePath() const { return m_shadingFilePath ? m_shadingFilePath.get() : ""; }
  CalibrationCache* Cache() { return m_cache.get(); }

  // Geometry of the processed sides (the windows as sent to the device).
  unsigned Sides() { return m_setting.IsBothSides() ? 2 : 1; }
  bool IsColourWindow() { return m_setting.Window(1, 0).IsColor(); }
  bool IsFlatbed() const { return false; }  // the KT-40 and KT-70 have no flatbed

 protected:
  int ShadingLine(uint8_t windowId, bool black);
  int WriteAdjustPage(CQelAdjustData& page);
  bool ReadShadingFile(int side, int which, osp::CQelOsprinFilter& filter);

  CQelImageRaster m_shadingBlack[2];
  CQelImageRaster m_shadingWhite[2];
  std::unique_ptr<CalibrationCache> m_cache;
  std::unique_ptr<char[]> m_shadingFilePath;
  int32_t m_micrDataLength = 0;
  std::string m_switchTitle;
  ShadingFileDialogFn m_shadingDialog = nullptr;
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSOsprin* GetOsprinScanner();
// Gets the process's object (making one when there is none), ends its threads and deletes it;
// false only when no object could be made.
bool DestroyOsprinScanner();

}  // namespace vsl
