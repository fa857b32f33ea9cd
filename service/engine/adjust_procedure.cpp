// The sensor adjustment procedures and the connection check of both image sensors.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "adjust_data_file.h"
#include "scanner.h"
#include "service_text.h"

namespace P = setting_param;

namespace {

struct AdjustMode {
  uint16_t samples, bits, resolution;
};
// Each row becomes one section of the adjust data file, in this order.
const AdjustMode kModes[] = {{1, 12, 100}, {1, 12, 200}, {1, 12, 300}, {3, 12, 100}, {3, 12, 200}};

}  // namespace

// The order matters: AdjustShading loads the saved LED levels, offsets and gains for its white
// capture, so these have to be settled before it runs.
void CScanner::RunSensorSteps() {
  ReportProgress(LocalizedText("LED Adjustment..."));
  AdjustLed();
  ReportProgress(LocalizedText("Anapro Adjustment..."));
  AdjustGainOffset();
  ReportProgress(LocalizedText("Bit Adjustment..."));
  AdjustShading();
}

// Adjusts all modes in turn and collects the results in a temporary file. The scanner is sent that
// file only after every section has been written and the file has closed without error.
void CScanner::RunFullSensorAdjustment() {
  ReportProgress(LocalizedText("Sensor Adjustment Start..."));
  UpdateScanModePage32(0);
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(MAX_PATH + 1, folder);
  // GetTempPathA returns 0 on failure and the needed size when the buffer is too short. Both cases
  // give an empty folder, which makes the path relative to the current directory.
  const std::string path = std::string(folder, n <= MAX_PATH ? n : 0) + "TarnData.dat";
  CAdjustDataFile file;
  // A file that cannot be created or written stops the procedure before the flash step: a file
  // an earlier run left at the path must never reach the scanner in place of these results.
  const bool created = file.Open(path) == 0;
  bool written = created;
  DWORD error = written ? 0 : file.GetError();
  for (const AdjustMode& m : kModes) {
    SetAdjustMode(m.samples, m.bits, m.resolution);
    RunSensorSteps();
    ReportProgress(LocalizedText("Write..."));
    // After a failed write the remaining modes are still adjusted but no longer written, and the
    // error code of the first failure is kept.
    if (written && WriteAdjustSection(file, m.samples, m.bits, m.resolution) != 0) {
      written = false;
      error = file.GetError();
    }
  }
  // Closing counts as part of the write, so a failure here also keeps the file from the scanner.
  if (written && !file.Close()) written = false, error = file.GetError();
  if (!written) {
    if (created) {  // the half-written file goes
      file.Close();
      DeleteFileA(path.c_str());
    }
    // A failure that left no error code is reported as a general write fault. The exception is
    // thrown as a pointer, so the handler that ends it has to delete it.
    throw new CCmdError(SystemMessage(error ? error : ERROR_WRITE_FAULT));
  }
  ReportProgress(LocalizedText("Sensor Adjustment success"));
  WriteAdjustDataToScanner(path.c_str());
}

void CScanner::RunSensorAdjustment() {
  ReportProgress(LocalizedText("Sensor Adjustment Start..."));
  UpdateScanModePage32(0);
  RunSensorSteps();
}

// Lights one half of the LED words per pass at fixed offsets and gains, and fails when the darkest
// pixel of either side stays below the configured level.
void CScanner::CheckSensorConnection() {
  const CSetting kept(*this);
  // The destructor puts the settings back on a normal return and when an exception leaves the
  // function. It refers to the copy in kept, which therefore has to be declared before it.
  struct Restore {
    CScanner& scanner;
    const CSetting& kept;
    ~Restore() { static_cast<CSetting&>(scanner) = kept; }
  } restore{*this, kept};

  SettingRecord& s = m_setting;
  s.dataFormat = 16;
  s.sideCode = kSideLineCapture;
  s.bothSidesInLine = 1;
  s.samplesPerPixel = 3;
  s.bitsPerSample = 12;
  SetResolution(100);
  SetPixelWidth(GetWindowPixelWidth());
  s.lineCount = 8;
  s.scanModeByte = 0;
  s.windowOption = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // Every pass starts from the same values with all LED words at 0, so the second group is
    // measured without light from the first.
    for (uint32_t id : {P::kOffsetA, P::kOffsetB, P::kOffsetC}) SetParameter(id, 0);
    for (uint32_t id : {P::kGainA, P::kGainB, P::kGainC}) SetParameter(id, 100);
    for (uint32_t id = P::LedWord(0, 1); id <= P::LedWord(1, 6); ++id) SetParameter(id, 0);
    SetParameter(P::kOptionPair1, 0);
    SetParameter(P::kOptionPair2, 0);
    const uint32_t value = uint32_t(ProfileValue("ConnectCheckLEDValue", 8191));
    const int lowest = ProfileValue("ConnectCheckLevelMinFeeder", 1200);
    const uint32_t first = pass == 0 ? P::LedWord(0, 1) : P::LedWord(0, 4);  // words 1-3 or 4-6, both sides
    for (uint32_t id = first; id < first + 6; ++id) SetParameter(id, value);
    CLineProfile line, front, back;
    CaptureLineProfile(line, 1);
    SplitSides(line, front, back);
    // One dark pixel is enough: with the default limit of 1200, minima of 1500 in front and 900 at
    // the back fail the check.
    const int m = std::min(int(uint16_t(front.GetMin())), int(uint16_t(back.GetMin())));
    if (m < lowest) Fail("Image sensor connect check error.\n Please check connector and shading paper.");
  }
}
