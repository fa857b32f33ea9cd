/*
 * Keeps the scan settings that pass between driver and device and alters the ones the device must
 * see differently. In the kept windows and mode pages, index 0 holds the driver's version, index 1
 * the device's, and index 2 the savable pages or the windows with identifiers 2 to 4.
 * ReadDeviceState fills the first values from the device, later commands update them, and
 * PrepareScan fetches what is still absent. Image and result reads are refused here with sense
 * data made on the spot.
 */
#include "QelVSPan.h"

#include <cstdlib>

#include "QelTrace.h"

namespace vsl {

CQelVSPan::CQelVSPan() : m_setting(kEditionSkerin) { m_setting.separatePagesPerSide = true; }

CQelVSPan::~CQelVSPan() = default;

// The sense goes into m_driverSense and the check condition sends the driver to fetch it; the
// device is not asked.
int CQelVSPan::OwnSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  m_driverSense.SetSense(key, asc, ascq);
  return QEL_CHECK_CONDITION;
}

// ---- Device state at registration ----

bool CQelVSPan::ReadInquiryEx() {
  const uint8_t cdb[6] = {0x12, 0x01, 0xF0, 0x00, 30, 0x00};
  CQelInquiryExData& data = m_setting.inquiryEx[1];
  if (!data.Fill(30, 0)) return false;
  if (PassRead(cdb, data.GetPtr(), 30) != 0) return false;
  return m_setting.inquiryEx[0].CopyFrom(data) && m_setting.inquiryEx[0].GetSize() != 0;
}

// Each answer lands in copy 1 and is duplicated into copy 0, so the driver's and the device's
// pages start out equal. The first page that fails ends the loop, and the pages read before it
// stay filled.
bool CQelVSPan::ReadScanModePages() {
  struct Page {
    uint8_t code;
    std::vector<CQelDefineScanModeData>* copies;
  } pages[] = {{0x32, &m_setting.scanMode32}, {0x36, &m_setting.scanMode36}, {0x30, &m_setting.scanMode30}};
  for (const Page& p : pages) {
    const uint8_t cdb[6] = {0xD5, 0x00, p.code, 0x00, 20, 0x00};
    CQelDefineScanModeData& changed = (*p.copies)[1];
    if (!changed.Fill(20, 0)) return false;
    if (PassRead(cdb, changed.GetPtr(), 20) != 0) return false;
    if (!(*p.copies)[0].CopyFrom(changed) || (*p.copies)[0].GetSize() == 0) return false;
  }
  return true;
}

// A scanner that was just switched on or reset reports that once instead of running the command,
// so the mode pages are read a second time, from the first page on. Any other sense, or a failed
// inquiry, gives false at once.
bool CQelVSPan::ReadDeviceState() {
  if (!ReadInquiryEx()) return false;
  if (ReadScanModePages()) return true;
  if (!ScannerSense().IsPowerOnReset()) return false;
  return ReadScanModePages();
}

// ---- Kept pages and windows ----

int CQelVSPan::ModeSelect(const uint8_t* cdb, void* data, uint32_t length) {
  // The data is kept before it is sent, so the kept copy has changed even when the device then
  // refuses the command.
  if (!data || length == 0 || !m_setting.modeSelect.SetData(data, length)) return QEL_INVALID;
  return PassWrite(cdb, data, length);
}

int CQelVSPan::Inquiry(const uint8_t* cdb, void* data, uint32_t length) {
  int r = PassRead(cdb, data, length);
  if (r != 0) return r;
  const bool evpd = cdb[1] & 0x01;
  for (int i = 0; i < 2; ++i) {
    bool kept = evpd ? m_setting.inquiryEx[i].SetData(data, length) : m_setting.inquiry[i].SetData(data, length);
    if (!kept) return QEL_INVALID;
  }
  return 0;
}

// The device is made to scan its full width; the driver's own width survives in window set 0, from
// which CenterWidth later cuts the middle of the line. A request wider than the device is refused,
// not clipped.
bool CQelVSPan::ChangeSetWindow(CQelWindowData& window) {
  const int64_t maxWidth = m_setting.GetMaxWidth(1);
  if (static_cast<int64_t>(window.GetValue(WindowData::Width)) > maxWidth) {
    QelTrace("ChangeSetWindow(CQelWindowData &setWindow) error : MaxWindowSize < SetWindow.Width");
    return false;
  }
  return window.SetValue(WindowData::Width, static_cast<uint32_t>(maxWidth)) && window.SetComposition(8);
}

