// The one object between the plain entry points and the plug-in object: host calls go through it
// to the plug-in object, and the plug-in object's calls to the host go through it to the plain
// functions the host handed over by name. It owns the plug-in object.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "plugin_interface.h"
#include "varrow_interface.h"

// Works in two directions. The first group of methods carries the host's calls to the plug-in
// object. The overrides carry the plug-in object's calls back to the host through a table of
// function addresses indexed by Callback. A new host callback therefore needs an enumerator, a
// name at the same position in the name table, an operation in VarrowInterface and an override
// here.
class VarrowCInterfaceWrapper : public VarrowInterface {
 public:
  // The host callbacks, in slot order, then the host's ReleaseMemory.
  enum Callback {
    // The enumerators count up from 0 and serve as indexes, so their order must match
    // kCallbackNames. For example, kNewItem is slot 18, kReleaseMemory is slot 35, and
    // kCallbackCount, which must stay last, makes both arrays 36 long.
    kPluginInitializationComplete, kRequestPluginDisconnect, kSendPassThroughMessage, kGetVarrowDeviceState,
    kInitializingDevices, kDevicesInitialized, kDeviceConnected, kDeviceDisconnected, kReadyToChangeOptions,
    kOptionsEnabled, kDeviceIsIdle, kButtonPushed, kStartedExceptionHandling, kEndedExceptionHandling,
    kUseBatchEndorseMode, kUseCurrentItemEndorseMode, kUseNextItemEndorseMode, kFeedingStopped, kNewItem, kNewImage,
    kEndOfUpstreamData, kItemSuspended, kItemFinished, kGetDriverOptionsFileName, kGetGenericOptionsFileName,
    kGetTransportInfoFileName, kNewItemEx, kSetItemReference, kGetItemReference, kUsePluginDefinedEndorsementMode,
    kRequestItemEndorsement, kGetVarrowAppID, kSendOEMLoggingMessage, kOemCleaningModeFinished,
    kVarrowCleaningBeginning, kReleaseMemory, kCallbackCount
  };
  // The bound is fixed by the enum, so leaving a name out of the definition still compiles: later
  // names move down one slot and the last entry becomes a null pointer.
  static const char* const kCallbackNames[kCallbackCount];

  VarrowCInterfaceWrapper();
  ~VarrowCInterfaceWrapper() override;
  // The wrapper owns the plug-in object through a raw pointer, and a copy would give that object
  // two owners.
  VarrowCInterfaceWrapper(const VarrowCInterfaceWrapper&) = delete;
  VarrowCInterfaceWrapper& operator=(const VarrowCInterfaceWrapper&) = delete;

