// The driver object: the command layer of the device and (its second base) the parameter
// container; VdxOsprin is its model class for the KT-40, KT-70 and KT-S1.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "buffer.h"
#include "cmd_data.h"
#include "command_object.h"
#include "qel_view_ptr.h"
#include "registry_key.h"
#include "vs_tarn.h"
#include "geometry.h"
#include "imp_str_maker.h"
#include "setting.h"
#include "vdx_trace_lib.h"

// The values of the last page read, kept by the scan pipeline of the driver while it exists.
class VdxFinalPageSource {
 public:
  virtual ~VdxFinalPageSource() = default;
  // 1, or 0 with the code in `code` (27 when no page is being read or it has no such value).
  virtual int GetFinalPageInformation(int32_t id, void* buffer, int32_t* code) = 0;
  // The value as a number or a text: 1, or 0 when there is none.
  virtual int GetFinalPageValue(int32_t id, int32_t* number, std::string* text) = 0;
};

class VdxDriver : public CCommand, public CVdxSetting {
 public:
  VdxDriver();
  ~VdxDriver() override;

  // Initialises the scanner once the device is open; 0 on failure.
  virtual int InitializeScanner();
  // Model hook before the device initialisation; 1 to go on.
  virtual int PreInitializeScanner() { return 1; }

