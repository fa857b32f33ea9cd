// The older plug-in's one concrete object: start-up and shut-down of the driver and the scanner,
// the description and device configuration documents, the transport state, and the reports of the
// driver wrapper.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "brenvik_api_wrapper.h"
#include "pass_through_commands.h"
#include "plugin_base.h"
#include "plugin_ini_file_reader.h"
#include "transport_state.h"

// The transport state (transport_state.h) is shared with the current plug-in.

// What the plug-in keeps for one item, handed to the host with the item (SetItemReference): the
// MICR character records, the OCR character positions and the document's thickness values; the
// record counts after them size the two arrays (the records are those of pass_through_commands.h).
struct ExtraItemInfo {
  MicrCharRecord* MicrCharInfo = nullptr;
  OcrCharRecord* OcrCharPositions = nullptr;
  int32_t Thickness = 0;
  int32_t ThicknessMax = 0;
  int32_t ThicknessMin = 0;
  int32_t MicrCharCount = 0;
  int32_t OcrCharCount = 0;
};

// The image quality values of the last document read, renewed in place field by field.
struct ImageQualityRecord {
  std::atomic<bool> valid{false};
  std::atomic<int32_t> IqaBrightnessResult{0};
  std::atomic<int32_t> IqaBrightnessValue{0};
  std::atomic<int32_t> IqaFileSizeResult{0};
  std::atomic<int32_t> IqaFileSizeValue{0};
};

// The OEM error number of the exception document: the class of the driver status, in the older
// host's numbering.
enum OlderOemError : int32_t {
  OemErrorUnknown = -1,
  OemErrorNone = 0,
  OemErrorJam = 2,  // a jam or a skewed document
  OemErrorDoubleFeed = 3,
  OemErrorBadFile = 4,
  OemErrorDisconnected = 10,  // not ready, not reachable, or a refused call
  OemErrorCoverOpen = 13,
  OemErrorCartridgeMissing = 18,
};

// Names of the exception document and the driver's ink warnings. The exception's type and device
// are the host protocol's (TransportException, TransportExceptionDevice in log_enums.h), named
// without the "Transport" prefix.
const char* GetExceptionTypeName(int32_t type);
const char* GetExceptionDeviceName(int32_t device);
const char* GetInkWarningName(int32_t bits);

class PluginMain : public PluginBase, public DataTransfer {
 public:
  explicit PluginMain(const char* version);
  ~PluginMain() override;

  // The process's one plug-in object (the driver's plain callbacks reach it through this).
  static PluginMain* Instance();

  void Destroy() override;
  bool GetPluginDescription(AString& xml) override;
  bool InitializePlugin(AString xml) override;
  bool ShutdownPlugin() override;
  int32_t AreDevicesAttached() override;
  bool InitializeDevices() override;
  bool GetDeviceConfiguration(AString device, AString& xml) override;
  void InternalShutDown();

  // Options.
  bool PrepareToChangeOptions(AString device) override;
  bool EnableOptions(AString device, AString generic, AString unique) override;
  bool GetUniqueOptionsSupported(AString device, AString& xml) override;

  // Feeding and items.
  bool StartFeeding(AString device, int32_t source, int32_t count) override;
  bool StopFeeding(AString device) override;
  bool ProcessItem(AString device, AString xml) override;
  bool SuspendItem(AString device, int32_t item) override;
  bool ItemCreated(AString device, int32_t item) override;
  bool ItemCompleted(AString device, int32_t item) override;
  virtual void RequestNextItem();

  // Endorsement.
  bool SetEndorseText(AString device, int32_t number, AString text) override;
  bool SetEndorsementPosition(int32_t number, long position);
  void CalculateEndorsementOffset(long position);

  // Exceptions.
  bool ExceptionProcessed(AString device) override;
  bool ExceptionProcessing(AString device, bool& handled, AString& xml) override;
  void FireDeviceException(int32_t status);
  void ReportException(int32_t status, const AString& device, bool send);
  void NoDeviceCheck();
  void DeleteAllActiveItems();
  // The scanner status (VDXP_SCANNER_STATUS). The driver reads it by drawing the next document
  // into the feed path; this object remembers that a read outside a batch left one there.
  int ReadScannerStatus();
  // Whether a status read left a document in the feed path that no scan has taken since.
  bool DocumentDrawnIn() const { return m_documentDrawnIn; }

