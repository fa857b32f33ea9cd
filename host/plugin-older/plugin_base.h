// The base of the older plug-in's object: a framework window (a hidden child of the host's main
// window, on the host's thread) and the interface the host drives. Work that must not run inside a
// host call, and everything driver threads report, is posted to the window and runs later on the
// host's thread, one message at a time, in posting order.
#pragma once
#include <cstdint>

#include "varrow_scanner_plugin.h"

// printf formatting into a new text: the plug-in's log lines and the values it writes.
AString FormatText(const char* format, ...);

// The messages of the hidden window. The current plug-in's worker thread takes the same messages
// from 3026 to 3036 by the same numbers; there the idle report is 3034 (here 2025) and 3037 ends
// the thread for the shutdown (here the driver's load progress).
enum PluginWindowMessage : UINT {
  UM_DeviceIsIdle = 2025,
  UM_DoEndOfUpstreamData = 3026,
  UM_DoItemFinished = 3027,
  UM_StartFeedingRequest = 3028,
  UM_SetItemOutputReady = 3029,
  UM_FeedingStopped = 3030,
  UM_CallbackExceptionDetected = 3031,
  UM_EndedExceptionHandling = 3033,
  UM_ItemInPocket = 3035,
  UM_ScannerInkCallback = 3036,
  // The driver's load progress, handed from its thread to the host's.
  UM_LoadProgress = 3037,
};

// How the driver wrapper reports to the plug-in object (slots 0 to 11); the defaults do nothing.
class DataTransfer {
 public:
  virtual void VdxNoPaperCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected);  // 0
  virtual void CbrDocRead();                                                                         // 1
  virtual void VdxExceptionCallBack(uint32_t reason, int32_t page, int32_t status, int32_t expected); // 2
  virtual void CbrMicr();                                                                            // 3
  virtual void CbrImpWarning(uint32_t reason, int32_t value, int32_t bits);                          // 4
  virtual void ReadStartFailed(int32_t status, int32_t unused);                                      // 5
  virtual void Unused6(int32_t, int32_t, int32_t, int32_t);                                          // 6
  virtual void LoadProgress(int32_t percent, int32_t reserved);                                      // 7
  virtual int32_t GetJpegQuality();                                                                  // 8
  virtual void SetImageMapInUse(int32_t inUse);                                                      // 9
  virtual AString GetImpWarningName(int32_t bits);                                                   // 10
  virtual void SendOEMLogLine(const char* source, int32_t level, const char* text);                  // 11

 protected:
  ~DataTransfer() = default;
};

class PluginBase : public CWnd, public VarrowToPluginScannerInterface {
 public:
  explicit PluginBase(const char* version);
  ~PluginBase() override;

  void UseVarrowInterface(VarrowHostInterface* host) override;
  bool InitializePlugin(AString xml) override;
  bool EnableOptions(AString device, AString generic, AString unique) override;
  bool StartFeeding(AString device, int32_t source, int32_t count) override;

  virtual bool FeedingStopped(int32_t reason);
  virtual bool NeedRearEndorser(plugin_xml::XmlElementInfo& document);
  virtual void ReadImagingOptions(plugin_xml::XmlElementInfo& document);

  AString CreateNewImageXmlString(const AString& itemNumber, int32_t side, int32_t colorType);
  // True when the value at the path equals "True" without regard to case.
  static bool ReadBoolOption(const plugin_xml::XmlElementInfo& document, const char* path);

  const AString& DeviceName() const { return m_deviceName; }
  const AString& LocalDataFolder() const { return m_localDataFolder; }
  VarrowHostInterface* Host() const { return m_host; }
  bool ImagingNeeded() const { return m_imagingNeeded; }
  bool FrontImageNeeded(int n) const { return m_frontImage[n]; }
  bool RearImageNeeded(int n) const { return m_rearImage[n]; }
  bool AnyFrontImage() const { return m_anyFront; }
  bool AnyRearImage() const { return m_anyRear; }
  bool RearEndorserNeeded() const { return m_rearEndorserNeeded; }
  int32_t StopReason() const { return m_stopReason; }

  KT_DECLARE_MESSAGES()
  LRESULT OnDeviceIsIdle(WPARAM wParam, LPARAM lParam);

 protected:
  AString m_localDataFolder;
  AString m_deviceName;
  bool m_rearEndorserNeeded = false;
  int32_t m_stopReason = -1;
  bool m_imagingNeeded = false;
  bool m_frontImage[3] = {false, false, false};
  bool m_rearImage[3] = {false, false, false};
  bool m_anyFront = false;
  bool m_anyRear = false;
  int32_t m_feedSource = -1;
  int32_t m_itemCount = 0;
  int32_t m_itemCounters[2] = {0, 0};
};
