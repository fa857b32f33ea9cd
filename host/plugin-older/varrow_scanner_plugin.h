// The older host interface of the scanner plug-in, shared by the plug-in and the host stand-in:
// the host calls the one export VarrowScannerPlugin, drives the returned object through its table
// of virtual operations, and is called back through its own object. The slot order of both tables
// and the order of the interface classes' members are a layout contract between the two sides.
//
// Slot 0 of both tables is the object's destructor in the host's scheme. GCC gives a virtual
// destructor two table entries, so slot 0 is declared as one ordinary virtual operation and the
// destructors stay non-virtual: every operation keeps its slot number.
#pragma once
#include <cstdint>

#include "log_enums.h"
#include "xml_file_info.h"
#include "appframe.h"

using plugin_xml::XmlFileInfo;

// The host's state of one device (DeviceState) is the host protocol's, in log_enums.h.

// The host's object as the plug-in calls it (slots 0 to 38). Slots 6, 7, 8 and 38 take a format
// and values like printf; slot 5 one finished line.
class VarrowHostInterface {
 public:
  virtual void Destroy() {}                                                                   // 0
  virtual CWnd* GetMainWindow() = 0;                                                          // 1
  virtual void PluginInitializationComplete(int32_t failed) = 0;                              // 2
  virtual void RequestPluginDisconnect() = 0;                                                 // 3
  virtual void SendPassThroughMessage(AString device, AString xml) = 0;                       // 4
  virtual void CallLog(AString line) = 0;                                                     // 5
  virtual void ResultLog(const char* format, ...) = 0;                                        // 6
  virtual void ErrorLog(const char* format, ...) = 0;                                         // 7
  virtual void MessageLog(const char* format, ...) = 0;                                       // 8
  virtual void Slot9() {}                                                                     // 9
  virtual void Slot10() {}                                                                    // 10
  virtual void DevicesInitialized() = 0;                                                      // 11
  virtual void DeviceConnected(AString device) = 0;                                           // 12
  virtual void Slot13() {}                                                                    // 13
  virtual void ReadyToChangeOptions(AString device) = 0;                                      // 14
  virtual void OptionsEnabled(AString device) = 0;                                            // 15
  virtual void DeviceIsIdle(AString device) = 0;                                              // 16
  virtual void Slot17() {}                                                                    // 17
  virtual void StartedExceptionHandling(AString device, AString xml) = 0;                     // 18
  virtual void EndedExceptionHandling(AString device) = 0;                                    // 19
  virtual void EndorsementSetUp(AString device, int32_t number) = 0;                          // 20
  virtual void Slot21() {}                                                                    // 21
  virtual void Slot22() {}                                                                    // 22
  virtual void FeedingStopped(AString device, int32_t source, int32_t reason) = 0;            // 23
  virtual void Slot24() {}                                                                    // 24
  virtual void NewImage(AString device, const void* data, int32_t size, AString xml) = 0;     // 25
  virtual void EndOfUpstreamData(AString device, AString xml) = 0;                            // 26
  virtual void Slot27() {}                                                                    // 27
  virtual void ItemFinished(AString device, AString xml) = 0;                                 // 28
  virtual void Slot29() {}                                                                    // 29
  virtual void Slot30() {}                                                                    // 30
  virtual void Slot31() {}                                                                    // 31
  virtual void NewItem(AString device, AString xml) = 0;                                      // 32
  virtual void SetItemReference(AString device, void* reference, int32_t item) = 0;           // 33
  virtual void GetItemReference(AString device, void** reference, int32_t item) = 0;          // 34
  virtual void Slot35() {}                                                                    // 35
  virtual void Slot36() {}                                                                    // 36
  virtual void Slot37() {}                                                                    // 37
  virtual void DriverLog(const char* format, ...) = 0;                                        // 38

 protected:
  ~VarrowHostInterface() = default;
};

// The root of the interface classes: the version text, the unsupported-commands document and the
// iteration index of their enumeration.
class APIVersion {
 public:
  explicit APIVersion(const char* version);
  virtual void Destroy();  // slot 0

  AString GetAPIVersion() const { return m_version; }
  void AddUnsupportedCommand(const char* name, const char* reason);
  bool GetFirstUnsupportedCommand(AString& name, AString& reason);
  bool GetNextUnsupportedCommand(AString& name, AString& reason);

 protected:
  ~APIVersion() = default;
  AString m_version;
  XmlFileInfo m_unsupported;
  int32_t m_iteration = 0;
};

