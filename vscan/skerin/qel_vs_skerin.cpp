/*
 * Sits between the driver's SCSI commands and the scanner, adapting the generic layer to this
 * model. Mode pages and windows are kept as sent (copy 0) and as changed for the device (copy 1),
 * and scan preparation turns them into preset records. ScanPages then feeds documents and reads
 * them window by window, pushing images and results into the queue towards the edit thread, whose
 * output the driver process reads. Many decisions depend on which copy is consulted, and the pages
 * have to be set before the scan that uses them.
 */
#include "qel_vs_skerin.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "device_commands.h"
#include "qel_skerin_edit_process.h"
#include "qel_layer_instance.h"
#include "qel_reg_util.h"
#include "qel_semaphore.h"
#include "qel_skerin_filter.h"
#include "qel_trace.h"
#include "qel_results.h"

namespace vsl {

namespace {

// Both tables share one index: window 0x10 is sent as side 0 (front), 0x11 as side 1 (back) and
// 0x30 as side 3 (UV).
const uint8_t kWindows[3] = {0x10, 0x11, 0x30};
const int32_t kSideCodes[3] = {0, 1, 3};
const size_t kLayerPageSize = 320, kDevicePage34Size = 626;
// Tags of the double-feed data and status (no names in the message tables).
const int kTagDoubleFeedData = 13, kTagDoubleFeedStatus = 14;

// The qualifier is big-endian: bytes 0x01, 0x02 give 0x0102.
uint16_t Qualifier(const uint8_t* cdb) { return uint16_t((cdb[4] << 8) | cdb[5]); }

bool SetBytes(rst::CQelRaster& raster, const uint8_t* bytes, size_t n) {
  if (!raster.SetSize(n)) return false;
  if (n == 0) return true;
  uint8_t* to = raster.GetPtr();
  if (!to) return false;
  std::memcpy(to, bytes, n);
  return true;
}

// The pointer must have been converted to void* from CQelVSBase*, as CreateDriverProcess does;
// from another class of the hierarchy the cast back could give a wrong address.
void NotifyLayer(void* layer, int code) { static_cast<CQelVSBase*>(layer)->NotifyError(code); }

// A dump file of the layer's switches, in the user's temporary folder.
void WriteTempFile(const char* name, const uint8_t* data, size_t n) {
  char dir[MAX_PATH + 1] = {0};
  // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; in both
  // cases the file goes to the current folder.
  const DWORD k = GetTempPathA(MAX_PATH, dir);
  const std::string path = k && k <= MAX_PATH ? std::string(dir) + name : std::string(name);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
}

// Page 0x35 (320 bytes) <-> device page 0x34 (626 bytes): bytes 0 to 9 and the print text.
void LayerToDevice(const uint8_t* layer, uint8_t* device) {
  // Everything outside the two copied ranges is zero on the device page, so a layer written and
  // read back keeps only bytes 0 to 9 and 223 to 318.
  std::memset(device, 0, kDevicePage34Size);
  std::memcpy(device, layer, 10);
  std::memcpy(device + 45, layer + 223, 96);
}
void DeviceToLayer(const uint8_t* device, uint8_t* layer) {
  std::memset(layer, 0, kLayerPageSize);
  std::memcpy(layer, device, 10);
  std::memcpy(layer + 223, device + 45, 96);
}

}  // namespace

CQelVSSkerin* GetVirtualScanner() { return QelLayerInstance<CQelVSSkerin>::Get(); }
bool DestroyVirtualScanner() { return QelLayerInstance<CQelVSSkerin>::Destroy(); }

CQelVSSkerin::CQelVSSkerin() {
  // The KT-S1 delivers its sides window by window: no page of its own per side.
  m_setting.separatePagesPerSide = false;
}

// The pipeline stops before the driver process goes, and the process goes before the queue,
// settings and sense data it was given.
CQelVSSkerin::~CQelVSSkerin() {
  StopPipeline();
  m_driverProcess.reset();
}

// Asks page 0x30 as the driver sent it, not the device copy, in which ChangeScanMode30 has cleared
// Resampling. A page not yet set, or too short for the field, counts as option off.
bool CQelVSSkerin::SentOption(ScanModeField field) {
  CQelDefineScanModeData& page = m_setting.scanMode30[0];
  try {
    return page.GetSize() != 0 && page.Get(field) != 0;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// ---- Device state ----

bool CQelVSSkerin::ReadDeviceState() {
  if (!ReadInquiryEx()) return false;
  // Gives the sent and the device copy of each page 20 zero bytes, so that later reads find a page
  // with its options off. The third copy, for savable parameters, is left as it is.
  for (auto* copies : {&m_setting.scanMode32, &m_setting.scanMode36, &m_setting.scanMode30})
    for (int i = 0; i < 2; ++i)
      if (!(*copies)[i].Fill(20, 0)) return false;
  return true;
}

int CQelVSSkerin::UnknownCommand(const uint8_t* cdb, void* data, uint32_t length, int direction) {
  // This inquiry has another opcode on the device: the ten CDB bytes are passed on with only byte
  // 0 exchanged.
  if (cdb && cdb[0] == devcmd::kOpService && cdb[2] == devcmd::kServiceCodeInquiry) {
    uint8_t vendor[10];
    std::memcpy(vendor, cdb, 10);
    vendor[0] = devcmd::kOpNetworkParameter;
    return PassRead(vendor, data, length);
  }
  return CQelVSPan::UnknownCommand(cdb, data, length, direction);
}

// ---- Kept pages and windows: nothing of them reaches the device ----

namespace {

// Stores a page in up to two forms: copies[0] as sent, copies[1] as changed for the device. A
// savable page with ParametersSavable set goes to copies[2] alone and leaves the current scan's
// settings untouched.
int KeepPage(CQelDefineScanModeData& page, std::vector<CQelDefineScanModeData>& copies, bool savable,
             bool (CQelVSSkerin::*change)(CQelDefineScanModeData&), CQelVSSkerin& layer, int failure) {
  if (savable && page.Get(ParametersSavable)) return copies[2].CopyFrom(page) ? 0 : QEL_INVALID;
  // Must come before the change, which edits the page in place.
  if (!copies[0].CopyFrom(page)) return QEL_INVALID;
  if (!(layer.*change)(page)) return failure;
  return copies[1].CopyFrom(page) ? 0 : QEL_INVALID;
}

}  // namespace

int CQelVSSkerin::DefineScanMode32(const uint8_t*, CQelDefineScanModeData& page) {
  return KeepPage(page, m_setting.scanMode32, true, &CQelVSSkerin::ChangeScanMode32, *this, QEL_INVALID);
}

// The change looks at the kept page 0x32, so the result depends on that page having been set
// before this one.
int CQelVSSkerin::DefineScanMode36(const uint8_t*, CQelDefineScanModeData& page) {
  return KeepPage(page, m_setting.scanMode36, true, &CQelVSSkerin::ChangeScanMode36, *this, QEL_INVALID);
}

int CQelVSSkerin::DefineScanMode30(const uint8_t*, CQelDefineScanModeData& page) {
  return KeepPage(page, m_setting.scanMode30, false, &CQelVSSkerin::ChangeScanMode30, *this, QEL_NO_CALLBACK);
}

// This page needs no change for the device, so both copies are the same.
int CQelVSSkerin::DefineScanMode3A(const uint8_t*, CQelDefineScanModeData& page) {
  return m_setting.scanMode3A[0].CopyFrom(page) && m_setting.scanMode3A[1].CopyFrom(page) ? 0 : QEL_INVALID;
}

int CQelVSSkerin::DefineScanMode31(const uint8_t*, CQelDefineScanModeData& page) {
  return m_setting.scanMode31[0].CopyFrom(page) && m_setting.scanMode31[1].CopyFrom(page) ? 0 : QEL_INVALID;
}

// Answers with the page as sent, so the driver does not see the bits that ChangeScanMode32 adds. A
// longer buffer is filled up with zeros, a shorter one gets the first bytes.
int CQelVSSkerin::GetScanMode32(const uint8_t*, void* buffer, uint32_t length) {
  CQelDefineScanModeData& kept = m_setting.scanMode32[0];
  if (buffer && length) {
    std::memset(buffer, 0, length);
    const size_t n = kept.GetSize() < length ? kept.GetSize() : length;
    if (n) std::memcpy(buffer, kept.Data(), n);
  }
  return 0;
}

// ScanModeBit10_5 is the bit PushAutoSizeResult tests in the device copy, so setting it here turns
// on the size result after each kept page.
bool CQelVSSkerin::ChangeScanMode32(CQelDefineScanModeData& page) {
  return page.Set(ScanModeByte7, 1) && page.Set(ScanModeBit10_5, 1);
}

// The device never resamples; CreateFilterForResampling still finds the option in the sent copy
// and does it in the layer.
bool CQelVSSkerin::ChangeScanMode30(CQelDefineScanModeData& page) { return page.Set(Resampling, 0); }

bool CQelVSSkerin::ChangeScanMode36(CQelDefineScanModeData& page) {
  try {
    if (!page.Set(EdgeEmphasis, 0) || !page.Set(FilterByte9, 0)) return false;
    CQelDefineScanModeData& mode = m_setting.scanMode32[0];
    const uint32_t scanSide = mode.GetSize() ? mode.Get(ScanSide) : 0;
    // The back's colours count only when both sides are scanned; otherwise a leftover value there
    // must not clear the front's filters.
    const bool duplex = scanSide == 2 || scanSide == 3;
    // A value of 4 in any of the colour fields that count clears all colour filters, not just that
    // one.
    if (page.Get(DropOutColorFront) == 4 || page.Get(EmphasisColorFront) == 4 ||
        (duplex && (page.Get(DropOutColorBack) == 4 || page.Get(EmphasisColorBack) == 4)))
      if (!page.ClearColorFilters()) return false;
    if (!mode.GetSize() || mode.Get(ScanModeBit10_4) == 0) return true;
    if (page.AnyColorFilter() && !page.ClearColorFilters()) return false;
    // Both bits are written before the results are combined, so a failure of the first does not
    // skip the second.
    const bool a = page.Set(FilterBit17_6, 0);
    return page.Set(FilterBit18_6, 0) && a;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Turns the window the driver asked for into the one the device scans. The request itself is
// already kept in set 0.
bool CQelVSSkerin::ChangeSetWindow(CQelWindowData& w) {
  for (unsigned f : {WindowData::XResolution, WindowData::YResolution}) {
    const uint32_t r = w.GetValue(f);
    // The low resolutions are all scanned at 200; a value such as 300 stays as it is.
    if (r == 100 || r == 120 || r == 150 || r == 200) w.SetValue(f, 200);
  }
  // The device counts X from its other edge; a window past the device's width starts at 0.
  const int64_t x = m_setting.GetMaxWidth(1) - int64_t(w.GetValue(WindowData::Width)) -
                    int64_t(int32_t(w.GetValue(WindowData::UpperLeftX)));
  w.SetValue(WindowData::UpperLeftX, uint32_t(x < 0 ? 0 : x));
  w.SetValue(WindowData::UpperLeftY, 0);
  w.SetValue(WindowData::CompressionType, 0x80);
  w.SetValue(WindowData::CompressionArgument, 90);
  return w.SetComposition(8);
}

int CQelVSSkerin::SetWindow(const uint8_t*, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  // The block is a header and one descriptor or more (the driver sends front and back in one
  // command): each window is kept on its own.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Bytes 6 and 7 of the header give the descriptor length. When it is 0 or does not fit the
  // block, SetOneWindow gets the block whole and decides.
  const uint32_t descriptor = length >= 8 ? (uint32_t(bytes[6]) << 8) | bytes[7] : 0;
  if (descriptor == 0 || length < 8 + descriptor) return SetOneWindow(bytes, length);
  std::vector<uint8_t> one(8 + descriptor);
  // With descriptors of 64 bytes, a block of 136 is split at 8 and 72 into two blocks of 72 bytes,
  // each with its own copy of the header. A remainder shorter than a descriptor is ignored.
  for (uint32_t at = 8; at + descriptor <= length; at += descriptor) {
    std::memcpy(one.data(), bytes, 8);
    std::memcpy(one.data() + 8, bytes + at, descriptor);
    int r = SetOneWindow(one.data(), uint32_t(one.size()));
    // Windows before the failing one stay kept.
    if (r != 0) return r;
  }
  return 0;
}

int CQelVSSkerin::SetOneWindow(const uint8_t* data, uint32_t length) {
  CQelWindowData window(*m_edition);
  if (!window.SetData(data, length)) return QEL_INVALID;
  const uint32_t id = window.GetValue(WindowData::WindowIdentifier);
  // Windows 2 to 4 go to set 2 unchanged, at places 0 to 2; the device's own windows in set 1 are
  // not affected.
  if (id >= 2 && id <= 4) return m_setting.Window(2, id - 2).CopyFrom(window) ? 0 : QEL_INVALID;
  // Window 0 also serves as the UV window (place 2), which has no descriptor of its own here. An
  // identifier above 4 is kept as the back, like 1.
  bool kept = id == 0 ? m_setting.Window(0, 0).CopyFrom(window) && m_setting.Window(0, 2).CopyFrom(window)
                      : m_setting.Window(0, 1).CopyFrom(window);
  if (!kept || !ChangeSetWindow(window)) return QEL_INVALID;
  // ChangeSetWindow has edited the window in place, so this stores the device's form beside the
  // request kept above.
  kept = id == 0 ? m_setting.Window(1, 0).CopyFrom(window) && m_setting.Window(1, 2).CopyFrom(window)
                 : m_setting.Window(1, 1).CopyFrom(window);
  return kept ? 0 : QEL_INVALID;
}

// ---- Parameters ----

int CQelVSSkerin::GetParameter(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_NO_CALLBACK;
  if (cdb[2] == devcmd::kTypeImprinterLayer) {
    std::vector<uint8_t> device(kDevicePage34Size, 0), layer(kLayerPageSize, 0);
    // Bytes 7 and 8 hold the transfer length: 0x0272 is 626, the size of the device page.
    const uint8_t get[10] = {devcmd::kOpGetImprinter, 0x00, devcmd::kTypeImprinterLayerDevice, 0x00, 0x00, 0x00, 0x00,
                             0x02, 0x72, 0x00};
    int r = PassRead(get, device.data(), uint32_t(device.size()));
    if (r != 0) return r;
    // The driver gets the page in its own 320-byte layout, cut to the length it asked for.
    DeviceToLayer(device.data(), layer.data());
    if (data) std::memcpy(data, layer.data(), length < kLayerPageSize ? length : kLayerPageSize);
    return 0;
  }
  if (cdb[2] == devcmd::kTypeImprinterBitmap) {
    CQelCdbData& kept = m_setting.parameter36;
    // A read beyond the kept data is answered with zeros. The longer copy replaces the kept one,
    // so PresetSettings sees the new size as well.
    if (kept.GetSize() < length) {
      std::vector<uint8_t> grown(length, 0);
      if (kept.GetSize()) std::memcpy(grown.data(), kept.Data(), kept.GetSize());
      if (!kept.SetData(grown.data(), grown.size())) return QEL_NO_MEMORY;
    }
    if (data && length) std::memcpy(data, kept.Data(), length);
    return 0;
  }
  return CQelVSPan::GetParameter(cdb, data, length);
}

int CQelVSSkerin::SetParameter(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_NO_CALLBACK;
  if (cdb[2] == devcmd::kTypeImprinterLayer) {
    std::vector<uint8_t> layer(kLayerPageSize, 0), device(kDevicePage34Size, 0);
    // Short data is filled up with zeros and anything past 320 bytes is ignored.
    if (data) std::memcpy(layer.data(), data, length < kLayerPageSize ? length : kLayerPageSize);
    LayerToDevice(layer.data(), device.data());
    const uint8_t set[10] = {devcmd::kOpSetImprinter, 0x00, devcmd::kTypeImprinterLayerDevice, 0x00, 0x00, 0x00, 0x00,
                             0x02, 0x72, 0x00};
    int r = PassWrite(set, device.data(), uint32_t(device.size()));
    if (r != 0) return r;
    // Kept only once the device has taken the page, so PresetSettings never works with a layer the
    // device refused.
    return m_setting.impTextLayer.SetData(layer.data(), layer.size()) ? 0 : QEL_NO_MEMORY;
  }
  if (cdb[2] == devcmd::kTypeImprinterBitmap || cdb[2] == devcmd::kTypeLongDocument) {
    // These two are only remembered here; PresetSettings brings them into the next scan. Sending
    // no data clears them.
    CQelCdbData& kept = cdb[2] == devcmd::kTypeImprinterBitmap ? m_setting.parameter36 : m_parameter02;
    if (!data || length == 0) return kept.SetSize(0) ? 0 : QEL_NO_MEMORY;
    return kept.SetData(data, length) ? 0 : QEL_NO_MEMORY;
  }
  return CQelVSPan::SetParameter(cdb, data, length);
}

// ---- Reads answered by the driver process ----

template <class F>
int CQelVSSkerin::FromProcess(const uint8_t* cdb, F read) {
  if (!cdb) return QEL_NO_CALLBACK;
  // Before a scan there is no process to ask. The driver then gets sense key 5 with code 0x2C, the
  // SCSI command sequence error.
  if (!m_driverProcess) return OwnSense(5, 0x2C, 0x00);
  return read(*SkerinProcess());
}

int CQelVSSkerin::ReadSlantSizeResult(const uint8_t* cdb, void* data, uint32_t length) {
  return FromProcess(cdb, [&](CQelSkerinDriverProcess& p) { return p.ReadSlantSize(data, length); });
}

int CQelVSSkerin::ReadMicrData(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_NO_CALLBACK;
  const uint16_t q = Qualifier(cdb);
  // A qualifier in neither range succeeds and leaves the buffer untouched.
  if (q > 3 && (q < devcmd::kMicrWaveform || q > devcmd::kMicrPlaneLast)) return 0;
  return FromProcess(cdb, [&](CQelSkerinDriverProcess& p) {
    // Qualifiers 0 to 3 ask for the recognised data, the others for the waveform or one of its
    // planes.
    return q <= 3 ? p.ReadMicrData(data, length) : p.ReadMicrWaveform(q, data, length);
  });
}

int CQelVSSkerin::Read8E(const uint8_t* cdb, void* data, uint32_t length) {
  return FromProcess(cdb, [&](CQelSkerinDriverProcess& p) { return p.ReadImprintedString(data, length); });
}

int CQelVSSkerin::Read99(const uint8_t* cdb, void* data, uint32_t length) {
  return FromProcess(cdb, [&](CQelSkerinDriverProcess& p) { return p.ReadDocumentThickness(data, length); });
}

int CQelVSSkerin::ReadOutlineResult(const uint8_t* cdb, void* data, uint32_t length) {
  return FromProcess(cdb, [&](CQelSkerinDriverProcess& p) { return p.ReadOutlineResult(data, length); });
}

int CQelVSSkerin::Read96(const uint8_t* cdb, void* data, uint32_t length) {
  int r = CQelVSPan::Read96(cdb, data, length);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // Byte 1 is set only when the base's answer succeeded, has bit 0 of byte 0 set and holds a
  // second byte.
  if (r == 0 && bytes && length >= 2 && (bytes[0] & 0x01)) bytes[1] = 1;
  return r;
}

// ---- The scan ----

int CQelVSSkerin::Scan(const uint8_t*, void*, uint32_t) {
  const uint8_t n = SentOption(MicrSpace) ? 3 : 2;
  // The device always scans its windows; the driver gets the sides of its scan mode (ScanSide
  // of page 0x32: 0 the front, 1 the back, 2 and 3 both), and the UV side when it asked for it.
  uint32_t scanSide = 0;
  try {
    CQelDefineScanModeData& mode = m_setting.scanMode32[0];
    if (mode.GetSize()) scanSide = mode.Get(ScanSide);
  } catch (const std::out_of_range&) {
  }
  // With UV on and ScanSide 1 the mask is 4 | 2 = 6, back and UV; without UV, ScanSide 3 gives 3
  // and an unknown value 1. It has to be set before the base's Scan runs, because EditImageThread
  // takes it over.
  m_sideMask = (n == 3 ? 4u : 0u) | (scanSide == 1 ? 2u : scanSide == 2 || scanSide == 3 ? 3u : 1u);
  const Cdb6 cdb = devcmd::Scan(n);
  uint8_t windows[3] = {kWindows[0], kWindows[1], kWindows[2]};
  return CQelVSPan::Scan(cdb.data(), windows, n);
}

preset::Settings CQelVSSkerin::PresetSettings() {
  preset::Settings s;
  CQelImpTextLayerData& layer = m_setting.impTextLayer;
  // The layer is on when its first byte is not 0; when it is off, its data stays empty in the
  // settings.
  s.layerOn = layer.GetSize() != 0 && layer.Data()[0] != 0;
  if (s.layerOn) s.layer.assign(layer.Data(), layer.Data() + layer.GetSize());
  CQelCdbData& table = m_setting.parameter36;
  s.tableOn = table.GetSize() != 0 && (table.Data()[0] & 0x01);
  if (s.tableOn) s.table36.assign(table.Data(), table.Data() + table.GetSize());
  s.uvOn = SentOption(MicrSpace);
  try {
    // These two options come from the device copy, unlike the UV option above, which is asked of
    // the page as sent.
    CQelDefineScanModeData& options = m_setting.scanMode30[1];
    if (options.GetSize()) {
      s.dfdByThickness = options.Get(DfdByThickness) != 0;
      s.imprinter = options.Get(Imprinter) != 0;
    }
    CQelDefineScanModeData& mode = m_setting.scanMode32[1];
    // Fields are read in order, so when one is out of range, those after it in this block keep
    // their defaults, such as 200 dpi.
    if (mode.GetSize()) s.maxDoc = uint16_t(mode.Get(MaxDoc));
    s.xResolution = uint16_t(m_setting.GetXResolution(1, 0));
    s.yResolution = uint16_t(m_setting.GetYResolution(1, 0));
    s.singleSample = m_setting.GetSamplesPerPixel(1, 0) <= 1;
  } catch (const std::out_of_range&) {
  }
  std::vector<uint8_t> p02;
  if (m_parameter02.GetSize()) p02.assign(m_parameter02.Data(), m_parameter02.Data() + m_parameter02.GetSize());
  // Needs the colour and resolution settings found above, so it cannot move before them.
  s.limitValue = preset::LimitValue(p02, s.singleSample, s.xResolution);
  std::vector<uint8_t> p31;
  CQelDefineScanModeData& page31 = m_setting.scanMode31[0];
  if (page31.GetSize()) p31.assign(page31.Data(), page31.Data() + page31.GetSize());
  preset::PrintPosition(p31, s.positionX, s.positionY);
  // One reading of the clock fills all the date and time fields, so they cannot straddle a change
  // of minute or day.
  SYSTEMTIME t;
  GetLocalTime(&t);
  s.year = t.wYear;
  s.month = uint8_t(t.wMonth);
  s.day = uint8_t(t.wDay);
  s.hour = uint8_t(t.wHour);
  s.minute = uint8_t(t.wMinute);
  s.second = uint8_t(t.wSecond);
  return s;
}

// Reserves the unit, then sends the preset records one by one and once more as a single stream.
// After success the unit stays reserved until ScanPages releases it; after a failure from here on
// it is released at once.
int CQelVSSkerin::PrepareScan() {
  int r = CQelVSPan::PrepareScan();
  if (r != 0) return r;
  const uint8_t reserve[6] = {devcmd::kOpReserveUnit, 0, 0, 0, 0, 0};
  if ((r = PassNone(reserve, 6)) != 0) return r;
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> stream;
  try {
    records = preset::PatchedRecords(PresetSettings());
    size_t total = 0;
    for (auto& rec : records) total += rec.size();
    // Reserving the full size inside the try keeps the inserts below, which stand outside it, from
    // allocating and throwing.
    stream.reserve(total);
  } catch (const std::bad_alloc&) {
    // Without the stream the device would scan with the settings of the scan before.
    const uint8_t release[6] = {devcmd::kOpReleaseUnit, 0, 0, 0, 0, 0};
    PassNone(release, 6);
    return QEL_NO_MEMORY;
  }
  for (auto& rec : records) {
    stream.insert(stream.end(), rec.begin(), rec.end());
    // A record starts with its own CDB: one of 84 bytes is sent as 10 bytes of command and 74 of
    // data.
    PassWrite(rec.data(), rec.data() + preset::kCdbSize, uint32_t(rec.size() - preset::kCdbSize));
  }
  const std::vector<uint8_t> cdb = preset::StreamCdb(stream.size());
  r = PassWrite(cdb.data(), stream.data(), uint32_t(stream.size()));
  if (r != 0) {
    const uint8_t release[6] = {devcmd::kOpReleaseUnit, 0, 0, 0, 0, 0};
    PassNone(release, 6);
  }
  return r;
}

bool CQelVSSkerin::GiveShadingData(CQelSkerinFilter& filter) {
  uint32_t scanSide = 0;
  try {
    CQelDefineScanModeData& mode = m_setting.scanMode32[0];
    if (mode.GetSize()) scanSide = mode.Get(ScanSide);
  } catch (const std::out_of_range&) {
  }
  const int sides = scanSide == 2 || scanSide == 3 ? 2 : 1;
  // A side without both black and white data is passed over and is no failure; only data the
  // filter cannot prepare makes this false.
  for (int side = 0; side < sides; ++side)
    if (m_shadingBlack[side].GetSize() && m_shadingWhite[side].GetSize() &&
        !filter.PrepareShading(m_shadingBlack[side], m_shadingWhite[side], side))
      return false;
  return true;
}

// Makes the filter for the edit stage, which BatchStart sends through the queue. The driver
// process gets a plain one from CreateFilter.
CQelFilter* CQelVSSkerin::CreateFilterForResampling() {
  const std::string title = LayerModuleTitle();
  CQelSkerinFilter* filter = SentOption(Resampling)
                                 ? new (std::nothrow) CQelSkerinFilterForResampling(m_setting, title.c_str())
                                 : new (std::nothrow) CQelSkerinFilter(m_setting, title.c_str());
  if (filter && !GiveShadingData(*filter)) {
    // A filter without its shading tables must not reach the images, so the caller gets null, as
    // when memory runs out.
    delete filter;
    return nullptr;
  }
  return filter;
}

CQelFilter* CQelVSSkerin::CreateFilter() {
  CQelSkerinFilter* filter = new (std::nothrow) CQelSkerinFilter(m_setting, LayerModuleTitle().c_str());
  if (filter && !GiveShadingData(*filter)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

int CQelVSSkerin::CreateDriverProcess() {
  CQelFilter* filter = CreateFilter();
  if (!filter) return QEL_NO_MEMORY;
  CQelSkerinDriverProcess* process =
      new (std::nothrow) CQelSkerinDriverProcess(&m_qEditedImage, m_setting, m_driverSense, filter,
                                                 LayerModuleTitle().c_str());
  if (!process) {
    // The process owns the filter only once it exists; until then it has to be freed here.
    delete filter;
    return QEL_NO_MEMORY;
  }
  process->SetNotify(&NotifyLayer, static_cast<CQelVSBase*>(this));
  // Replaces an earlier process only after the new one is complete, so a failure above leaves the
  // old one in place.
  m_driverProcess.reset(process);
  return 0;
}

bool CQelVSSkerin::BatchStart() {
  if (!CQelVSPan::BatchStart()) return false;
  m_batchPageCounter = 0;
  QelTrace("CreateFilterObjectMsg() start");
  // The filter has to be in the queue before the first image, because the edit process forwards
  // images unedited while it has none.
  CQelFilter* filter = CreateFilterForResampling();
  CQelMsg* m = filter ? new (std::nothrow) CQelTagPtrMsg<CQelFilter>(QEL_FILTER_OBJECT, filter) : nullptr;
  // Without a message nobody owns the filter yet.
  if (filter && !m) delete filter;
  QelTrace("CreateFilterObjectMsg() end");
  if (!m || !Push(m)) {
    QelTrace("error :m_qScanImage.Push(CreateFilterObjectMsg())");
    return false;
  }
  return true;
}

void CQelVSSkerin::EditImageThread() {
  QelTrace("EditImageThread(TARNOVIK) start");
  QelTrace("EditImageThread(TARNOVIK) complexed Image process");
  CQelEditComplexedImageProcess process(&m_qExtractedImage, &m_qEditedImage, LayerModuleTitle().c_str());
  // Has to be set before Run, in which the mask decides which sides are filtered and handed on.
  // The process lives on this thread's stack, so its filter and any results still held go when the
  // thread ends.
  process.sideMask = m_sideMask;
  process.Run();
  QelTrace("EditImageThread(TARNOVIK) End");
}

CQelImageRaster* CQelVSSkerin::CreateImageRasterObject() {
  // All values come from window set 1, since the raster receives the picture the device sends, not
  // the one the driver asked for. The buffer is 4 MiB.
  QELIMAGEINFO info{};
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = int32_t(m_setting.GetPixelsPerLine(1, 0));
  info.lHeight = 100;
  info.lSync = 0;
  info.tImageSize = 4u << 20;
  info.lBps = int32_t(m_setting.GetBitsPerPixel(1, 0));
  info.lSpp = int32_t(m_setting.GetSamplesPerPixel(1, 0));
  info.dwRGBOrder = 1;
  info.lXResolution = int32_t(m_setting.GetXResolution(1, 0));
  info.lYResolution = int32_t(m_setting.GetYResolution(1, 0));
  QelTrace("%s : Width=%d, Height=%d, Sync=%d, Bps=%d, Spp=%d, XRes=%d, YRes=%d, Order=%d, Image=%08Xh, Size=%d",
           "CreateImageRasterObject", info.lWidth, info.lHeight, info.lSync, info.lBps, info.lSpp, info.lXResolution,
           info.lYResolution, int(info.dwRGBOrder), 0u, int(info.tImageSize));
  CQelImageRaster* raster = new (std::nothrow) CQelImageRaster;
  if (!raster || !raster->Create(info)) {
    QelTrace("CreateImageEx failed");
    delete raster;
    return nullptr;
  }
  QelTrace("CreateImageSize = %d", int(raster->GetSize()));
  return raster;
}

int CQelVSSkerin::SendWindowCommand(uint8_t opcode, uint8_t windowId) {
  // Byte 4 is the transfer length: the single data byte is the window identifier.
  const uint8_t cdb[6] = {opcode, 0, 0, 0, 1, 0};
  uint8_t id = windowId;
  return PassWrite(cdb, &id, 1);
}

// Feeds and reads until the batch ends, one window per turn. A device error leaves the loop, is
// reported at the end and still returns true; false means that a push, the semaphore or a wait
// failed, or that the stop event came.
bool CQelVSSkerin::ScanPages() {
  CQelSemaphore semaphore;
  const LONG count = LONG(GetPageSemaphoreCount());
  // A count of 0 means no limit on reading ahead: no semaphore is made and every wait succeeds at
  // once.
  if (count && !semaphore.Create(count, count)) return false;
  auto wait = [&] {
    if (!semaphore.Handle()) return true;
    HANDLE waits[2] = {semaphore.Handle(), m_stopEvent};
    // Only the semaphore, at place 0, lets the scan go on; the stop event at place 1 makes this
    // false.
    return WaitForMultipleObjects(m_stopEvent ? 2 : 1, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
  };
  const unsigned windowsPerDocument = SentOption(MicrSpace) ? 3 : 2;
  if (!wait()) return false;
  int result = 0;
  // Set by a picture that will not decode: its document is reported in error, and no document
  // is fed after it, so that none is read ahead past the batch's end and lost with it.
  bool lastDocument = false;
  for (unsigned index = 0;;) {
    const uint8_t id = kWindows[index];
    const Cdb10 load = devcmd::ObjectPosition(devcmd::kLoadObject);
    if ((result = PassNone(load.data(), 10)) != 0) break;
    if ((result = SendWindowCommand(devcmd::kOpReScan, id)) != 0) break;
    // The side goes into the queue before the window's image, so the stages after it know which
    // side the image belongs to.
    if (!Push(new (std::nothrow) CQelTagLongMsg(QEL_SCANSIDE, kSideCodes[index]))) return false;
    // ReadPageResults looks at this to read the document's results only once, with window 0x10.
    m_currentWindow = id;
    ReadImageProcess();
    if (m_stop) break;
    if (!NextInformation(true)) return false;
    if (m_stop) break;  // a result read failed: its error is queued, the batch ends there
    const bool compressed = m_setting.Window(1, 0).GetValue(WindowData::CompressionType) != 0;
    // A JPEG picture starts with the bytes FF D8. They are tested only when the whole start was
    // captured, and the document's remaining windows are still read.
    if (compressed && m_pictureBytes == sizeof m_pictureStart && !(m_pictureStart[0] == 0xFF && m_pictureStart[1] == 0xD8)) {
      QelTrace("ScanPages: the picture of window 0x%02X has no JPEG start marker: the last document", unsigned(id));
      lastDocument = true;
    }
    if ((result = SendWindowCommand(devcmd::kOpDiscard, id)) != 0) break;
    // Runs 0, 1, 0 without UV and 0, 1, 2, 0 with it; a return to 0 means that the document is
    // complete.
    index = (index + 1) % windowsPerDocument;
    if (index == 0) {
      ++m_batchPageCounter;
      // On this message the edit process sends on the sides it has been holding, so it has to
      // follow the last window's data.
      if (!Push(new (std::nothrow) CQelMsg(QEL_MSG_DOC_DONE))) return false;
      if ((result = SendWindowCommand(devcmd::kOpDiscard, 0x00)) == 0)
        result = SendWindowCommand(devcmd::kOpDiscard, 0x01);
      // Tested before the next wait, so that no further document is fed once the batch is over.
      if (result != 0 || IsBatchEnd() || lastDocument) break;
    }
    // Each window takes one place of the semaphore. A duplicate handle travels behind its data in
    // the queue, while this function keeps its own handle to wait on.
    HANDLE duplicate = semaphore.Handle() ? semaphore.Duplicate() : nullptr;
    if (semaphore.Handle() && (!duplicate || !Push(new (std::nothrow) CQelSemaphoreMsg(duplicate)))) return false;
    if (!wait()) return false;
  }
  // The failing command's sense is reported, not that of the commands that end the batch.
  CQelRequestSenseData sense = ScannerSense();
  const Cdb10 unload = devcmd::ObjectPosition(devcmd::kUnloadObject);
  const uint8_t release[6] = {devcmd::kOpReleaseUnit, 0, 0, 0, 0, 0};
  // Sent however the loop ended, so that the paper is out and the reservation made by PrepareScan
  // is given up.
  PassNone(unload.data(), 10);
  PassNone(release, 6);
  if (result != 0) {
    // The two commands above may have replaced the sense data, so the saved copy goes back before
    // ScannerError reports it.
    PutScannerSense(sense);
    ScannerError(result);
  }
  return true;
}

// ---- Results after each window ----

int CQelVSSkerin::PushTagPointer(int tag, rst::CQelRaster* payload) {
  auto* m = new (std::nothrow) CQelTagPtrMsg<rst::CQelRaster>(tag, payload);
  if (!m) {
    delete payload;
    return QEL_INVALID;
  }
  return Push(m) ? 0 : QEL_INVALID;
}

// Reads a block of fixed length from the device and queues it under the tag. When the read fails,
// nothing is queued and the device's result is returned.
int CQelVSSkerin::PushReadData(int tag, uint8_t type, uint16_t qualifier, uint32_t length) {
  CQelReadData* record = new (std::nothrow) CQelReadData;
  if (!record || !record->Fill(length, 0)) {
    delete record;
    return QEL_NO_MEMORY;
  }
  CQelReadCDB cdb;
  if (!cdb.InitRead(type, qualifier) || !cdb.SetValue(ReadCdb::TransferLength, length)) {
    delete record;
    return QEL_NO_MEMORY;
  }
  int r = PassRead(cdb.Data(), record->GetPtr(), length);
  if (r != 0) {
    delete record;
    return r;
  }
  if (type == devcmd::kTypeThickness && qualifier == devcmd::kThicknessDoubleFeed) {
    const DWORD n = CQelRegUtil(LayerModuleTitle().c_str()).Read(kGeneralKey, "WriteDfdLog", 0);
    // The registry value is both switch and file number: 7 writes DfdData_1_0007.dat and stores 8.
    // The upper limit keeps the number positive as an int.
    if (n > 0 && n < 0x80000000u) {
      char name[64];
      std::snprintf(name, sizeof name, "DfdData_%d_%04d.dat", 1, int(n));
      WriteTempFile(name, record->Data(), record->GetSize());
      CQelRegUtil(LayerModuleTitle().c_str()).Write(kGeneralKey, "WriteDfdLog", n + 1);
    }
  }
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(tag, record);
  if (!m) {
    delete record;
    return QEL_INVALID;
  }
  return Push(m) ? 0 : QEL_INVALID;
}

int CQelVSSkerin::ReadPageResults(bool fromDevice) {
  int r = CQelVSPan::ReadPageResults(fromDevice);
  // The results below belong to the document, not to a side, so they are read only after the front
  // window.
  if (r != 0 || m_currentWindow != 0x10) return r;
  if (SentOption(Micr)) {
    // The waveform: one block of 32 KiB at most; a short end is the end of the data.
    rst::CQelRaster* wave = new (std::nothrow) rst::CQelRaster;
    CQelReadData block;
    if (!wave || !block.Fill(0x8000, 0)) {
      delete wave;
      return QEL_INVALID;
    }
    CQelReadCDB cdb;
    if (!cdb.InitRead(devcmd::kTypeMicr, devcmd::kNoQualifier) || !cdb.SetValue(ReadCdb::TransferLength, 0x8000)) {
      delete wave;
      return QEL_NO_MEMORY;
    }
    r = PassRead(cdb.Data(), block.GetPtr(), 0x8000);
    size_t got = 0x8000;
    if (r == QEL_INCORRECT_LENGTH) {
      uint32_t residue = ScannerSense().GetValue(SenseData::Information);
      // The residue is the part not delivered: 0x7000 leaves 0x1000 bytes, or 1024 samples of four
      // bytes. One larger than the request counts as no data instead of wrapping around.
      got = residue > 0x8000 ? 0 : 0x8000 - residue;
      // A short block is the normal end of the waveform, so the scan goes on.
      r = 0;
    }
    if (r != 0) {
      delete wave;
      return r;
    }
    const bool log = CQelRegUtil(LayerModuleTitle().c_str()).Read(kGeneralKey, "WriteMicrLog", 0) != 0;
    char name[64];
    if (log) {
      // With the log on, the bytes are written twice: here as read from the device and below as
      // they go into the message.
      std::snprintf(name, sizeof name, "MicrData%04X_%04d.dat", 0u, int(m_batchPageCounter));
      WriteTempFile(name, block.Data(), got);
    }
    if (!SetBytes(*wave, block.Data(), got)) {
      delete wave;
      return QEL_NO_MEMORY;
    }
    if (log) {
      std::snprintf(name, sizeof name, "MicrData_%04d.dat", int(m_batchPageCounter));
      WriteTempFile(name, wave->GetSize() ? wave->GetPtr() : nullptr, wave->GetSize());
    }
    if ((r = PushTagPointer(QEL_MICR_RESULT, wave)) != 0) return r;
  }
  if ((r = PushReadData(QEL_DOCUMENT_THICKNESS, devcmd::kTypeThickness, devcmd::kThicknessValues, 16)) != 0) return r;
  if ((r = PushReadData(kTagDoubleFeedData, devcmd::kTypeThickness, devcmd::kThicknessDoubleFeed, 4096)) != 0) return r;
  if (SentOption(Imprinter)) {
    std::vector<uint8_t> text(98, 0);
    CQelReadCDB cdb;
    if (!cdb.InitRead(devcmd::kTypeImprintedString, devcmd::kNoQualifier) || !cdb.SetValue(ReadCdb::TransferLength, 98))
      return QEL_NO_MEMORY;
    if ((r = PassRead(cdb.Data(), text.data(), 98)) != 0) return r;
    rst::CQelRaster* raster = new (std::nothrow) rst::CQelRaster;
    if (!raster || !SetBytes(*raster, text.data(), text.size())) {
      delete raster;
      return QEL_NO_MEMORY;
    }
    if ((r = PushTagPointer(QEL_IMPRINTED_STRING, raster)) != 0) return r;
  }
  uint8_t status[2] = {0, 0};
  CQelReadCDB cdb;
  if (!cdb.InitRead(devcmd::kTypeDoubleFeedStatus, devcmd::kNoQualifier) || !cdb.SetValue(ReadCdb::TransferLength, 2))
    return QEL_NO_MEMORY;
  if ((r = PassRead(cdb.Data(), status, 2)) != 0) return r;
  // The top bit of the first byte is the flag: 0x80 gives 1 and 0x7F gives 0.
  const int doubleFeed = status[0] >> 7;
  // Sent for every document, also with 0, and before the error below ends the read.
  if (!Push(new (std::nothrow) CQelTagLongMsg(kTagDoubleFeedStatus, doubleFeed))) return QEL_INVALID;
  if (doubleFeed) {
    CQelRequestSenseData sense;
    // Builds sense data in the fixed format (0x70) with key 3, medium error, so that a double feed
    // reaches the caller like an error reported by the device. It comes last, when the document's
    // other results are already queued.
    if (!sense.Fill(14, 0) || !sense.SetValue(SenseData::ResponseCode, 0x70) || !sense.SetSense(3, 0x81, 0x01))
      return QEL_NO_MEMORY;
    PutScannerSense(sense);
    return QEL_CHECK_CONDITION;
  }
  return 0;
}

// Sends the device's size result when the device copy of page 0x32 asks for it; a page that is
// missing or too short counts as not asked.
int CQelVSSkerin::PushAutoSizeResult(bool fromDevice) {
  CQelDefineScanModeData& mode = m_setting.scanMode32[1];
  try {
    if (!mode.GetSize() || mode.Get(ScanModeBit10_5) == 0) return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  CQelReadData* record = new (std::nothrow) CQelReadData;
  if (!record) return QEL_NO_MEMORY;
  bool ok;
  if (fromDevice) {
    CQelReadCDB cdb;
    ok = cdb.InitRead(devcmd::kTypeSlantSize, devcmd::kAutoSizeQualifier) && record->Fill(16, 0);
    int r = ok ? PassRead(cdb.Data(), record->GetPtr(), 16) : QEL_NO_MEMORY;
    if (r != 0) {
      delete record;
      return r;
    }
    // Kept so that a later call with fromDevice false can send the same result again without a
    // command.
    ok = m_keptAutoSize.CopyFrom(*record);
  } else {
    ok = record->CopyFrom(m_keptAutoSize);
  }
  // A failed copy gives no message, and the record is then deleted by the check below.
  auto* m = ok ? new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_AUTO_SIZE_RESULT, record) : nullptr;
  if (!m) {
    delete record;
    return QEL_NO_MEMORY;
  }
  return Push(m) ? 0 : QEL_INVALID;
}

// Queues a page's results without reading them from the device: the base's kept ones, a slant
// record of zeros and an outline record without points.
int CQelVSSkerin::PushKeptResults() {
  int r = CQelVSPan::ReadPageResults(false);
  if (r != 0) return r;
  CQelReadData* slant = new (std::nothrow) CQelReadData;
  if (!slant) {
    QelTrace("CQelVSSkerin::PushDetectSlant readData==NULL");
    return QEL_INVALID;
  }
  // The same 40 bytes, five points of two 32-bit values, that the edit process sends as its slant
  // result.
  if (!slant->Fill(40, 0)) {
    delete slant;
    QelTrace("CQelVSSkerin::PushDetectSlant readData->SetSize(40) failed");
    return QEL_INVALID;
  }
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_DETECT_SLANT_RESULT, slant);
  if (!m) {
    delete slant;
    QelTrace("CQelVSSkerin::PushDetectSlant msg==NULL");
    return QEL_INVALID;
  }
  if (!Push(m)) {
    QelTrace("CQelVSSkerin::PushDetectSlant m_qScanImage.Push((CQelMsg *)msg) failed");
    return QEL_INVALID;
  }
  auto* outline = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_DETECT_OUTLINE_RESULT, new (std::nothrow) CQelReadData);
  if (!outline) {
    QelTrace("CQelVSSkerin::PushDetectOutline msg==NULL");
    return QEL_INVALID;
  }
  if (!Push(outline)) {
    QelTrace("CQelVSSkerin::PushDetectOutline m_qScanImage.Push((CQelMsg *)msg) failed");
    return QEL_INVALID;
  }
  return 0;
}

}  // namespace vsl