  // Command forwarders: raw command blocks with a buffer.
  virtual void CmdRead(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length);
  virtual void CmdWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length);
  virtual void CmdNone(const uint8_t* cdb, unsigned cdbLength);
  // Command blocks and data pages. A page is dumped to the driver log after it is read and
  // before it is written, while the "WriteLog" switch traces commands. `length` 0 is the page's
  // size.
  void CmdNone(const CCDB& cdb);
  void CmdReadCdb(const CCDB& cdb, void* buffer, unsigned length);
  void CmdWriteCdb(const CCDB& cdb, const void* data, unsigned length);
  // Into or from the bytes of a buffer object (its size).
  void CmdReadCdbBuffer(const CCDB& cdb, CBuffer& buffer);
  void CmdWriteCdbBuffer(const CCDB& cdb, const CBuffer& buffer);
  void CmdReadPage(const CCDB& cdb, CCmdData& page, unsigned length = 0);
  void CmdWritePage(const CCDB& cdb, CCmdData& page, unsigned length = 0);
  // The forms that ignore a leading argument.
  void CmdNoneEx(int, const CCDB& cdb) { CmdNone(cdb); }
  void CmdReadCdbEx(int, const CCDB& cdb, void* buffer, unsigned length) { CmdReadCdb(cdb, buffer, length); }
  void CmdWriteCdbEx(int, const CCDB& cdb, const void* data, unsigned length) { CmdWriteCdb(cdb, data, length); }
  void CmdReadCdbBufferEx(int, const CCDB& cdb, CBuffer& buffer) { CmdReadCdbBuffer(cdb, buffer); }
  void CmdWriteCdbBufferEx(int, const CCDB& cdb, const CBuffer& buffer) { CmdWriteCdbBuffer(cdb, buffer); }
  void CmdReadPageEx(int, const CCDB& cdb, CCmdData& page, unsigned length = 0) { CmdReadPage(cdb, page, length); }
  void CmdWritePageEx(int, const CCDB& cdb, CCmdData& page, unsigned length = 0) { CmdWritePage(cdb, page, length); }
  // Reads a result page and answers how many bytes arrived: a read that ends short with the
  // incorrect-length indicator gives the length less the residue; other errors pass.
  unsigned CmdReadResult(const CCDB& cdb, CCmdData& page, unsigned length = 0);

  virtual bool IsLanguageSupported(int locale);
  // Device initialisation after INQUIRY and its steps.
  virtual void InitializeDevice();
  virtual void UnloadAndReadServiceData();
  virtual void ReadDeviceInformation();
  virtual void ReadServiceData();
  virtual void PostInitialize() {}
  // Whether the device runs its loader.
  virtual int ServiceInquiry() { return 0; }
  // OBJECT POSITION load: 0 or the status code of the failure.
  virtual int LoadDocumentStatus();
  // OBJECT POSITION load: 1; on a device error 0 with its code in `code`, or raised without one.
  virtual int LoadDocument(int* code);
  // The panel keys: bit 0 is bit 7 of the key byte, bit 1 its bit 6.
  virtual unsigned GetPanelKeyState();
  virtual unsigned WaitPanelKeyRelease();
  // The pocket full and empty bits; a device error leaves the value unchanged.
  virtual void GetScannerStatus(uint32_t* value);
  virtual int CheckOnFeederDocuments();
  bool PanelKey(int which) const { return m_panelKeys[which & 1]; }
  // The imprinter counter reset: a layer whose string is "[" + text + "]" (the model's).
  virtual void SendCounterResetLayer(int, const char*) {}
  virtual void SendImprinterCounterPage(int, int) {}
  // Stores what the device information read into the driver's values and the container.
  void StoreDeviceInformation(const std::string& deviceName, uint16_t basicX, uint16_t basicY, uint32_t width,
                              uint32_t length, bool uvSensor);
  uint16_t GetBasicXResolution() const { return m_basicXResolution; }
  uint16_t GetBasicYResolution() const { return m_basicYResolution; }
  uint32_t GetWindowWidth() const { return m_windowWidth; }
  uint32_t GetWindowLength() const { return m_windowLength; }

  // The scan area of the selected window: in device units (the window arguments are the
  // model's), in pixels; returns the length.
  virtual int GetScanArea(VdxRect* rect, int window, int wholeSide);
  virtual int GetScanAreaPixels(VdxRect* rect, int window);
  // Bytes of an image line, each sample plane padded to 32 bits; of two lines; of a duplex line.
  virtual int GetLineBytes(int width, int bitsPerSample, int samplesPerPixel);
  virtual int GetLineBytesPair(int width1, int width2, int bitsPerSample, int samplesPerPixel);
  virtual int GetDuplexLineBytes(int width, int bitsPerSample, int samplesPerPixel);
  // value × a ÷ b, a and b taken as 16-bit unsigned.
  virtual int ScaleByResolution(int a, int b, int value);
  virtual int IsLinePadded() { return 1; }

  // Parameters the container does not hold: 1, or 0 with the code as the last error.
  virtual int ParSetSpecial(int id, intptr_t value);
  virtual int ParGetSpecial(int id, void* value);
  // The set of parameter `id`; ParSetTo names the parameter itself (null: the first with that
  // id), so that a set by id-name reaches the parameter that carries the name.
  int ParSet(int id, intptr_t value) { return ParSetTo(id, nullptr, value); }
  virtual int ParSetTo(int id, VdxTagBaseC* tag, intptr_t value);
  virtual int ParGet(int id, void* buffer);
  // A parameter named by its id-name, set from a text.
  virtual int ParSetAscii(const char* idName, const char* valueText);
  // Applies the name=value lines of one INI section; 0 when loads nest too deep.
  virtual int LoadSdkApiSection(const char* section, const char* file);
  virtual int ApplySdkApiLine(const char* line);

  // The values of the last page read (Get... answer 27, or false, without a scan pipeline).
  // The pipeline registers itself; a call in progress keeps it from going away.
  void SetFinalPageSource(VdxFinalPageSource* source, VdxFinalPageSource* replaced);
  int GetFinalPageInformation(int32_t id, void* buffer);
  bool GetFinalPageValue(int32_t id, int32_t* number, std::string* text);

  // The container's busy test: a batch is running. The scan pipeline sets it when its stage
  // threads start and clears it when the batch has ended.
  bool IsBusy() override { return m_batchRunning.load(); }
  void SetBatchRunning(bool running) { m_batchRunning = running; }
  // Capability and identity values the device initialisation stores.
  void SetCapability(const char* member, long value);
  void SetIdentityText(const char* member, const char* text);
  // The value of an integer parameter by member name (0 when there is none).
  long GetMemberLong(const char* member);
  // The text of a parameter by member name (empty when there is none).
  std::string GetMemberText(const char* member);
  // Stores into a parameter by member name (nothing when there is none).
  void SetMemberLong(const char* member, long value);

  // The application's scan callback (parameter 269) whole: the parameter keeps 32 bits, which in
  // a 64-bit build cannot carry a pointer, so the whole value last set is kept beside it. Given
  // the parameter's value, the whole pointer when its low 32 bits are that value, else the value.
  intptr_t ScanCallbackPointer(int32_t stored) const;
  // Drains a running scan; the pipeline's own operation (nothing to drain without one).
  virtual int FlashScannedImage() { return 0; }
  virtual void PreTerminate() {}
  // Adds to a status text (the model adds the device's diagnostic information).
  virtual void FormatOptionString(int code, std::string& text) {}
  virtual int GetShortDriverName(char* buffer, unsigned size);
  virtual int GetShortScannerName(char* buffer, unsigned size);
  // Updates the firmware when needed; nonzero when it did.
  virtual int AutoFirmwareUpdate() { return 0; }

  // A probe nested inside the probe of this object made a driver object of its own: this one
  // sends no further command and its probe stops.
  bool IsReplaced() const { return m_replaced.load(); }
  void SetReplaced() { m_replaced = true; }
  bool IsProbing() const { return m_probing; }
  void SetProbing(bool probing) { m_probing = probing; }

  bool IsStarted() const { return m_started.load(); }
  void SetStarted(bool started) { m_started = started; }
  bool IsBatchRunning() const { return m_batchRunning.load(); }
  int GetScannerNameId() const { return m_scannerNameId; }
  const std::string& GetDeviceNameText() const { return m_deviceName; }
  bool IsLoaderRunning() const { return m_loader; }
  void SetLoaderRunning(bool loader) { m_loader = loader; }
  // A firmware upload is running: scans are refused as busy meanwhile.
  bool IsUploading() const { return m_uploading.load(); }
  void SetUploading(bool uploading) { m_uploading = uploading; }
  CRegistryKey& GetGeneralKey() { return m_generalKey; }
  // A 32-bit value of the key "General", or the default.
  DWORD GetGeneralValue(const char* name, DWORD defaultValue);
  // Runs `f` on the add-on counter under its lock.
  template <class F>
  void WithAddonCounter(F f) {
    std::lock_guard<std::mutex> guard(m_addonLock);
    f(m_addonCounter);
  }
  // The binding to the trace library: bound at construction while "Trace Log" is on.
  CVdxTraceLib& GetTraceLib() { return m_traceLib; }
  // Binds the tracer again from the registry's trace switches (after they changed).
  void RebindTracer();

 protected:
  // The add-on counter (327, 328), restarted from strAddonCounterStart by 347.
  std::mutex m_addonLock;
  CImpCounter m_addonCounter;
  // Sends TEST UNIT READY up to two times; errors are discarded.
  void TestUnitReadyWithRetry();

  unsigned m_transferSizes[3] = {0, 0, 1};
  std::atomic<bool> m_batchRunning{false};
  std::mutex m_finalPageLock;
  VdxFinalPageSource* m_finalPageSource = nullptr;
  std::atomic<intptr_t> m_scanCallback{0};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_replaced{false};
  std::atomic<bool> m_uploading{false};
  bool m_probing = false;
  bool m_loader = false;
  int m_scannerNameId = 1000;
  std::string m_deviceName;  // INQUIRY bytes 8 to 35
  CRegistryKey m_generalKey;
  uint16_t m_basicXResolution = 0, m_basicYResolution = 0;
  uint32_t m_windowWidth = 0, m_windowLength = 0;
  bool m_panelKeys[2] = {false, false};
  // The image views of the front and back pages (parameters 229 to 233).
  CQelViewPtr m_frontView;
  CQelViewPtr m_backView;
  CVdxTraceLib m_traceLib;
};

