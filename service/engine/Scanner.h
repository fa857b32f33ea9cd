// The service tool's scanner object: the scan setting, the device (still-image or ASPI
// transport), identification, service data, vendor values and flash memory.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AspiDevice.h"
#include "AdjustDataFile.h"
#include "Image.h"
#include "FlashMap.h"
#include "LineProfile.h"
#include "MemoryBlock.h"
#include "MsgQueue.h"
#include "ProfileItem.h"
#include "ScanSetting.h"
#include "StiDevice.h"

// The vendor values: FF 00 with data type 0x80 in byte 2, a parameter number to read one and the
// next number to write it.
struct DeviceData {
  static constexpr uint8_t kType = 0x80;
  static constexpr uint32_t kReadDfdParameter = 80, kWriteDfdParameter = 81;  // the DFD current DAC
  static constexpr uint32_t kReadImprinterRegist = 190, kWriteImprinterRegist = 191;
  static constexpr uint32_t kReadFeatureSelect = 192, kWriteFeatureSelect = 193;
  static constexpr uint32_t kReadDfdWave = 255;  // the double-feed detector's wave, 1024 bytes
};

// The sub-codes of the vendor command FF 00 (byte 2) beside the vendor values' data type.
struct VendorCode {
  static constexpr uint8_t kReadAdjustBlock = 0x1E, kWriteAdjustBlock = 0x1F;  // 176 bytes
  static constexpr uint8_t kReadDfdData = 0x20, kWriteDfdData = 0x21;          // 64 bytes
  // The registration values (4 bytes); 1 in bytes 4-5 selects the imprinter's.
  static constexpr uint8_t kReadResistData = 0x47, kWriteResistData = 0x48;
  static constexpr uint32_t kImprinterResist = 1;
  static constexpr uint8_t kMainMotor = 0x50, kSensorStatus = 0x52, kLeds = 0x53, kAdValues = 0x55,
                           kPickMotor = 0x5E, kChangeBootMode = 0x65, kServiceReset = 0xC7, kDfdAdjustMode = 0xC9,
                           kDischargeImprinter = 0xCC, kImprinterInfo = 0xCF, kImprinterStatus = 0xD6,
                           kInitializeDevice = 0xFC;
};

// The data of READ (28) and SEND (2A) other than the service data: the data type code in byte 2,
// its qualifier in bytes 4-5 (the 32-bit field of bytes 2-5).
struct TransferData {
  static constexpr uint32_t kImage = 0x00000000;
  static constexpr uint32_t kPowerLed = 0x84000000;   // SEND, 8 bytes: byte 2 = 2 blinks the power LED
  static constexpr uint32_t kDfdValues = 0x99000000;  // READ, 16 bytes: the double-feed detector's values
};

// The service data: two banks of 128 bytes at 0x8C000000 (READ/WRITE 28/2A, the bank in the
// CDB's bytes 4-5), 32-bit words at these offsets.
struct ServiceData {
  static constexpr uint32_t kAddress = 0x8C000000;
  static constexpr size_t kSize = 128;
  static constexpr uint32_t kBank1 = 1;
  // Bank 0: the counters (the total counter the first of them) and the serial number, 16
  // bytes padded with zeros.
  static constexpr size_t kTotalCounter = 4;
  static constexpr size_t kSerialNumber = 108;
  static constexpr size_t kSerialNumberSize = 16;
  // Bank 1.
  static constexpr size_t kValue12 = 12;
  static constexpr size_t kAutoPowerOffTime = 56;
};

// The standard INQUIRY data as the scanner answers it: vendor, product and revision text from
// byte 8, the revision ("B..." while the boot loader runs) its last 4 bytes.
struct InquiryData {
  static constexpr size_t kSize = 36;
  static constexpr size_t kIdentity = 8, kIdentitySize = 28;
  static constexpr size_t kRevision = 32, kRevisionSize = 4;
};

// The vital product data page F0 (30 bytes): the scanner's base resolutions and largest window.
struct ProductPageF0 {
  static constexpr size_t kSize = 30;
  static constexpr size_t kBaseXResolution = 5, kBaseYResolution = 7;  // 16-bit
  static constexpr size_t kMaxWindowWidth = 20, kMaxWindowLength = 24;  // 32-bit
  static constexpr size_t kCapability = 29;
};

