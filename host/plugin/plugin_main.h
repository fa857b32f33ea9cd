// The KT scanner plug-in object: the description, the start-up of the driver and the scanner,
// the device configuration, the unique options catalogue, the option enabling that turns the
// host's option documents into driver settings, the shutdown, and the messages its worker thread
// handles. It is the driver library wrapper's DataTransfer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "brenvik_api_wrapper.h"
#include "plugin_base.h"
#include "plugin_enums.h"
#include "pass_through_commands.h"
#include "plugin_ini_file_reader.h"
#include "vdx_status_codes.h"

// The messages of the worker thread. The older plug-in's hidden window takes the same messages
// from 3026 to 3036 by the same numbers; there the idle report is 2025 (here 3034) and 3037 is the
// driver's load progress (here the end of the thread for the shutdown).
enum PluginMessage : uint32_t {
  UM_DoEndOfUpstreamData = 3026,
  UM_DoItemFinished = 3027,
  UM_StartFeedingRequest = 3028,
  UM_SetItemOutputReady = 3029,
  UM_FeedingStopped = 3030,
  UM_CallbackExceptionDetected = 3031,
  UM_EndedExceptionHandling = 3033,
  UM_DeviceIsIdle = 3034,
  UM_ItemInPocket = 3035,
  UM_ScannerInkCallback = 3036,
  UM_FinishForShutdown = 3037,
};

// A manual-reset event, not signalled at first, closed with its owner.
class ManualResetEvent {
 public:
  ManualResetEvent() : m_Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ManualResetEvent() {
    if (m_Handle) CloseHandle(m_Handle);
  }
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;
  HANDLE Handle() const { return m_Handle; }

 private:
  HANDLE m_Handle;
};

// What the plug-in keeps of one item; the host holds the only reference from SetItemReference to
// ItemCompleted. The record counts after the host-visible fields size the two arrays (the records
// are those of pass_through_commands.h).
struct ExtraItemInfo {
  MicrCharRecord* MicrCharInfo;
  OcrCharRecord* OcrCharPositions;
  int32_t Thickness, ThicknessMax, ThicknessMin;
  int32_t IqaBrightnessResult, IqaBrightnessValue, IqaFileSizeResult, IqaFileSizeValue;
  int32_t MicrCharCount, OcrCharCount;
};

// The file name of the plug-in's own option INI file (in the local data directory).
extern const char kPluginIniFileName[];
// The driver version the host was built against.
extern const char kExpectedDriverVersion[];

class PluginMain : public PluginBase, public DataTransfer {
 public:
  explicit PluginMain(const std::string& version);
  ~PluginMain() override;

