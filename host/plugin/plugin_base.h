// The generic scanner plug-in: the one device's id and state, the imaging options read from the
// host's generic options, the feed request, and the message dispatcher whose worker thread does
// the slow work.
#pragma once
// The system's headers first: the dispatcher's header then takes back the names PostMessage and
// SendMessage from the Win32 macros for every file that includes this one.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "message_dispatcher.h"
#include "plugin_interface.h"

class PluginBase : public PluginInterface {
 public:
  using Handler = std::function<void(uintptr_t wparam, uintptr_t lparam)>;

  explicit PluginBase(const std::string& version);
  ~PluginBase() override;

  void UseVarrowInterface(VarrowInterface* host) override;
  bool ShutdownPlugin() override;
  bool EnableOptions(std::string deviceId, std::string genericXml, std::string uniqueXml) override;
  bool StartFeeding(std::string deviceId, FeedSource source, int count) override;
  virtual bool FeedingStopped(FeedingStoppedReason reason);
  virtual void OnRepeatingMessage(uint32_t id) {}
  virtual bool NeedRearEndorser(XmlFileInfo& genericOptions);
  virtual void ReadImagingOptions(XmlFileInfo& genericOptions);

  void ChangeDeviceState(std::string deviceId, DeviceState state);
  static bool IsOptionTrue(XmlFileInfo& document, const std::string& path);
  std::string CreateNewImageXmlString(std::string itemNumber, TransportSide side, ImageColorType colorType);

  void RegisterHandler(uint32_t id, Handler handler);
  void PostMessage(uint32_t id, uintptr_t wparam, uintptr_t lparam);
  void SendMessage(uint32_t id, uintptr_t wparam, uintptr_t lparam);
  void RegisterRepeatingHandler(uint32_t id);
  void PostRepeatingMessage(uint32_t id, int64_t intervalMs);
  void QuitRepeatingMessage(uint32_t id);

  // What the options and the feed request left.
  const std::string& GetDeviceId() const { return m_DeviceId; }
  void SetDeviceId(const std::string& id) { m_DeviceId = id; }
  DeviceState GetCurrentDeviceState() const { return m_CurrentState; }
  bool m_NeedRearEndorser = false;
  bool UsePhysicalEndorser = false;
  bool UseVirtualEndorsement = false;
  bool m_NeedImaging = false;
  bool m_Window1Needed = false, m_Window2Needed = false, m_Window3Needed = false;
  bool m_UVNeeded = false;
  bool m_ImageMapInUse = false;
  bool m_FrontImagesNeeded = false;
  bool m_NeedFrontImage1 = false, m_NeedFrontImage2 = false, m_NeedFrontImage3 = false;
  bool m_NeedFrontUVBitonalImage = false, m_NeedFrontUVGrayscaleImage = false;
  bool m_RearImagesNeeded = false;
  bool m_NeedRearImage1 = false, m_NeedRearImage2 = false, m_NeedRearImage3 = false;
  FeedSource m_FeedSource = FeedSourceUnknown;
  int m_ItemCount = 0;

 protected:
  // Stops the worker and drops its queue (a derived class calls it before its own members go).
  void StopMessages();
  // Stops the worker for good: messages posted or sent later are dropped, so no thread of the
  // plug-in runs again until OpenMessages.
  void CloseMessages();
  void OpenMessages() { m_MessagesClosed = false; }

 private:
  std::string m_DeviceId;
  DeviceState m_CurrentState = DeviceState_Disconnected;
  std::atomic<bool> m_MessagesClosed{false};
  // Last member: destroyed first, so its worker stops before anything it might use goes.
  MessageDispatcher m_Dispatcher;
};
