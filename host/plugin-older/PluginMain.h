// The older plug-in's one concrete object: start-up and shut-down of the driver and the scanner,
// the description and device configuration documents, the transport state, and the reports of the
// driver wrapper.
#pragma once
#include <cstdint>
#include <memory>

#include "BrenvikApiWrapper.h"
#include "PluginBase.h"
#include "PluginIniFileReader.h"

// The values are written out because the state travels as a plain int32_t, in m_transportState as
// well as in its getter and setter.
enum TransportState : int32_t {
  TransportShutDown = 0,
  TransportStartingUp = 1,
  TransportChangeOptions = 2,
  TransportEnablingOptions = 3,
  TransportReadyToFeed = 4,
  TransportFeeding = 5,
  TransportExceptionInProgress = 6,
  TransportShuttingDown = 7,
};

const char* GetTransportStateName(int32_t state);

// Two roles meet in one object: the plug-in's calls are overrides from PluginBase, and the
// driver's upload progress comes in through DataTransfer.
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

  // DataTransfer: the upload progress, from the driver's thread.
  void LoadProgress(int32_t percent, int32_t reserved) override;
  void FirePassthoughEvent(AString device, AString eventName, AString arguments, int32_t itemId);

  int32_t GetTransportState() const { return m_transportState; }
  // Stores whatever it is given, without checking that the step from the current state makes
  // sense; keeping the order is up to the callers.
  void SetTransportState(int32_t state) { m_transportState = state; }
  // Lends the wrapper without giving it away: m_wrapper keeps ownership, callers must not delete
  // the pointer, and it is null while no wrapper has been created.
  BrenvikApiWrapper* Wrapper() const { return m_wrapper.get(); }
  // Hands out the member itself, so whatever a caller changes through it changes the plug-in's own
  // options.
  PluginIniFileReader& UniqueOptions() { return m_uniqueOptions; }
  PluginIniFileReader& GenericOptions() { return m_genericOptions; }
  const AString& Model() const { return m_model; }
  const AString& FirmwareVersion() const { return m_firmware; }
  const AString& SerialNumber() const { return m_serial; }
  const AString& DriverApiVersion() const { return m_apiVersion; }
  int32_t PocketCount() const { return m_pocketCount; }
  const AString& OptionFilePath() const { return m_optionFile; }
  const AString& LocalProgramFolder() const { return m_programFolder; }

  KT_DECLARE_MESSAGES()
  LRESULT OnLoadProgress(WPARAM wParam, LPARAM lParam);

  static const char* const kVersion;
  static const char* const kReleaseDate;
  static const char* const kOptionFileName;
  static const char* const kExpectedApiVersion;

 private:
  void MessageLog(const AString& line);
  void ErrorLog(const AString& line);
  bool LoadDriver();

  int32_t m_transportState = TransportShutDown;
  // Members are destroyed in reverse order of declaration, so the wrapper outlives the documents,
  // options and strings declared below it. Moving it changes that order.
  std::unique_ptr<BrenvikApiWrapper> m_wrapper;
  XmlFileInfo m_initDocument;
  PluginIniFileReader m_genericOptions;
  PluginIniFileReader m_uniqueOptions;
  AString m_programFolder;
  AString m_optionFile;
  // The model, firmware and serial number getters return "Unknown" until real values are stored
  // here.
  AString m_model = "Unknown";
  AString m_firmware = "Unknown";
  AString m_serial = "Unknown";
  AString m_apiVersion;
  int32_t m_pocketCount = 1;
  AString m_micrRemoveSpaces;
  AString m_virtualEndorsement;
  bool m_missingInkCartridge = false;
  void* m_imageQuality = nullptr;
  int32_t m_counters[3] = {0, 0, 0};
  // Raw handles close nothing by themselves, unlike m_wrapper, which frees what it owns; code that
  // fills these must also close them.
  HANDLE m_events[2] = {nullptr, nullptr};
};