int CQelVSPan::SetWindow(const uint8_t* cdb, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  CQelWindowData window(kEditionSkerin);
  if (!window.SetData(data, length)) return QEL_INVALID;
  const uint32_t id = window.GetValue(WindowData::WindowIdentifier);
  // These windows describe the output of resampling, so they are stored in set 2 (identifier 3
  // goes to slot 1) and the device never receives them.
  if (id >= 2 && id <= 4) {
    return m_setting.Window(2, id - 2).CopyFrom(window) ? 0 : QEL_INVALID;
  }
  // Set 0 has to be copied first, because ChangeSetWindow overwrites the width in the same object.
  // Identifier 0 also fills slot 2 of both sets; any other identifier left here goes to slot 1.
  bool kept = id == 0 ? m_setting.Window(0, 0).CopyFrom(window) && m_setting.Window(0, 2).CopyFrom(window)
                      : m_setting.Window(0, 1).CopyFrom(window);
  if (!kept || !ChangeSetWindow(window)) return QEL_INVALID;
  kept = id == 0 ? m_setting.Window(1, 0).CopyFrom(window) && m_setting.Window(1, 2).CopyFrom(window)
                 : m_setting.Window(1, 1).CopyFrom(window);
  if (!kept) return QEL_INVALID;
  return PassWrite(cdb, window.GetPtr(), static_cast<uint32_t>(window.GetSize()));
}

// A page marked savable is only stored, in copy 2, and does not reach the device. Otherwise the
// order counts: copy 0 is taken before the change and copy 1 after it, and the changed page is
// what is sent.
int CQelVSPan::KeepAndChangePage(const uint8_t* cdb, CQelDefineScanModeData& page,
                                 std::vector<CQelDefineScanModeData>& copies,
                                 bool (CQelVSPan::*change)(CQelDefineScanModeData&)) {
  if (page.Get(ParametersSavable)) return copies[2].CopyFrom(page) ? 0 : QEL_INVALID;
  if (!copies[0].CopyFrom(page) || !(this->*change)(page) || !copies[1].CopyFrom(page)) return QEL_INVALID;
  return PassWrite(cdb, page.GetPtr(), static_cast<uint32_t>(page.GetSize()));
}

int CQelVSPan::DefineScanMode32(const uint8_t* cdb, CQelDefineScanModeData& page) {
  return KeepAndChangePage(cdb, page, m_setting.scanMode32, &CQelVSPan::ChangeScanMode32);
}

int CQelVSPan::DefineScanMode36(const uint8_t* cdb, CQelDefineScanModeData& page) {
  return KeepAndChangePage(cdb, page, m_setting.scanMode36, &CQelVSPan::ChangeScanMode36);
}

// Nothing is sent to the device: the page lands in copy 0 and copy 1 is left as it was.
int CQelVSPan::DefineScanMode30(const uint8_t*, CQelDefineScanModeData& page) {
  return m_setting.scanMode30[0].CopyFrom(page) ? 0 : QEL_INVALID;
}

bool CQelVSPan::ChangeScanMode30(CQelDefineScanModeData& page) { return page.Set(Resampling, 0); }

// Byte 4 of the command packs the table choice: 0x52 gives kind 18 in the low six bits and, with
// bit 6 set, the second table. The table is not sent on, since CustomGamma applies it in the
// filter chain. An unknown kind or empty data still reports success.
int CQelVSPan::SendGamma(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_INVALID;
  const unsigned kind = cdb[4] & 0x3F;
  const unsigned second = (cdb[4] & 0x40) ? 1 : 0;
  CQelSendData* table = m_setting.Gamma(kind, second);  // kind 17 has a single table
  if (table && data && length) table->SetData(data, length);
  return 0;
}

int CQelVSPan::Read8C(const uint8_t* cdb, void* data, uint32_t length) {
  int r = PassRead(cdb, data, length);
  if (r != 0) return r;
  return m_setting.headDistanceData.SetData(data, length) ? 0 : QEL_INVALID;
}

