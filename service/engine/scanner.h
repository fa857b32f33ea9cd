// The service tool's scanner object: the adjustment procedures over the scan setting, the device
// (scanner_device.h) and the scan jobs (scan_jobs.h), with the profile's scanner settings.
#pragma once
#include <functional>
#include <string>

#include "adjust_data_file.h"
#include "image.h"
#include "line_profile.h"
#include "memory_block.h"
#include "scan_jobs.h"
#include "scan_setting.h"
#include "scanner_device.h"
#include "scanner_settings.h"

// Built by inheritance from its parts, one for each concern: the scan setting (CSetting), the
// device with its commands (CScannerDevice) and the scan jobs' threads and queues (CScanJobs).
// Its own are the adjustment procedures that use all three and the profile's scanner settings.
// The device and the jobs reach the setting (and the device the profile's defaults) through the
// references this class gives them; a subclass may override the virtuals of either part.
class CScanner : public CSetting, public CScannerDevice, public CScanJobs {
 public:
  CScanner();
  ~CScanner() override;

  ScannerSettings& Profile() { return m_profile; }
  // Loads (1) every scanner setting from the profile, or saves (0) those written back that changed.
  void ExchangeSettings(int load);
  void LoadSettings();
  // Empties the progress queue, takes the scan setting's defaults back into their settings and
  // saves.
  void SaveSettings();

  // Puts the adjust data file into the flash's adjust data block (0x80000) in the flash loader:
  // erase, write, read back, compare. Throws a CCmdError pointer on every failure; a file that is
  // empty, over the block's 64 KiB or not in the adjust data file's layout is refused before
  // anything is erased. The scanner stays in its loader.
  void WriteAdjustDataToScanner(const char* path);
  // Writes a block read before the adjust data block was erased back into it; false when it did
  // not get in whole (logged).
  bool RestoreAdjustBlock(CMemoryBlock& previous);

  // The adjustments' line captures: the set-up (both sides in one line for data format 16, the
  // side code, the X resolution both ways, 12 bits over the full window width, 8 lines, the page
  // 0x36 and SET WINDOW option fields cleared), and one capture averaged into `profile` (with
  // `prepare` the scan mode pages and windows are sent first; SET ADJUST DATA always). Only whole
  // lines count; a capture without one gives zeros.
  void SetUpLineCapture(uint32_t sideCode);
  void CaptureLineProfile(CLineProfile& profile, int prepare);
  // Every LED word but the LED array words, and option byte pairs 1 and 2, to 0.
  void ClearLedSettings();

  // The LED adjustment (data format 16 only): offsets first, then the black and saturation
  // levels, then each LED pair from the last row to the first; the results go to the saved LED
  // words. Compositions other than grey (2) and colour (5) fail with "Adjustment failed.".
  void AdjustLed();
  // The smallest values of both halves of a line with every LED at 8191; either may be null.
  void MeasureSaturationLevels(uint32_t* front, uint32_t* back);
  // Black levels A and B of both halves with the given offsets.
  void MeasureBlackLevels(uint32_t offsetA, uint32_t offsetB);
  // One LED pair's iteration toward its targets (at most 32 captures).
  void AdjustLedPair(uint32_t frontTarget, uint32_t backTarget, uint32_t frontId, uint32_t backId);

  // The analog adjustment: offsets, gains, offsets. A black level below the window, a negative
  // offset, or gains that never settle (32 passes) fail with "Adjustment failed.".
  void AdjustGainOffset();
  void AdjustOffsets(int offset);
  void RunOffsetAdjustment();
  void AdjustGains(int lowest, int highest);
  void RunGainAdjustment();
  // The white level the gains aim at: 3685 for data format 16, else 4000.
  uint32_t GetGainTargetLevel() const;
  // The measured black levels of channels A, B and C.
  uint32_t GetBlackLevel(int channel) const { return m_blackLevel[channel]; }

  // The shading adjustment: black line into profiles 8 and 11, white into 10, white minus black
  // split into 12 to 14, the shading gains into 9. A level check that fails throws its text.
  void AdjustShading();

