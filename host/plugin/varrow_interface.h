// The host interface as the plug-in object sees it: one operation per host callback, in the
// host's slot order. The defaults do nothing and answer the failure or the neutral value; the
// host-interface wrapper carries each call to the function the host handed over.
#pragma once
#include <cstdint>
#include <string>

#include "log_enums.h"

// No operation is pure, so a derived class can implement just the ones it needs and inherit a
// harmless answer for the rest. Because of that, a changed signature here would silently turn an
// implementation into an unrelated method, unless it is marked override as in the wrapper.
class VarrowInterface {
 public:
  // Virtual so that an implementation can be deleted through a VarrowInterface pointer.
  virtual ~VarrowInterface() = default;
  // 1 when the plug-in could not load its driver library.
  virtual void PluginInitializationComplete(bool noDriver) {}
  virtual void RequestPluginDisconnect() {}
  virtual void SendPassThroughMessage(std::string deviceId, std::string xml) {}
  // The default 0 is a plain number, not a separate failure signal.
  virtual int GetVarrowDeviceState(std::string deviceId) { return 0; }
  virtual void InitializingDevices() {}
  virtual void DevicesInitialized() {}
  virtual void DeviceConnected(std::string deviceId) {}
  virtual void DeviceDisconnected(std::string deviceId) {}
  // The yes/no notifications and endorsement requests answer true by default, so a plug-in object
  // talking to a bare VarrowInterface carries on as if the host had agreed.
  virtual bool ReadyToChangeOptions(std::string deviceId) { return true; }
  virtual bool OptionsEnabled(std::string deviceId) { return true; }
  virtual void DeviceIsIdle(std::string deviceId) {}
  virtual void ButtonPushed(std::string deviceId, ButtonType button) {}
  virtual void StartedExceptionHandling(std::string deviceId, std::string xml) {}
  virtual void EndedExceptionHandling(std::string deviceId) {}
  virtual bool UseBatchEndorseMode(std::string deviceId, TransportSide side) { return true; }
  virtual bool UseCurrentItemEndorseMode(std::string deviceId, TransportSide side) { return true; }
  virtual bool UseNextItemEndorseMode(std::string deviceId, TransportSide side, bool value) { return true; }
  virtual void FeedingStopped(std::string deviceId, FeedSource source, FeedingStoppedReason reason) {}
  virtual void NewItem(std::string deviceId, int item) {}
  // The image travels as a bare pointer with its size in bytes, unlike the strings, which are
  // passed by value.
  virtual void NewImage(std::string deviceId, const uint8_t* data, int size, std::string xml) {}
  virtual void EndOfUpstreamData(std::string deviceId, std::string xml) {}
  virtual void ItemSuspended(std::string deviceId, int item) {}
  virtual void ItemFinished(std::string deviceId, std::string xml) {}
  // The three file name requests answer false and leave name untouched, so the caller must look at
  // the result before using the name.
  virtual bool GetDriverOptionsFileName(std::string& name) { return false; }
  virtual bool GetGenericOptionsFileName(std::string& name) { return false; }
  virtual bool GetTransportInfoFileName(std::string& name) { return false; }
  virtual void NewItemEx(std::string deviceId, std::string xml) {}
  virtual bool SetItemReference(std::string deviceId, void* reference, int item) { return false; }
  // Answers false without writing reference, which keeps whatever value the caller gave it.
  virtual bool GetItemReference(std::string deviceId, void*& reference, int item) { return false; }
  virtual bool UsePluginDefinedEndorsementMode(std::string deviceId, TransportSide side, std::string xml) { return true; }
  virtual bool RequestItemEndorsement(std::string deviceId, TransportSide side, std::string xml) { return true; }
  // Answers true but does not write id, so the caller should set id before the call.
  virtual bool GetVarrowAppID(std::string text, int value, int& id) { return true; }
  virtual bool SendOEMLoggingMessage(std::string text) { return true; }
  virtual bool OemCleaningModeFinished(std::string deviceId, bool success) { return true; }
  virtual void VarrowCleaningBeginning() {}
};