// ---- Commands answered by the driver process ----
// Before the first SCAN there is no driver process: the commands that need one are refused as
// out of sequence.

int CQelVSPan::Rescan(const uint8_t*, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  // The chosen side is recorded even though the command then ends in a refusal, so currentSide has
  // changed when the driver sees the error.
  const uint8_t kind = *static_cast<const uint8_t*>(data);
  if (kind == 0 || kind == 2) {
    m_setting.currentSide = kind;
  } else {
    m_setting.currentSide = 1;
    const uint32_t side = m_setting.scanMode32[0].GetSize() ? m_setting.scanMode32[0].Get(ScanSide) : 0;
    if (side < 1 || side > 3) return OwnSense(5, 0x2C, 0x00);
  }
  return OwnSense(5, 0x2C, 0x00);
}

int CQelVSPan::Discard(const uint8_t*, void*, uint32_t) { return OwnSense(5, 0x2C, 0x00); }
int CQelVSPan::ReadImage(const uint8_t*, void*, uint32_t) { return OwnSense(5, 0x2C, 0x00); }
int CQelVSPan::ReadAutoSizeResult(const uint8_t*, void*, uint32_t) { return OwnSense(5, 0x2C, 0x00); }
int CQelVSPan::ReadMarginResult(const uint8_t*, void*, uint32_t) { return OwnSense(5, 0x2C, 0x00); }

int CQelVSPan::UnloadObject(const uint8_t* cdb, uint32_t n) {
  m_unload = true;
  int r = PassNone(cdb, n);
  m_unload = false;
  return r;
}

int CQelVSPan::LoadObject(const uint8_t* cdb, uint32_t n) { return PassNone(cdb, n); }

// ---- Scan preparation and batch limits ----

int CQelVSPan::PrepareScan() {
  if (m_setting.inquiryEx[1].GetSize() == 0) {
    CQelInquiryCDB cdb;
    if (!cdb.LoadVitalProductTemplate()) return QEL_INVALID;
    const uint32_t n = cdb.GetValue(InquiryCdb::AllocationLength);
    // A length of 0 still reserves one byte, so that there is storage to point to and the next
    // call finds the data present.
    if (!m_setting.inquiryEx[1].Fill(n ? n : 1, 0)) return QEL_INVALID;
    int r = PassRead(cdb.Data(), m_setting.inquiryEx[1].GetPtr(), n);
    if (r != 0) return r;
  }
  if (m_setting.headDistanceData.GetSize() == 0) {
    CQelReadCDB cdb;
    if (!cdb.InitRead(0x8C, 0) || !m_setting.headDistanceData.Fill(128, 0)) return QEL_INVALID;
    int r = PassRead(cdb.Data(), m_setting.headDistanceData.GetPtr(), 128);
    if (r != 0) return r;
  }
  return 0;
}

// Limits how many pages may be under way at once. Only colour (8 bits or more, 3 samples or more)
// above 300 dpi in either direction is restricted: 200 x 400 dpi gives 1 for scan side value 2 and
// otherwise 2, while 300 x 300 gives 100.
unsigned CQelVSPan::GetPageSemaphoreCount() {
  const uint32_t s = m_setting.scanMode32[1].Get(ScanSide);
  const unsigned side = s == 1 ? 1 : 0;
  if (m_setting.GetBitsPerPixel(1, side) <= 7 || m_setting.GetSamplesPerPixel(1, side) <= 2) return 100;
  const uint32_t x = m_setting.GetXResolution(1, side), y = m_setting.GetYResolution(1, side);
  if ((x > y ? x : y) > 300) return s == 2 ? 1 : 2;
  return 100;
}

// A limit of 0 means no limit. The counter moves only while the batch goes on: with a limit of 3
// and a counter of 0, three calls return false and the fourth returns true.
bool CQelVSPan::IsBatchEnd() {
  if (m_setting.IsSingleDocument() || m_setting.IsMaxLength()) return true;
  const uint32_t maxDoc = m_setting.GetMaxDoc();
  if (maxDoc == 0) return false;
  if (maxDoc == m_pageCounter) return true;
  ++m_pageCounter;
  return false;
}

}  // namespace vsl