  // The sensor adjustment (LED, analog, shading) in the five modes of the adjust data file, the
  // file ("TarnData.dat" in the temporary folder) and its way into the flash. A data file that
  // cannot be written stops the procedure before the flash step with the platform's error text.
  void RunFullSensorAdjustment();
  // The same three adjustments once, in the setting's mode; nothing is saved.
  void RunSensorAdjustment();
  // Both sensors lit by their LEDs, then by their opposite LEDs: the lowest level of either side
  // below "ConnectCheckLevelMinFeeder" fails. The setting is restored in every case.
  void CheckSensorConnection();

  // The registration adjustment: AdjustRegistAndDfd(1).
  void AdjustRegist();
  // One sheet scanned at 200 dpi grey through the worker threads; with `regist` the backdrop
  // lines before and after the sheet in the column "Resist Detect Height" mm from the edge give
  // the registration values (FF 00 48), and a failure after the old values were read writes
  // them back. A scan without a page, or a column with no sheet in it, fails with "Adjustment
  // failed.".
  void AdjustRegistAndDfd(int regist);
  // One page from the worker threads (8-bit grey, full window) into `image`.
  void ScanPageImage(CImage& image);
  // The pieces of one page from the image queue, joined; null when the scan ended without a
  // page. Errors of the page are thrown.
  CImage* CollectPageImage(CSetting& setting);

  // A page scanned with the saved adjustment results, unpacked to 16-bit samples without image
  // processing, and stored as "nama.tif" (temporary folder) and "nama.bmp" when "GetRawImage"
  // is set, and as the TIFF file `name` and "shading.bmp" when "GetShadingImage" is set (BMP
  // files 8 bits, the top 8 of the 12). Data format 32 only shows "not line order". A file that
  // cannot be written is reported with a command error once the others are written.
  void ScanRawImage(const char* name);
  // One averaged line of the current setting for the sensor monitors.
  void ReadMonitorLine(CLineProfile& profile);
  // The engine's message boxes (no owner, empty caption, OK); tests replace them.
  void SetMessageBoxFunction(std::function<int(const char*)> box) { m_messageBox = std::move(box); }

  // Profile values of the engine's keys (the scanner's section), the default when missing.
  int ProfileValue(const char* key, int defaultValue);
  void SetProfileSection(const std::string& section) { m_section = section; }

  // The engine's fifteen measured lines (10 the white line, 11 the black line of the shading
  // adjustment).
  static const int kProfileCount = 15;
  CLineProfile& GetLineProfile(int index) { return m_lineProfiles[index]; }
  // The scan mode of one section of the adjust data file: samples per pixel, data format 16, bits
  // per sample, composition 2 (grey) or 5 (colour), and both resolutions.
  void SetAdjustMode(uint16_t samples, uint16_t bits, uint16_t resolution);
  // One section of the adjust data file from the setting's adjust block and profiles 11 (black)
  // and 10 (white), split into front and back. 0, or -1 when the section was not written.
  int WriteAdjustSection(CAdjustDataFile& file, uint16_t samples, uint16_t bits, uint16_t resolution);

 private:
  void RunSensorSteps();
  int ShowMessage(const char* text);
  // Throws the localised text as a command error.
  [[noreturn]] void Fail(const char* text) const;
  // Front and back of a capture line (by planes and halves with 3 samples per pixel). Every
  // "half" of a data format 16 line in the adjustments is a side: the halves of a whole colour
  // line would mix both heads.
  void SplitSides(const CLineProfile& line, CLineProfile& front, CLineProfile& back) const;
  // The analog channels A, B, C of a capture line by the data format; `present` tells which the
  // split gives.
  void SplitChannels(const CLineProfile& line, CLineProfile channel[3], bool present[3]) const;

  ScannerSettings m_profile;
  std::string m_section;
  CLineProfile m_lineProfiles[kProfileCount];
  uint32_t m_blackLevel[3] = {0, 0, 0};
  std::function<int(const char*)> m_messageBox;
};

// The 8-bit values of `bytes` as bits (most significant first, set at or above the threshold) in
// place of them; 0 when memory is short.
int BinarizeLine(CBuffer& bytes, uint8_t threshold);

// 1 when every value of `p` from `start` on (`count` values, -1 to the end) lies within lo..hi
// (unsigned), else 0; the check and a failure are logged.
int CheckLevelRange(const CLineProfile& p, uint32_t lo, uint32_t hi, size_t start, long long count);
