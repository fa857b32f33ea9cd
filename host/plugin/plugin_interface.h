// The plug-in object as the host-interface wrapper sees it: the API version with its list of
// unsupported commands, and one operation per host operation with a default behaviour.
#pragma once
#include <cstdint>
#include <string>

#include "log_enums.h"
#include "varrow_interface.h"
#include "xml_element_info.h"

// Base of the plug-in object. The version text is taken at construction and has no setter here,
// while the unsupported commands gather in an XML document held by value, each with the reason
// given for it. Both reads through that list are non-const and pass their results back by
// reference, with the bool as the answer. The virtual destructor lets a plug-in be deleted through
// this type.
class APIVersion {
 public:
  explicit APIVersion(const std::string& version);
  virtual ~APIVersion();

  std::string GetAPIVersion() const { return m_Version; }
  void AddUnsupportedCommand(const std::string& name, const std::string& reason);
  bool GetFirstUnsupportedCommand(std::string& name, std::string& reason);
  bool GetNextUnsupportedCommand(std::string& name, std::string& reason);

 private:
  std::string m_Version;
  XmlFileInfo m_Unsupported;
  int m_Cursor = 0;
};

// The defaults let a plug-in override just the operations it supports. Many answer true without
// doing anything, so an operation left out looks successful to the caller, and a default with an
// output string leaves that string as the caller passed it.
class PluginInterface : public APIVersion {
 public:
  explicit PluginInterface(const std::string& version) : APIVersion(version) {}
  ~PluginInterface() override = default;

  // One state is kept for the whole object: the device id takes no part, so a report for one id is
  // what GetDeviceState answers for another.
  void SetDeviceState(std::string deviceId, DeviceState state) { m_ReportedState = state; }
  VarrowInterface* GetVarrowInterface() const { return m_Host; }

  // The pointer is borrowed: nothing here deletes it, so the host must outlive its use. It is null
  // until this is called, which is why callers test GetVarrowInterface() first.
  virtual void UseVarrowInterface(VarrowInterface* host) { m_Host = host; }
  virtual bool GetPluginDescription(std::string& xml) { return true; }
  virtual bool InitializePlugin(std::string xml) { return true; }
  virtual bool ShutdownPlugin() { return true; }
  virtual bool GetErrors(std::string& xml) { return false; }
  virtual void ReceivePassThroughMessage(std::string deviceId, std::string xml) {}
  // Unknown rather than detached, because this default probes nothing.
  virtual DeviceStatus AreDevicesAttached() { return DeviceStatusUnknown; }
  virtual bool InitializeDevices() { return true; }
  virtual bool ShutdownDevices() { return true; }
  virtual DeviceState GetDeviceState(std::string deviceId) { return m_ReportedState; }
  virtual bool GetDeviceConfiguration(std::string deviceId, std::string& xml) { return true; }
  virtual bool GetUniqueOptionsSupported(std::string deviceId, std::string& xml) { return true; }
  virtual bool PrepareToChangeOptions(std::string deviceId) {
    m_ReportedState = DeviceState_PreparingToChangeOptions;
    return true;
  }
  virtual bool EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) {
    m_ReportedState = DeviceState_EnablingOptions;
    return true;
  }
  // The defaults record progress in the stored state: PrepareToChangeOptions, EnableOptions and
  // StartFeeding move it through PreparingToChangeOptions and EnablingOptions to Feeding. The
  // default StopFeeding does not move it back, so it stays Feeding until another call sets it.
  virtual bool StartFeeding(std::string deviceId, FeedSource source, int count) {
    m_ReportedState = DeviceState_Feeding;
    return true;
  }
  virtual bool StopFeeding(std::string deviceId) { return true; }
  virtual bool ProcessItem(std::string deviceId, std::string xml) { return true; }
  virtual bool SuspendItem(std::string deviceId, int item) { return true; }
  virtual bool SetEndorseText(std::string deviceId, TransportSide side, std::string text) { return true; }
  virtual bool EjectItems(std::string deviceId) { return true; }
  virtual bool ExceptionProcessed(std::string deviceId) { return true; }
  virtual bool ExceptionProcessing(std::string deviceId, bool& flag, std::string& xml) {
    flag = true;
    return true;
  }
  virtual bool ItemCreated(std::string deviceId, int item) { return true; }
  virtual bool ItemCompleted(std::string deviceId, int item) { return true; }
  // This false goes with the four setters below, which refuse by default too; a plug-in that
  // answers true here has to override them as well.
  virtual bool PluginHandlesImageFileSets() { return false; }
  virtual bool SetImageFileSetDirectory(const char* directory) { return false; }
  virtual bool SetImageFileSetHeaderText(const char* text) { return false; }
  virtual bool SetImageFileSetName(const char* name) { return false; }
  virtual bool SetImageFileSetItemText(const char* text) { return false; }
  virtual bool ClearTrack(std::string deviceId) { return false; }
  virtual bool StartOEMCleaningMode(std::string deviceId) { return false; }
  virtual bool CancelOEMCleaningMode(std::string deviceId) { return false; }
  virtual bool ValidateCleaningMode() { return true; }

 private:
  VarrowInterface* m_Host = nullptr;
  DeviceState m_ReportedState = DeviceState_Disconnected;
};

// What the driver library wrapper reports to its plug-in object, in fixed order.
class DataTransfer {
 public:
  virtual ~DataTransfer() = default;
  // The empty bodies let a receiver override just the reports it handles.
  virtual void VdxNoPaperCallBack(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {}
  virtual void CbrDocRead() {}
  virtual void VdxExceptionCallBack(uint32_t value) {}
  virtual void CbrMicr() {}
  virtual void CbrImpWarning(uint32_t a, uint32_t b, uint32_t c) {}
  virtual void ReadStartFailed(int32_t status, int32_t minusOne) {}
  virtual void Unused(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {}
  virtual void LoadProgress(uint32_t a, uint32_t b) {}
  virtual int GetJpegQuality() { return 0; }
  virtual void SetImageMapInUse(bool inUse) {}
  virtual std::string GetImpWarningName(uint32_t value) { return std::string(); }
  virtual void SendOEMLogLine(std::string source, int level, std::string text) {}
};