// A named vendor parameter (FF 00, data type 0x80).
class CDeviceParameter {
 public:
  CDeviceParameter(const std::string& name, uint8_t readType, uint32_t readNumber, uint8_t writeType,
                   uint32_t writeNumber, uint32_t display, size_t length)
      : m_name(name), m_readType(readType), m_readNumber(readNumber), m_writeType(writeType),
        m_writeNumber(writeNumber), m_display(display), m_data(length) {
    m_data.Fill(0);
  }
  void Read(class CScanner& scanner);
  void Write(class CScanner& scanner);
  const std::string& GetName() const { return m_name; }
  uint32_t GetReadNumber() const { return m_readNumber; }
  uint32_t GetWriteNumber() const { return m_writeNumber; }
  uint32_t GetDisplayFlag() const { return m_display; }
  CMsgBuffer& GetData() { return m_data; }

 private:
  std::string m_name;
  uint8_t m_readType;
  uint32_t m_readNumber;
  uint8_t m_writeType;
  uint32_t m_writeNumber;
  uint32_t m_display;
  CMsgBuffer m_data;
};

// The scanner settings of the tool's profile section "Scanner", each with its built-in default
// until the settings are loaded.
struct ScannerSettings {
  ScannerSettings();
  CProfileString logFile;
  CProfileInt offsetTarget, gainTarget1, gainTarget2, sp1Target2;
  CProfileString checkerLogFile;
  CProfileInt sensorCheckLevelA, sensorCheckLevelB, sp1Max, sp1Min, gainMax, gainMin, offsetMax, offsetMin,
      sp1Default, gainDefault, offsetDefault, ledDefault, resistMax, resistDetectHeight, xResolution, yResolution,
      windowWidth, windowLength, scanningSide, sppDefault, composition, rgbValue, dfdTarget, dfdThickness, dfdPaper,
      dfdReceiveLight, dfdTargetLightRange;
};

class CScanner : public CSetting, public CStiDevice, public CAspiDevice {
 public:
  CScanner();
  ~CScanner() override;
  // Adds a motor error's text to a hardware error 4/80/04 and throws the error on.
  virtual void HandleCommandError(CCmdError* error);
  virtual int SelectStiDevice(const std::string& name);

  // The device: every operation goes to the transport in use.
  std::string GetDeviceName(int index) override { return GetDeviceNameAt(index); }
  int Open() override;
  int Close() override;
  int Read(const CCdb& cdb, void* data, size_t length) override;
  int Write(const CCdb& cdb, const void* data, size_t length) override;
  int ExecNone(const CCdb& cdb) override;
  int Reset() override;
  int FindDevice() override;

  // Identification.
  int OpenDevice(int flags);
  int OpenDeviceByName(const std::string& name);
  std::string GetDeviceNameAt(int index) const;
  const std::string& GetDeviceName() const { return m_deviceName; }
  void AddDeviceName(const std::string& name) { m_names.push_back(name); }
  void ClearDeviceNames() { m_names.clear(); }
  bool IsSti() const { return m_useSti; }
  void ReadDeviceInformation(int flags);
  // Reads the revision again (after a load or an adjustment may have changed what runs): a
  // changed revision or boot state identifies the scanner anew, a closed or lost connection is
  // opened again. 0 when the scanner cannot be reached: the identity is then forgotten, so that
  // nothing shows a revision the scanner may no longer run.
  int ReadRevisionAgain();
  void ReadVitalProductData();
  void InitDefaultSetting(CSetting* target = nullptr);
  const std::string& GetInquiryText() const { return m_inquiry; }
  const std::string& GetRevision() const { return m_revision; }
  int GetBootFlag() const { return m_boot; }
  // Whether the last full identification (with INQUIRY) found the firmware running.
  int GetApplicationFlag() const { return m_application; }
  CFlashMap* GetFlashMap() { return m_flashMap.get(); }
  ScannerSettings& Profile() { return m_profile; }
  // Loads (1) every scanner setting from the profile, or saves (0) those written back that changed.
  void ExchangeSettings(int load);
  void LoadSettings();
  // Empties the progress queue, takes the scan setting's defaults back into their settings and
  // saves.
  void SaveSettings();
  CMsgQueue& GetProgressQueue() { return m_progress; }

