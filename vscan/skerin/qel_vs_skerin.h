// The KT-S1 layer object: one per process, created on first use by any export and deleted by
// DestroyVirtualScan. The driver drives the KT-S1 as a plain panel scanner; this class keeps
// and patches the driver's windows and scan-mode pages without sending them, configures the
// device before every scan with the preset command stream, scans with the KT-S1's own windows
// (front, back, UV), reads each document window by window, and answers the per-document reads
// (MICR, thickness, imprinted string, slant, outline) from its driver process.
#pragma once
#include "qel_filter.h"
#include "qel_preset_stream.h"
#include "qel_skerin_driver_process.h"
#include "qel_vs_pan.h"

namespace vsl {

class CQelSkerinFilter;

class CQelVSSkerin : public CQelVSPan {
 public:
  CQelVSSkerin();
  ~CQelVSSkerin() override;

  bool ReadDeviceState() override;
  uint8_t InquiryExLength() const override { return 40; }
  int UnknownCommand(const uint8_t* cdb, void* data, uint32_t length, int direction) override;
  int DefineScanMode32(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode36(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode30(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode3A(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode31(const uint8_t* cdb, CQelDefineScanModeData& page) override;
  int DefineScanMode37(const uint8_t*, CQelDefineScanModeData&) override { return 0; }
  int GetScanMode32(const uint8_t* cdb, void* buffer, uint32_t length) override;
  int Scan(const uint8_t* cdb, void* data, uint32_t length) override;
  int SetWindow(const uint8_t* cdb, void* data, uint32_t length) override;
  int GetParameter(const uint8_t* cdb, void* data, uint32_t length) override;
  int SetParameter(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadSlantSizeResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadMicrData(const uint8_t* cdb, void* data, uint32_t length) override;
  int Read8E(const uint8_t* cdb, void* data, uint32_t length) override;
  int Read99(const uint8_t* cdb, void* data, uint32_t length) override;
  int ReadOutlineResult(const uint8_t* cdb, void* data, uint32_t length) override;
  int Read96(const uint8_t* cdb, void* data, uint32_t length) override;

  void EditImageThread() override;
  bool BatchStart() override;
  bool ScanPages() override;
  CQelImageRaster* CreateImageRasterObject() override;
  int ReadPageResults(bool fromDevice) override;
  int PushAutoSizeResult(bool fromDevice) override;
  int PushKeptResults() override;
  int CreateDriverProcess() override;
  int PrepareScan() override;
  bool ChangeSetWindow(CQelWindowData& window) override;
  bool ChangeScanMode32(CQelDefineScanModeData& page) override;
  bool ChangeScanMode36(CQelDefineScanModeData& page) override;
  bool ChangeScanMode30(CQelDefineScanModeData& page) override;

  virtual CQelFilter* CreateFilterForResampling();
  virtual CQelFilter* CreateFilter();
  // The settings the preset records are patched with, read from the kept pages.
  preset::Settings PresetSettings();
  CQelSkerinDriverProcess* SkerinProcess() { return static_cast<CQelSkerinDriverProcess*>(m_driverProcess.get()); }

 protected:
  // A bit of page 0x30 as the driver sent it (false while none is kept).
  bool SentOption(ScanModeField field);
  int SendWindowCommand(uint8_t opcode, uint8_t windowId);
  int SetOneWindow(const uint8_t* data, uint32_t length);
  int PushTagPointer(int tag, rst::CQelRaster* payload);
  int PushReadData(int tag, uint8_t type, uint16_t qualifier, uint32_t length);
  // Answers a READ from the driver process: -1 without a process or CDB.
  template <class F>
  int FromProcess(const uint8_t* cdb, F read);

  CQelCdbData m_parameter02;
  CQelReadData m_keptAutoSize;
  uint8_t m_currentWindow = 0x10;
  // The sides the driver's scan mode asks for (bit 0 front, 1 back, 2 UV).
  unsigned m_sideMask = 7;
  uint32_t m_batchPageCounter = 0;

 public:
  // The shading data of each side (black and white lines) that every new KT-S1 filter is given.
  CQelImageRaster m_shadingBlack[2], m_shadingWhite[2];

 protected:
  // Hands the shading data of the sides in use to a new filter; false when the filter refuses it.
  bool GiveShadingData(CQelSkerinFilter& filter);
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSSkerin* GetVirtualScanner();
// Gets the process's object (making one when there is none), ends it with Terminate and
// deletes it; false only when no object could be made.
bool DestroyVirtualScanner();

}  // namespace vsl