// The firmware side of the driver (driver/firmware sets it when linked): the automatic update
// of the probe, 1 when it uploaded.
typedef int (*VdxAutoFirmwareUpdateHook)(class VdxOsprin* driver);
void SetAutoFirmwareUpdateHook(VdxAutoFirmwareUpdateHook hook);

class VdxOsprin : public VdxDriver, public CVSHost {
 public:
  VdxOsprin();
  ~VdxOsprin() override;

  const char* GetDeviceName(unsigned index) override;
  void Lock() override;
  void Unlock() override;
  unsigned GetMaxTransferSize() override;
  int OpenIntIn() override;
  unsigned GetMaxIntInSize() override;

  int InitializeScanner() override;
  int PreInitializeScanner() override;
  void InitializeDevice() override;
  void ReadDeviceInformation() override;
  void ReadServiceData() override;
  int ServiceInquiry() override;
  int ParSetSpecial(int id, intptr_t value) override;
  int ParSetTo(int id, VdxTagBaseC* tag, intptr_t value) override;
  int ParGet(int id, void* buffer) override;
  int GetShortScannerName(char* buffer, unsigned size) override;

  // Removes the virtual scanner layer: the real transport is installed again.
  void RemoveLayer();
  // Drops the layer binding without ending the layer's instance, which a nested probe's driver
  // object now uses.
  void AbandonLayer();
  CCommandObject* GetPreviousTransport() const { return m_previousTransport; }

  // CVSHost
  CCommandObject* GetRealTransport() override { return m_previousTransport; }
  CCommandObject* GetInstalledTransport() override { return GetTransport(); }
  unsigned GetHostMaxTransferSize() override { return GetMaxTransferSize(); }

  // Sets the ink level of the cartridge (0..100).
  void SetInkRemain(int value);
  int ParGetSpecial(int id, void* value) override;
  // Writes the maintenance counter file of this scanner; the result is not needed.
  virtual int CheckMaintenanceFile();
  void FormatOptionString(int code, std::string& text) override;
  // The four characters of the device's diagnostic code (a jam position such as "P004"); 1, or
  // 0 on any failure.
  int GetDiagnosticCode(char* buffer, unsigned size);
  // The ink remain (-1 without a cartridge) and the ink warning.
  void GetCartridgeStatus(int* ink, int* warning);
  // A service page value at `offset`, read with its own command.
  uint32_t ReadServiceValue(unsigned offset);
  void SendCounterResetLayer(int first, const char* text) override;
  void SendImprinterCounterPage(int first, int number) override;
  // The automatic firmware update of the probe, by the firmware library's hook (none: 0).
  int AutoFirmwareUpdate() override;
  // Manual reset, signalled while no automatic upload runs.
  HANDLE GetFirmwareFinishEvent() const { return m_firmwareFinish; }

 private:
  std::recursive_mutex m_setLock;
  std::recursive_mutex m_getLock;
  HANDLE m_firmwareFinish = nullptr;
  CCommandObject* m_previousTransport = nullptr;
  DWORD m_callbackThreadId = 0;
};