  // Host to plug-in.
  std::string GetAPIVersion();
  // The address arrives without a type. Its signature is supplied again only where Get casts it,
  // so a mismatch between host and plug-in is not caught by the compiler.
  void SetVarrowFunction(std::string name, void* address);
  // Takes the host as one object of the same interface this wrapper implements, where
  // SetVarrowFunction takes it one function at a time.
  void UseVarrowInterface(VarrowInterface* host);
  bool GetPluginDescription(std::string& xml);
  bool InitializePlugin(std::string xml);
  bool ShutdownPlugin();
  bool GetErrors(std::string& xml);
  void ReceivePassThroughMessage(std::string deviceId, std::string xml);
  DeviceStatus AreDevicesAttached();
  bool InitializeDevices();
  bool ShutdownDevices();
  DeviceState GetDeviceState(std::string deviceId);
  bool GetDeviceConfiguration(std::string deviceId, std::string& xml);
  bool GetUniqueOptionsSupported(std::string deviceId, std::string& xml);
  bool PrepareToChangeOptions(std::string deviceId);
  bool EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml);
  bool StartFeeding(std::string deviceId, FeedSource source, int count);
  bool StopFeeding(std::string deviceId);
  bool ProcessItem(std::string deviceId, std::string xml);
  bool SuspendItem(std::string deviceId, int item);
  bool SetEndorseText(std::string deviceId, TransportSide side, std::string text);
  bool EjectItems(std::string deviceId);
  bool ExceptionProcessed(std::string deviceId);
  bool ExceptionProcessing(std::string deviceId, bool& flag, std::string& xml);
  bool ItemCreated(std::string deviceId, int item);
  bool ItemCompleted(std::string deviceId, int item);
  bool PluginHandlesImageFileSets();
  bool SetImageFileSetDirectory(const char* directory);
  bool SetImageFileSetHeaderText(const char* text);
  bool SetImageFileSetName(const char* name);
  bool SetImageFileSetItemText(const char* text);
  bool ClearTrack(std::string deviceId);
  bool StartOEMCleaningMode(std::string deviceId);
  bool CancelOEMCleaningMode(std::string deviceId);
  bool ValidateCleaningMode();

  // Plug-in to host.
  void PluginInitializationComplete(bool noDriver) override;
  // The overrides follow the slot order of Callback. kReleaseMemory has no override, because it is
  // not an operation the plug-in object can call through VarrowInterface.
  void RequestPluginDisconnect() override;
  void SendPassThroughMessage(std::string deviceId, std::string xml) override;
  int GetVarrowDeviceState(std::string deviceId) override;
  void InitializingDevices() override;
  void DevicesInitialized() override;
  void DeviceConnected(std::string deviceId) override;
  void DeviceDisconnected(std::string deviceId) override;
  bool ReadyToChangeOptions(std::string deviceId) override;
  bool OptionsEnabled(std::string deviceId) override;
  void DeviceIsIdle(std::string deviceId) override;
  void ButtonPushed(std::string deviceId, ButtonType button) override;
  void StartedExceptionHandling(std::string deviceId, std::string xml) override;
  void EndedExceptionHandling(std::string deviceId) override;
  bool UseBatchEndorseMode(std::string deviceId, TransportSide side) override;
  bool UseCurrentItemEndorseMode(std::string deviceId, TransportSide side) override;
  bool UseNextItemEndorseMode(std::string deviceId, TransportSide side, bool value) override;
  void FeedingStopped(std::string deviceId, FeedSource source, FeedingStoppedReason reason) override;
  void NewItem(std::string deviceId, int item) override;
  void NewImage(std::string deviceId, const uint8_t* data, int size, std::string xml) override;
  void EndOfUpstreamData(std::string deviceId, std::string xml) override;
  void ItemSuspended(std::string deviceId, int item) override;
  void ItemFinished(std::string deviceId, std::string xml) override;
  bool GetDriverOptionsFileName(std::string& name) override;
  bool GetGenericOptionsFileName(std::string& name) override;
  bool GetTransportInfoFileName(std::string& name) override;
  void NewItemEx(std::string deviceId, std::string xml) override;
  bool SetItemReference(std::string deviceId, void* reference, int item) override;
  bool GetItemReference(std::string deviceId, void*& reference, int item) override;
  bool UsePluginDefinedEndorsementMode(std::string deviceId, TransportSide side, std::string xml) override;
  bool RequestItemEndorsement(std::string deviceId, TransportSide side, std::string xml) override;
  bool GetVarrowAppID(std::string text, int value, int& id) override;
  bool SendOEMLoggingMessage(std::string text) override;
  bool OemCleaningModeFinished(std::string deviceId, bool success) override;
  void VarrowCleaningBeginning() override;

  // Lends the pointer without giving up ownership: the caller must not delete it, and it is null
  // as long as no plug-in object has been set.
  PluginInterface* GetPlugin() const { return m_Plugin; }

 private:
  // F must be the exact function pointer type of the slot, calling convention included, since the
  // cast checks nothing. A slot that holds null gives a null function pointer, so test the result
  // before calling it, and call that same result instead of loading the slot a second time.
  template <class F>
  F Get(Callback c) const {
    // There is no range check: c must be below kCallbackCount. The load is atomic, so a reader on
    // another thread sees either the old or the new address whole.
    return reinterpret_cast<F>(m_Callbacks[c].load());
  }
  // Takes the slot as a parameter because the three file name requests have the same signature and
  // differ only in the callback they reach.
  bool GetFileName(Callback c, std::string& name);

  // Written by the host before it starts the plug-in, read from any thread afterwards.
  std::atomic<void*> m_Callbacks[kCallbackCount];
  // Owned by the wrapper, and null until a plug-in object is there.
  PluginInterface* m_Plugin = nullptr;
};

// The module's one plug-in object: made on first request (a PluginMain with "4.1.0"), the same one
// until it is deleted.
PluginInterface* GetPluginObject();
// A pointer taken earlier from GetPluginObject must not be used after this call.
void DeletePluginObject();