  // Worker threads of a scan: the image thread, then the scan thread, started suspended and then
  // resumed. IsBusy is 1 while either runs; once both have ended it joins them and gives 0.
  // WaitForThreads waits for both to end (it does not poll). The image thread works with a copy
  // of the setting taken here; changes for a running job travel as parameter messages.
  int StartThreads();
  int IsBusy();
  void WaitForThreads();
  CMsgQueue& GetRequestQueue() { return m_requests; }
  CMsgQueue& GetScanDataQueue() { return m_scanData; }
  CMsgQueue& GetImageQueue() { return m_images; }

  // Commands.
  int TestUnitReady();
  void TestUnitReadyQuiet();
  void Inquiry(CMsgBuffer& buffer, size_t size);
  void ChangeBootMode();
  void ServiceReset();

  int Scan(int duplex, int sideCode);
  int StartScan();
  void SetWindow(uint8_t windowId, const CSetting* setting = nullptr);
  void DefineScanModePage30();
  void DefineScanModePage32();
  void DefineScanModePage36();
  void UpdateScanModePage32(int unused = 0);
  // Reads one image block of at most 1 MiB; the incorrect-length end cuts it by the residue and
  // sets the end-of-image flag. The caller deletes the block.
  CMsgBuffer* ReadImageBlock();
  int IsImageEnd() const { return m_stop.load(); }
  // Posts image block after block to the queue until the end of the image (the end flag is
  // cleared first and after it).
  void ReadImageToQueue(CMsgQueue& queue);
  void ResetImageEnd() { m_stop = 0; }
  void FeedPaper();
  void EjectPaper();
  void ObjectPosition(uint8_t type);
  void BlinkPowerLed(bool on);
  void TransferReset();
  void GetAdjustData(CMsgBuffer& block);
  void SetAdjustData(const CMsgBuffer& block);
  // The 32-byte block from the scan setting's gains, offsets and LED words of triple 0.
  void BuildAdjustBlock(CMsgBuffer& block) const;
  // The switches of the test dialogs: FF 00 50 (motor), 5E (pick motor), 53 (LEDs) with data.
  void SendSwitch(uint8_t subCode, const CMsgBuffer& data);
  // A request between pages: 59 shows its text in a message box, 60 feeds a sheet.
  virtual void HandleUserMessage(CUserRequestMessage* request);
  void ReadBuffer(uint32_t address, void* data, size_t length);
  void WriteBuffer(uint32_t address, const void* data, size_t length);
  uint8_t ReadMemoryByte(uint32_t address);
  uint16_t ReadMemoryWord(uint32_t address);
  uint32_t ReadMemoryDWord(uint32_t address);
  void WriteMemoryByte(uint32_t address, uint8_t value);
  void WriteMemoryWord(uint32_t address, uint16_t value);
  void WriteMemoryDWord(uint32_t address, uint32_t value);
  void ReadAdjustBlock(CMsgBuffer& block);
  // The 176-byte adjustment block into the setting's adjustment values (the profile defaults
  // when the device refuses it); the grey LED values then become the current LED values.
  void ReadAdjustData();
  // The setting's flash values (gain and offset triples 2 to 7, the adjust-data LED values and
  // the further adjust-data words) as the 176-byte block, logged.
  void WriteAdjustData(int unused = 0);
  // Feeds a sheet and prints the imprinter's test pattern on it (C2).
  void ImprintTestScan();
  void ReadDfdValues(CMsgBuffer& values);
  uint16_t GetDfdThickness();
  void ReadDfdData(CMsgBuffer& block);
  void WriteDfdData(const CMsgBuffer& block);
  void SetDfdData(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  void GetResistData(uint16_t& a, uint16_t& b);
  void SetResistData(uint16_t a, uint16_t b);
  void GetImprinterResistData(int16_t& a, int16_t& b);
  void SetImprinterResistData(int16_t a, int16_t b);
  uint32_t GetSensorStatus();
  void ReadAdValues(CMsgBuffer& values);
  void SetDfdAdjustMode(int on);
  // The discharge mode the tool sends: every nozzle of the print head (the command takes mode & 0x7F).
  static constexpr int kDischargeAllNozzles = 15;
  void DischargeImprinter(int mode);
  int ReadImprinterInfo(int qualifier, std::string& text1, std::string& text2);
  void GetImprinterStatus(CMsgBuffer& status);
  void InitializeDevice();
  uint32_t GetStatusWords(uint32_t* second = nullptr);
  int IsImprinterReady();
  static constexpr size_t kImageBlockSize = 1048576;

  // Service data.
  void ReadServiceData(CMsgBuffer& block);
  void WriteServiceData(const CMsgBuffer& block);
  void ReadServiceDataBank1(CMsgBuffer& block);
  void WriteServiceDataBank1(const CMsgBuffer& block);
  uint32_t GetTotalCounter();
  void ClearCounters();
  std::string GetSerialNumber();
  void SetSerialNumber(const std::string& serial);
  uint32_t GetServiceValue12();
  void SetServiceValue12(uint32_t value);
  uint32_t GetAutoPowerOffTime();
  void SetAutoPowerOffTime(uint32_t value);

  // Vendor values.
  void ReadDeviceData(uint8_t type, uint32_t number, CMsgBuffer& data);
  void WriteDeviceData(uint8_t type, uint32_t number, const CMsgBuffer& data);
  uint8_t GetDfdParameter();
  void SetDfdParameter(uint8_t value);
  uint32_t GetImprinterRegist();
  void SetImprinterRegist(uint32_t value);
  uint32_t GetFeatureSelect();
  void SetFeatureSelect(uint32_t value);
  // Appends twelve new parameters; the caller deletes them.
  void GetSensorParameterList(std::vector<CDeviceParameter*>& list);

  // Puts the adjust data file into the flash's adjust data block (0x80000) in the flash loader:
  // erase, write, read back, compare. Throws a CCmdError pointer on every failure; a file that is
  // empty, over the block's 64 KiB or not in the adjust data file's layout is refused before
  // anything is erased. The scanner stays in its loader.
  void WriteAdjustDataToScanner(const char* path);
  // Writes a block read before the adjust data block was erased back into it; false when it did
  // not get in whole (logged).
  bool RestoreAdjustBlock(CMemoryBlock& previous);

  // The waits of the device procedures (restart and flash-write times); tests replace them.
  void SetWaitFunction(std::function<void(uint32_t)> wait) { m_wait = std::move(wait); }
  void Wait(uint32_t milliseconds);

  // The adjustments' line captures: the set-up (both sides in one line for data format 16, the
  // side code, the X resolution both ways, 12 bits over the full window width, 8 lines, the page
  // 0x36 and SET WINDOW option fields cleared), and one capture averaged into `profile` (with
  // `prepare` the scan mode pages and windows are sent first; SET ADJUST DATA always). Only whole
  // lines count; a capture without one gives zeros.
  void SetUpLineCapture(uint32_t sideCode);
  void CaptureLineProfile(CLineProfile& profile, int prepare);
  // The next progress message of the engine, or null at once when there is none; the caller
  // deletes it.
  CMessage* GetProgressMessage() { return m_progress.Get(false); }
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
  // Waits for the worker threads and empties the image, scan data and request queues.
  void StopScanWorkers();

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

  // Flash memory.
  void EraseFlash(uint32_t address);
  void EraseFlashBlock(int block);
  void WriteFlash(uint32_t address, const uint8_t* data, size_t length);
  void WriteFlashWithProgress(CMemoryBlock& block);
  void ReadFlashWithProgress(CMemoryBlock& block);
  void WriteFlashBlock(int block, CMemoryBlock& data);
  static constexpr size_t kFlashPiece = 1024;

 protected:
  // The bodies of the worker threads of a scan job. A class that overrides them joins its
  // threads in its own destructor.
  virtual void RunScanThread();
  virtual void RunImageThread();

 private:
  static DWORD WINAPI ScanThreadEntry(void* self);
  static DWORD WINAPI ImageThreadEntry(void* self);
  void CloseThreads();
  template <typename F>
  int Forward(F call);
  void ReportProgress(const std::string& text);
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
  uint32_t ServiceWord(int bank, size_t offset);
  void SetServiceWord(int bank, size_t offset, uint32_t value);

  bool m_useSti = true;
  std::string m_deviceName;
  std::vector<std::string> m_names;
  std::unique_ptr<CFlashMap> m_flashMap;
  std::atomic<int> m_stop{0};
  ScannerSettings m_profile;
  std::function<void(uint32_t)> m_wait;
  std::string m_section;
  std::string m_inquiry;
  std::string m_revision;
  int m_boot = 0;
  int m_application = 0;
  CMsgQueue m_requests, m_scanData, m_images, m_progress;
  int m_threads = 0;
  CSetting m_jobSetting;  // the image thread's copy
  HANDLE m_scanThread = nullptr;
  HANDLE m_imageThread = nullptr;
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
