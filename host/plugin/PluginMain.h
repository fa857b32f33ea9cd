// The KT scanner plug-in object: the description, the device probe, the shutdown, and the
// messages its worker thread handles. It is the driver library wrapper's DataTransfer.
#pragma once
#include <string>

#include <memory>

#include "BrenvikApiWrapper.h"
#include "PluginBase.h"
#include "PluginEnums.h"

// The messages of the worker thread.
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
};

class PluginMain : public PluginBase, public DataTransfer {
 public:
  explicit PluginMain(const std::string& version);
  ~PluginMain() override;

  bool GetPluginDescription(std::string& xml) override;
  DeviceStatus AreDevicesAttached() override;
  bool ShutdownPlugin() override;
  bool FeedingStopped(FeedingStoppedReason reason) override;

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

 private:
  TransportState m_TransportState = TransportShutDown;
  int m_JpegQuality = 0;
  std::unique_ptr<BrenvikApiWrapper> m_Driver;
};
