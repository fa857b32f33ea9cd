// The scanner as a device: the choice of the still-image or the ASPI transport, the scanner's
// identity, and one wrapper for each of its commands (status, INQUIRY, memory, flash, service
// data, vendor values, the commands of a scan). The scan commands send the scan setting the
// device is given, and identification fills it in (with the profile's defaults where the scanner
// gives nothing).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aspi_device.h"
#include "device_commands.h"
#include "flash_block_map.h"
#include "memory_block.h"
#include "msg_queue.h"
#include "scan_setting.h"
#include "scanner_settings.h"
#include "sti_device.h"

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
                           kPickMotor = 0x5E, kDfdAdjustMode = 0xC9, kDischargeImprinter = 0xCC,
                           kImprinterStatus = 0xD6, kInitializeDevice = 0xFC;
  // The sub-codes the driver sends too, by the tool's names.
  static constexpr uint8_t kChangeBootMode = devcmd::kServiceCodeLoadMode, kServiceReset = devcmd::kServiceCodeReset,
                           kImprinterInfo = devcmd::kServiceCodeInquiry;
};

// The 32-bit field of bytes 2-5 of READ (28) and SEND (2A): the data type code in byte 2, its
// qualifier in bytes 4-5.
constexpr uint32_t TransferField(uint8_t type, uint16_t qualifier = 0) { return uint32_t(type) << 24 | qualifier; }

// The data of READ and SEND other than the service data.
struct TransferData {
  static constexpr uint32_t kImage = TransferField(devcmd::kTypeImage);
  // SEND, 8 bytes: byte 2 = 2 blinks the power LED.
  static constexpr uint32_t kPowerLed = TransferField(devcmd::kTypeKeyStatus);
  // READ, 16 bytes: the double-feed detector's values.
  static constexpr uint32_t kDfdValues = TransferField(devcmd::kTypeThickness);
};

// The service data: two banks of 128 bytes at 0x8C000000 (READ/WRITE 28/2A, the bank in the
// CDB's bytes 4-5), 32-bit words at these offsets.
struct ServiceData {
  static constexpr uint32_t kAddress = TransferField(devcmd::kTypeService);
  static constexpr size_t kSize = devcmd::kServicePageSize;
  static constexpr uint32_t kBank1 = devcmd::kUserPage;
  // Bank 0: the counters (the total counter the first of them) and the serial number, 16
  // bytes padded with zeros.
  static constexpr size_t kTotalCounter = 4;
  static constexpr size_t kSerialNumber = 108;
  static constexpr size_t kSerialNumberSize = 16;
  // Bank 1.
  static constexpr size_t kValue12 = devcmd::kUserSleepModeTime;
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
  void Read(class CScannerDevice& device);
  void Write(class CScannerDevice& device);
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


class CScannerDevice : public CStiDevice, public CAspiDevice {
 public:
  // The scan setting the scan commands send and identification fills, and the profile whose
  // defaults it takes; both outlive the device.
  CScannerDevice(CSetting& setting, const ScannerSettings& profile);
  ~CScannerDevice() override;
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

  // Flash memory.
  void EraseFlash(uint32_t address);
  void EraseFlashBlock(int block);
  void WriteFlash(uint32_t address, const uint8_t* data, size_t length);
  void WriteFlashWithProgress(CMemoryBlock& block);
  void ReadFlashWithProgress(CMemoryBlock& block);
  void WriteFlashBlock(int block, CMemoryBlock& data);
  static constexpr size_t kFlashPiece = 1024;

  // The waits of the device procedures (restart and flash-write times); tests replace them.
  void SetWaitFunction(std::function<void(uint32_t)> wait) { m_wait = std::move(wait); }
  void Wait(uint32_t milliseconds);

  // The progress of the flash transfers and of the procedures built on the device: the next
  // message, or null at once when there is none; the caller deletes it.
  CMsgQueue& GetProgressQueue() { return m_progress; }
  CMessage* GetProgressMessage() { return m_progress.Get(false); }

 protected:
  // Posts the text to the progress queue and logs it.
  void ReportProgress(const std::string& text);
  // The boot state once a procedure has switched the scanner into its loader.
  void SetBootFlag(int boot) { m_boot = boot; }

 private:
  template <typename F>
  int Forward(F call);
  uint32_t ServiceWord(int bank, size_t offset);
  void SetServiceWord(int bank, size_t offset, uint32_t value);
  SettingRecord& ScanRecord() { return m_scanSetting.Record(); }
  const SettingRecord& ScanRecord() const { return m_scanSetting.Record(); }

  CSetting& m_scanSetting;
  const ScannerSettings& m_defaults;
  bool m_useSti = true;
  std::string m_deviceName;
  std::vector<std::string> m_names;
  std::unique_ptr<CFlashMap> m_flashMap;
  std::atomic<int> m_stop{0};
  std::function<void(uint32_t)> m_wait;
  std::string m_inquiry;
  std::string m_revision;
  int m_boot = 0;
  int m_application = 0;
  CMsgQueue m_progress;
};