  // DataTransfer (driver threads).
  void VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) override;
  void CbrDocRead() override;
  void VdxExceptionCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected) override;
  void CbrMicr() override;
  void CbrImpWarning(uint32_t reason, int32_t value, int32_t bits) override;
  void LoadProgress(int32_t percent, int32_t reserved) override;
  int32_t GetJpegQuality() override;
  void SetImageMapInUse(int32_t inUse) override;
  AString GetImpWarningName(int32_t bits) override;
  void SendOEMLogLine(const char* source, int32_t level, const char* text) override;

  AString TranslateDriverToVarrowMicrCodeLine(const AString& raw);
  AString TranslateDriverToVarrowOcrCodeLine(const AString& raw);
  void FirePassthoughEvent(AString device, AString eventName, AString arguments, int32_t itemId);
  void ReceivePassThroughMessage(AString device, AString xml) override;

  int32_t GetTransportState() const { return m_transportState; }
  void SetTransportState(int32_t state) { m_transportState = state; }
  BrenvikApiWrapper* Wrapper() const { return m_wrapper.get(); }
  PluginIniFileReader& UniqueOptions() { return m_uniqueOptions; }
  PluginIniFileReader& GenericOptions() { return m_genericOptions; }
  const AString& Model() const { return m_model; }
  const AString& FirmwareVersion() const { return m_firmware; }
  const AString& SerialNumber() const { return m_serial; }
  const AString& DriverApiVersion() const { return m_apiVersion; }
  int32_t PocketCount() const { return m_pocketCount; }
  const AString& OptionFilePath() const { return m_optionFile; }
  const AString& LocalProgramFolder() const { return m_programFolder; }

  bool ExceptionReported() const { return m_exceptionReported; }
  bool NoInkCartridge() const { return m_missingInkCartridge; }
  bool GammaCorrectionOn() const { return m_gammaCorrectionOn; }
  const ImageQualityRecord& ImageQuality() const { return m_imageQuality; }
  int32_t NewItemCounter() const { return m_newItemCounter; }
  // The folder of the gamma curve files: the local data folder.
  const AString& GammaFolder() const { return m_localDataFolder; }

  // Test seams: the bound of each wait of the driver thread for the host (60 s), and the pause
  // between the status reads of the no-device check.
  static void SetWaitBoundForTests(DWORD ms);
  static void SetSleepForTests(void (*sleep)(DWORD ms));

  KT_DECLARE_MESSAGES()
  LRESULT OnLoadProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnDoEndOfUpstreamData(WPARAM wParam, LPARAM lParam);
  LRESULT OnDoItemFinished(WPARAM wParam, LPARAM lParam);
  LRESULT OnStartFeedingRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnSetItemOutputReady(WPARAM wParam, LPARAM lParam);
  LRESULT OnFeedingStoppedMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnCallbackException(WPARAM wParam, LPARAM lParam);
  LRESULT OnEndedExceptionHandling(WPARAM wParam, LPARAM lParam);
  LRESULT OnItemInPocket(WPARAM wParam, LPARAM lParam);
  LRESULT OnScannerInkCallback(WPARAM wParam, LPARAM lParam);

  static const char* const kVersion;
  static const char* const kReleaseDate;
  static const char* const kOptionFileName;
  static const char* const kExpectedApiVersion;

 private:
  void MessageLog(const AString& line);
  void ErrorLog(const AString& line);
  bool LoadDriver();
  void TransportDead();
  // The value at a path of the generic or the unique options, by the path's root.
  AString Value(const char* path) const;
  void vfnSetupBrenvikTraceLogging();
  void SetupMicrDriverOptions();
  void SetupImageDriverOptions();
  void EnableWindowSpecificOptions();
  void LoadGammaCurves();
  void SetupInkjetDriverOptions();
  void SetupVirtualEndorsementDriverOptions();
  void EnableOtherDeviceOptions();
  void SetupOcrDriverOptions();
  bool SetupQelIqaDriverOptions();
  void SendExceptionXML(int32_t device, int32_t type, int32_t oem, int32_t severity, const AString& statusName,
                        const AString& deviceName, bool send);
  void NewItemReady(const AString& micr);
  // Waits for an event of the item flow within the bound; false at the bound (reported as an exception).
  bool WaitForHost(HANDLE handle, const char* what);

  int32_t m_transportState = TransportShutDown;
  std::unique_ptr<BrenvikApiWrapper> m_wrapper;
  XmlFileInfo m_initDocument;
  PluginIniFileReader m_genericOptions;
  PluginIniFileReader m_uniqueOptions;
  AString m_programFolder;
  AString m_optionFile;
  AString m_model = "Unknown";
  AString m_firmware = "Unknown";
  AString m_serial = "Unknown";
  AString m_apiVersion;
  int32_t m_pocketCount = 1;
  AString m_micrRemoveSpaces;
  AString m_virtualEndorsement;
  std::atomic<bool> m_missingInkCartridge{false};
  int32_t m_counters[3] = {0, 0, 0};
  HANDLE m_events[2] = {nullptr, nullptr};  // m_hNewItemCreated, m_hPocketEventFired
  HANDLE m_itemFinishedSem = nullptr;

  // Options.
  int32_t m_jpegQuality = 75;
  AString m_defaultImageFormat;
  AString m_traceDirectory;
  AString m_endorserIncrement;
  // Texts handed to the driver by address, kept until the next request.
  AString m_endorseCounter;
  AString m_endorseIncrement;
  AString m_endorseText;
  int32_t m_linearGamma[256];
  int32_t m_gammaTable[256];
  bool m_gammaCorrectionOn = false;
  // Whether the driver may be started again (terminated and probed): starting the scanner layer
  // unloads the feed path, so not while a status read has left a document there. Otherwise the
  // document is cleared from the record, as the start unloads it.
  bool MayRestartDriver();
  std::atomic<bool> m_documentDrawnIn{false};
  // What the trace step's re-probe of the last EnableOptions did.
  enum class Reprobe { Skipped, Answered, Failed };
  Reprobe m_reprobe = Reprobe::Skipped;

  // Feeding.
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<int32_t> m_newItemCounter{0};
  std::atomic<int32_t> m_upstreamCounter{0};
  std::atomic<int32_t> m_finishedCounter{0};
  std::atomic<int32_t> m_activeItems{0};
  std::atomic<bool> m_lastItem{false};
  std::atomic<bool> m_imageMapping{false};
  char m_rawOcr[1024] = {};
  bool m_ocrPending = true;
  bool m_thicknessPending = true;
  // The images of the document in flight: valid from its read until the driver thread releases
  // them; the upstream handler takes them under the lock.
  std::mutex m_imageLock;
  bool m_imagesValid = false;

  // Exceptions.
  std::atomic<bool> m_exceptionReported{false};
  ImageQualityRecord m_imageQuality;

  // The pass-through commands, on this object's driver, item records, options and host logs. The
  // current plug-in declares the same context: the commands are shared (pass_through_commands.h),
  // the answers are each plug-in's own (its driver wrapper, host interface, item record, options
  // and log).
  class PassThroughContext : public kt_passthrough::Context {
   public:
    explicit PassThroughContext(PluginMain& plugin) : m_plugin(plugin) {}
    bool HasDriver() override;
    int ParGet(int id, void* buffer) override;
    int ParSet(int id, intptr_t value) override;
    int UploadFirmware(void* record) override;
    bool FetchItem(const std::string& device, int32_t item, bool& found, kt_passthrough::ItemView& view) override;
    void ClearItem(const std::string& device, int32_t item) override;
    bool LastDocumentQuality(int32_t (&values)[4]) override;
    void ErrorLog(const std::string& line) override;
    void MessageLog(const std::string& line) override;
    std::string StatusName(int status) override;
    int32_t CurrentTransportState() override;
    std::string FirmwareVersion() override;
    std::string SerialNumber() override;
    std::string DriverApiVersion() override;
    kt_passthrough::RearEndorser RearEndorserOption() override;

   private:
    PluginMain& m_plugin;
  };
  static kt_passthrough::Variant PassThroughVariant();
  PassThroughContext m_passThroughContext{*this};
  kt_passthrough::Commands m_passThrough{m_passThroughContext, PassThroughVariant()};
};