  bool GetPluginDescription(std::string& xml) override;
  bool InitializePlugin(std::string xml) override;
  bool InitializeDevices() override;
  DeviceStatus AreDevicesAttached() override;
  bool ShutdownPlugin() override;
  bool GetDeviceConfiguration(std::string deviceId, std::string& xml) override;
  bool GetUniqueOptionsSupported(std::string deviceId, std::string& xml) override;
  bool PrepareToChangeOptions(std::string deviceId) override;
  bool EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) override;
  bool FeedingStopped(FeedingStoppedReason reason) override;

  // Feeding and the document flow.
  bool StartFeeding(std::string deviceId, FeedSource source, int count) override;
  bool StopFeeding(std::string deviceId) override;
  bool ProcessItem(std::string deviceId, std::string xml) override;
  bool SuspendItem(std::string deviceId, int item) override;
  bool ItemCreated(std::string deviceId, int item) override;
  bool ItemCompleted(std::string deviceId, int item) override;
  bool ExceptionProcessing(std::string deviceId, bool& flag, std::string& xml) override;
  bool ExceptionProcessed(std::string deviceId) override;
  void RequestNextItem();  // with m_DriverLock held
  bool ProcessNewItem();  // false when the object goes away meanwhile
  void OnNewItemReady(const std::string& codeLine, ExtraItemInfo* info);
  void DeleteAllActiveItems();
  void ProvideImages(const std::string& itemNumber);
  void TranslateDriverToVarrowMicrCodeLine(const std::string& driverText, std::string& result);
  void TranslateDriverToVarrowOcrCodeLine(const std::string& driverText, std::string& result);
  void GetQelIQA(ExtraItemInfo* info);
  // The bound of the wait for the host's ItemCreated, of this object (60 s).
  void SetItemCreatedBound(uint32_t ms) { m_ItemCreatedBoundMs = ms; }
  // The bound of ShutdownPlugin's wait for the end of a batch it stopped: the wait starts again
  // with every step of the batch (10 s).
  void SetShutdownQuietBound(uint32_t ms) { m_ShutdownQuietMs = ms; }
  const char* GetOcrText() const { return m_OcrText; }

  // DataTransfer: what the driver's threads report.
  void CbrMicr() override;
  void CbrDocRead() override;
  void VdxNoPaperCallBack(uint32_t reason, uint32_t page, uint32_t status, uint32_t expected) override;
  void VdxExceptionCallBack(uint32_t status) override;
  void ReadStartFailed(int32_t status, int32_t minusOne) override;
  void CbrImpWarning(uint32_t reason, uint32_t value1, uint32_t value2) override;

  // Endorsement and pass-through requests.
  bool SetEndorseText(std::string deviceId, TransportSide side, std::string text) override;
  bool SetEndorsementPosition(int endorser, int position);
  void CalculateEndorsementOffset(int position);
  void ReceivePassThroughMessage(std::string deviceId, std::string xml) override;

  // Exceptions.
  void FireDeviceException(int status);
  void ReportException(int status, const std::string& deviceId, bool send);
  void SendExceptionXML(const std::string& deviceId, int severity, int type, int device, int kind, int status,
                        std::string description, std::string instructions, bool useMessageFile = true);
  // The status of the exception the host hears when it did not confirm an item in time.
  static const int kItemNotConfirmed = VDX_TIMEOUT;
  std::string GetExceptionMessage(const std::string& section, const std::string& key);

  // The steps of EnableOptions, in their order. The trace step answers false when the scanner no
  // longer answers its probe (the transport is then dead and the options are not enabled).
  bool vfnSetupBrenvikTraceLogging();
  void SetupMicrDriverOptions();
  void EnableImageOptions();
  void SetupImageDriverOptions();
  void EnableWindowSpecificOptions();
  void LoadGammaCurves();
  void ReadRearEndorserType();
  void SetupPhysicalEndorseOptions();
  void SetupVirtualEndorseOptions();
  void EnableOtherDeviceOptions();
  void SetupOcrDriverOptions();
  bool SetupQelIqaDriverOptions();

  // DataTransfer: the driver's loading progress, paced by the unique option LoadingInterval.
  void LoadProgress(uint32_t progress, uint32_t unused) override;
  // A pass-through event to the host (dropped without a host interface).
  void FirePassthroughEvent(std::string deviceId, std::string eventName, std::string arguments, int32_t itemId);
  // The plug-in's names of driver statuses for its own log lines.
  std::string ErrorCodeToString(int status, int parameterId = 0, int sizeCode = 4);

  // What start-up and the options left.
  const std::string& GetTransportModel() const { return m_TransportModel; }
  const std::string& GetFirmwareVersion() const { return m_FirmwareVersion; }
  const std::string& GetSerialNumber() const { return m_SerialNumber; }
  const std::string& GetDriverApiVersion() const { return m_DriverApiVersion; }
  const std::string& GetLocalDataDirectory() const { return m_LocalDataDirectory; }
  const std::string& GetOptionIniPath() const { return m_OptionIniPath; }
  const std::string& GetDriverPath() const { return m_DriverPath; }
  bool UVImagesAvailable() const { return m_UVImagesAvailable; }
  bool OEMLoggingEnabled() const { return m_OEMLoggingEnabled; }
  bool GammaCorrectionOn() const { return m_GammaCorrectionOn; }
  bool ExceptionInProgress() const { return m_ExceptionInProgress; }
  void SetExceptionInProgress(bool value) { m_ExceptionInProgress = value; }
  HANDLE PocketEventFired() const { return m_hPocketEventFired.Handle(); }
  HANDLE NewItemCreated() const { return m_hNewItemCreated.Handle(); }
  const PluginIniFileReader& GenericOptions() const { return m_GenericOptions; }
  const PluginIniFileReader& UniqueOptions() const { return m_UniqueOptions; }
  // The last loading progress seen by any plug-in object of the process (-1 at first).
  static int32_t LastLoadingProgress();

  // DataTransfer: the four operations that sit on the driver wrapper directly.
  int GetJpegQuality() override { return m_JpegQuality; }
  void SetImageMapInUse(bool inUse) override { m_ImageMapInUse = inUse; }
  std::string GetImpWarningName(uint32_t value) override;
  void SendOEMLogLine(std::string source, int level, std::string text) override;

  // The driver library wrapper (made by the plug-in's start); the plug-in object owns it.
  void SetDriverWrapper(std::unique_ptr<BrenvikApiWrapper> wrapper);
  BrenvikApiWrapper* GetDriverWrapper() const { return m_Driver.get(); }
  void SetJpegQuality(int quality) { m_JpegQuality = quality; }

  void SetTransportState(TransportState state);
  // The host did not confirm an item in time: the scan is stopped and the host hears its own fault.
  void OnItemNotConfirmed(int32_t item);
  TransportState GetTransportState() const { return m_TransportState; }
  void OnTransportDead();

  // Message handlers (their work is added with the document flow).
  void DoEndOfUpstreamData(uintptr_t wparam, uintptr_t lparam);
  void DoItemFinished(uintptr_t wparam, uintptr_t lparam);
  void OnStartFeedingRequest(uintptr_t wparam, uintptr_t lparam);
  void OnSetItemOutputReady(uintptr_t wparam, uintptr_t lparam);
  void OnFeedingStopped(uintptr_t wparam, uintptr_t lparam);
  void OnCallbackException(uintptr_t wparam, uintptr_t lparam);
  void OnEndedExceptionHandling(uintptr_t wparam, uintptr_t lparam);
  void OnDeviceIsIdle(uintptr_t wparam, uintptr_t lparam);
  void OnItemInPocket(uintptr_t wparam, uintptr_t lparam);
  void OnScannerInkCallback(uintptr_t wparam, uintptr_t lparam);
  void OnFinishForShutdown(uintptr_t wparam, uintptr_t lparam);

 private:
  // ShutdownPlugin's last steps on the worker: the items still announced deleted, exception
  // handling ended, and the host told that feeding stopped and the device is idle.
  void FinishForShutdown();
  // Waits until the transport leaves TransportFeeding; false when the batch made no step for the
  // quiet bound.
  bool WaitForFeedingEnd();
  // Whether an item's upstream data and finish stay unsent (it is deleted when exception handling
  // ends).
  bool ItemHeldBack(int32_t item) const;
  // The identity from the scanner's inquiry text: maker, model, firmware version.
  void SplitInquiry(const std::string& inquiry);
  // The wrapper, taken out from under the driver's and the worker's threads (see m_DriverLock).
  std::unique_ptr<BrenvikApiWrapper> TakeDriverWrapper();

  std::atomic<int32_t> m_ActiveItems{0};
  std::atomic<uint32_t> m_ItemCreatedBoundMs{60000};
  uint32_t m_ShutdownQuietMs = 10000;
  // Set while ShutdownPlugin ends a batch: an announced item goes on without the host's ItemCreated.
  std::atomic<bool> m_ShuttingDown{false};
  // The first item the host did not confirm in time (0: none): it and the items after it are
  // deleted, not sent on.
  std::atomic<int32_t> m_FirstUnconfirmedItem{0};
  // Every change of the transport state and every step of the batch, for ShutdownPlugin's wait.
  std::mutex m_StepMutex;
  std::condition_variable m_Step;
  uint64_t m_Steps = 0;
  void CountStep();
  std::string m_LocalDataDirectory;
  std::atomic<bool> m_FeedingStopRequested{false};
  std::atomic<int32_t> m_RequestedItemCount{0};
  char m_OcrText[1024] = {};
  int32_t m_LinearGamma[256];
  int32_t m_GammaTable[256];  // the curve being read; the driver copies it during the call
  bool m_GammaCorrectionOn = false;
  bool m_UVImagesAvailable = false;
  bool m_OEMLoggingEnabled = false;
  PluginIniFileReader m_GenericOptions;
  PluginIniFileReader m_UniqueOptions;
  std::string m_DriverPath;
  std::string m_EndorserOverlayText, m_EndorserBitmapFile;
  // Texts whose address the driver is given.
  std::string m_VirtualEndorseBuffer, m_PhysicalEndorseBuffer;
  std::atomic<int32_t> m_NewItemCounter{0}, m_UpstreamCounter{0}, m_FinishedCounter{0};
  ManualResetEvent m_hPocketEventFired;
  ManualResetEvent m_hNewItemCreated;
  // Set as the object goes away, once its worker has stopped: a driver thread in one of the
  // document flow's waits goes on and leaves the plug-in at once.
  ManualResetEvent m_hStopping;
  // Set by ShutdownPlugin: a driver thread waiting for the host's ItemCreated goes on without it.
  ManualResetEvent m_hShutdownStarted;
  std::string m_TransportModel = "Unknown";
  std::string m_FirmwareVersion = "Unknown";
  std::string m_SerialNumber = "Unknown";
  std::string m_DriverApiVersion;
  std::string m_OptionIniPath;
  int m_JpegQuality = 0;
  std::atomic<bool> m_NoInkCartridge{false};
  std::atomic<bool> m_ReadThickness{true};
  std::atomic<bool> m_LastItemReached{false};
  std::atomic<bool> m_ExceptionInProgress{false};
  std::atomic<bool> m_ReadOcr{true};
  std::atomic<TransportState> m_TransportState{TransportStartingUp};
  // The pass-through commands, on this object's driver, item records and log. The older plug-in
  // declares the same context: the commands are shared (pass_through_commands.h), the answers are
  // each plug-in's own (its driver wrapper, host interface, item record, options and log).
  class PassThroughContext : public kt_passthrough::Context {
   public:
    explicit PassThroughContext(PluginMain& plugin) : m_Plugin(plugin) {}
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
    PluginMain& m_Plugin;
  };
  PassThroughContext m_PassThroughContext{*this};
  kt_passthrough::Commands m_PassThrough{m_PassThroughContext, kt_passthrough::Variant()};
  // Held by the driver's threads and the worker while they call through the wrapper, never while
  // they wait for the host or the worker: the wrapper is taken away under it, so it is never
  // deleted under a thread inside it, and a thread that finds it gone leaves the driver alone. It
  // is not held while the wrapper is deleted, whose driver waits for its threads to end.
  std::mutex m_DriverLock;
  // Last: deleted first by the destructor, so the driver's threads are drained before the events
  // they wait on are closed.
  std::unique_ptr<BrenvikApiWrapper> m_Driver;
};