class VarrowToPluginInterface : public APIVersion {
 public:
  explicit VarrowToPluginInterface(const char* version) : APIVersion(version) {}
  virtual void UseVarrowInterface(VarrowHostInterface* host);                                 // 1
  virtual bool GetPluginDescription(AString& xml);                                            // 2
  virtual bool InitializePlugin(AString xml);                                                 // 3
  virtual bool ShutdownPlugin();                                                              // 4
  virtual bool GetErrors(AString& xml);                                                       // 5
  virtual void ReceivePassThroughMessage(AString device, AString xml);                        // 6

 protected:
  ~VarrowToPluginInterface() = default;
  VarrowHostInterface* m_host = nullptr;
};

class VarrowToPluginDeviceInterface : public VarrowToPluginInterface {
 public:
  explicit VarrowToPluginDeviceInterface(const char* version) : VarrowToPluginInterface(version) {}
  virtual int32_t AreDevicesAttached();                                                       // 7
  virtual bool InitializeDevices();                                                           // 8
  virtual bool ShutdownDevices();                                                             // 9
  virtual int32_t GetDeviceState(AString device);                                             // 10
  virtual bool GetDeviceConfiguration(AString device, AString& xml);                          // 11
  virtual bool GetUniqueOptionsSupported(AString device, AString& xml);                       // 12
  virtual bool PrepareToChangeOptions(AString device);                                        // 13
  virtual bool EnableOptions(AString device, AString generic, AString unique);                // 14

  void SetDeviceState(AString device, int32_t state) { (void)device; m_deviceState = state; }

 protected:
  ~VarrowToPluginDeviceInterface() = default;
  // The default check of an operation: true when the state is one of `accepted` (ending in -1);
  // otherwise the operation's wrong-state message goes to the host's error log.
  bool CheckState(const char* operation, AString& device, const int32_t* accepted);
  int32_t m_deviceState = DeviceState_Disconnected;
};

class VarrowToPluginScannerInterface : public VarrowToPluginDeviceInterface {
 public:
  explicit VarrowToPluginScannerInterface(const char* version) : VarrowToPluginDeviceInterface(version) {}
  virtual bool StartFeeding(AString device, int32_t source, int32_t count);                   // 15
  virtual bool StopFeeding(AString device);                                                   // 16
  virtual bool ProcessItem(AString device, AString xml);                                      // 17
  virtual bool SuspendItem(AString device, int32_t item);                                     // 18
  virtual bool SetEndorseText(AString device, int32_t number, AString text);                  // 19
  virtual bool EjectItems(AString device);                                                    // 20
  virtual bool ExceptionProcessed(AString device);                                            // 21
  virtual bool ExceptionProcessing(AString device, bool& handled, AString& xml);              // 22
  virtual bool ItemCreated(AString device, int32_t item);                                     // 23
  virtual bool ItemCompleted(AString device, int32_t item);                                   // 24
  virtual bool PluginHandlesImageFileSets();                                                  // 25
  virtual bool SetImageFileSetDirectory(AString directory);                                   // 26
  virtual bool SetImageFileSetHeaderText(AString text);                                       // 27
  virtual bool SetImageFileSetName(AString name);                                             // 28
  virtual bool SetImageFileSetItemText(AString text);                                         // 29
  virtual bool ClearTrack(AString device);                                                    // 30

 protected:
  ~VarrowToPluginScannerInterface() = default;
};

// A scope logger: "-> " and the text on entry, "<- " and the text on every exit; every "%" of the
// text doubled, so the host may pass the line through a printf-style writer.
class CallLogger {
 public:
  virtual ~CallLogger();
  virtual void Enter(const AString& text);
  virtual void Exit(const AString& text);
  virtual void Write(const AString& text) = 0;

 protected:
  CallLogger() = default;
  void Start(const char* format, va_list args);
  AString m_text;
  bool m_entered = false;
};

// Writes through host slot 5 once the host has handed its object over; drops the line before.
class PluginCallLogger : public CallLogger {
 public:
  PluginCallLogger(const char* format, ...);
  ~PluginCallLogger() override;
  void Write(const AString& text) override;

  static void SetTarget(VarrowHostInterface* host);
  static VarrowHostInterface* Target();
};

// The export the host calls: the plug-in object's interface part, or null.
typedef VarrowToPluginScannerInterface* (*VarrowScannerPluginFn)();
