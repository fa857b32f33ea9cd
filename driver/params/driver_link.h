// What some parameters ask of the driver that owns the setting: its trace switches in the
// registry, its INI files, its device's inquiry text, the values of the last page read. The
// driver library installs its link when it loads; without one these parameters read 0 or the
// empty text and their sets do nothing.
#pragma once

#include <cstdint>

#include "choice.h"
#include "str.h"

class CVdxSetting;

class VdxDriverLink {
 public:
  virtual ~VdxDriverLink() = default;
  // The registry value "Trace Log" (0 when missing) and its set: the tracer is unloaded, the
  // value written, and the tracer loaded again with the trace file when on.
  virtual bool GetTraceLog() = 0;
  virtual void SetTraceLog(bool on) = 0;
  // The registry text "Trace Log File" (empty when missing) and its set: the tracer is unloaded,
  // the text written, and the tracer loaded with it while "Trace Log" is on.
  virtual CStr GetTraceLogFile() = 0;
  virtual void SetTraceLogFile(const char* path) = 0;
  // Every parameter from or to an INI file, as the exported restore and save do. False when the
  // file does not exist (restore) or a write failed (save).
  virtual bool RestoreConfig(CVdxSetting& setting, const char* path) = 0;
  virtual bool SaveConfig(CVdxSetting& setting, const char* path) = 0;
  // The inquiry text of the probed device; false before a probe.
  virtual bool GetInquiry(CVdxSetting& setting, CStr* text) = 0;
  // A value of the last page read, by parameter id; false when no page is being read.
  virtual bool GetFinalPageLong(CVdxSetting& setting, int32_t id, VdxLongC* value) = 0;
  virtual bool GetFinalPageText(CVdxSetting& setting, int32_t id, CStr* text) = 0;
};

void VdxSetDriverLink(VdxDriverLink* link);
VdxDriverLink* VdxGetDriverLink();

// bOcrEnable: 1 when the OCR module "ZodOderer.dll" is found beside the driver library or in the
// maker's shared-files places, else 0, whatever was set. The search runs at the first read of
// each parameter object.
#include <atomic>

#include "catalog_tag.h"

class VdxOcrEnableC : public VdxCatalogLongC {
 public:
  using VdxCatalogLongC::VdxCatalogLongC;
  VdxLongC GetRawLong(int32_t iIndex) override;
  VdxLongC GetLong(int32_t iIndex) override { return GetRawLong(iIndex); }

 private:
  std::atomic<int> m_found{-1};  // −1 not searched yet
};

// The recognition font file of the current nOcrFont: 0 "", 1 "OCRAnas.jpd", 2 "OCRBnals.jpd",
// 13 "micr.jpd"; false for a font without a file. The text form throws 27 for such a font.
bool VdxGetFontFile(VdxTagBaseC& ocrFont, CStr* file);
CStr VdxGetFontFileText(VdxTagBaseC& ocrFont);
