/*
 * Runs a scan from the driver's SCAN command to the images it reads back. Scan ends the previous
 * batch, checks and adapts the windows, calibrates, makes the driver process, sends the command
 * and only then starts the threads. The batch's filter, each page's side tag and the image pieces
 * travel through m_qScanImage to the edit thread, whose results reach the driver process through
 * m_qEditedImage. Settings are held in pairs: index 0 is what the driver defined, index 1 what the
 * device is sent. Commands that need the driver process are refused until a SCAN has made it.
 */
#include "qel_vs_osprin.h"

#include <new>
#include <stdexcept>

#include "device_commands.h"
#include "qel_osprin_edit_process.h"  // the KT-40/KT-70 edit processes (the KT-S1 layer has its own)
#include "qel_file_buffer.h"
#include "qel_riz_ur.h"
#include "qel_layer_instance.h"
#include "qel_trace.h"

namespace vsl {

CQelVSOsprin* GetOsprinScanner() { return QelLayerInstance<CQelVSOsprin>::Get(); }

bool DestroyOsprinScanner() { return QelLayerInstance<CQelVSOsprin>::Destroy(); }

CQelVSOsprin::CQelVSOsprin() : CQelVSPan(kEditionOsprin) { rst::CQelFileBuffer::SetNamePrefix("CA"); }

// The threads go before the driver process they feed.
CQelVSOsprin::~CQelVSOsprin() { StopPipeline(); }

bool CQelVSOsprin::ReadInquiryEx() {
  if (CQelVSPan::ReadInquiryEx()) return true;
  m_setting.inquiryEx[1].Clear();
  return false;
}

// ---- The scan ----

unsigned CQelVSOsprin::ScannedSides() {
  // The result is a code, not a count: 1 means the back alone and 2 both sides. Page values 2 and
  // 3 both mean duplex, and a missing page counts as front only.
  const uint32_t s = m_setting.scanMode32[0].GetSize() ? m_setting.scanMode32[0].Get(ScanSide) : 0;
  return s == 2 || s == 3 ? 2 : s == 1 ? 1 : 0;
}

int CQelVSOsprin::ReadDeviceFeatures() {
  int r = PrepareScan();
  if (r != 0) return r;
  const unsigned scanned = ScannedSides();
  // Visits window 0 for a front scan, window 1 for a back-only scan and both for duplex.
  for (unsigned s = scanned == 1 ? 1 : 0; s < (scanned == 0 ? 1u : 2u); ++s) {
    CQelWindowData& w = m_setting.Window(1, s);
    if (!w.SetValue(WindowData::OptionBits37, 1)) return QEL_NO_CALLBACK;
    if (w.IsColor()) {
      const uint32_t x = w.GetValue(WindowData::XResolution);
      if ((x == 120 || x == 150) && !w.SetValue(WindowData::XResolution, 200)) return QEL_NO_CALLBACK;
      if (!w.SetValue(WindowData::YResolution, 100)) return QEL_NO_CALLBACK;
    }
    // The command must announce exactly the bytes that follow it, so both use the window's own
    // size.
    const uint32_t n = static_cast<uint32_t>(w.GetSize());
    const Cdb10 cdb = devcmd::SetWindow(n);
    if ((r = PassWrite(cdb.data(), w.GetPtr(), n)) != 0) return r;
  }
  return 0;
}

bool CQelVSOsprin::ChangeSetWindow(CQelWindowData& w) {
  const bool colour = w.IsColor();
  bool ok = true;
  const uint32_t x = w.GetValue(WindowData::XResolution), y = w.GetValue(WindowData::YResolution);
  // Each SetValue stands before "&& ok", so a failed write does not skip the later ones but still
  // makes the result false.
  if (x == 120 || x == 150) ok = w.SetValue(WindowData::XResolution, 200) && ok;
  if (colour) ok = w.SetValue(WindowData::YResolution, 100) && ok;
  else if (y == 120 || y == 150) ok = w.SetValue(WindowData::YResolution, 200) && ok;
  // The device counts X from the sensor's other edge. A window reaching past either edge has no
  // place there (its mirrored X would wrap around).
  const int64_t maxWidth = m_setting.GetMaxWidth(1);
  const int64_t width = w.GetValue(WindowData::Width);
  // Read as signed, so a left edge with the top bit set is negative and refused below; the 64-bit
  // sum with the width cannot overflow.
  const int64_t left = int32_t(w.GetValue(WindowData::UpperLeftX));
  if (left < 0 || width + left > maxWidth) {
    QelTrace("ChangeSetWindow(CQelWindowData &setWindow) error : MaxWindowSize < SetWindow.Width");
    return false;
  }
  // With a sensor width of 10200, a window 8000 wide at 200 moves to 2000. The mirroring undoes
  // itself, so it must be applied exactly once to a window.
  ok = w.SetValue(WindowData::UpperLeftX, uint32_t(maxWidth - width - left)) && ok;
  return w.SetComposition(8) && ok;
}

bool CQelVSOsprin::CheckScanModePage32(CQelDefineScanModeData& page) { return page.Set(ScanModeByte7, 1); }

bool CQelVSOsprin::CheckScanModePage36(CQelDefineScanModeData& page) {
  // A field access that throws out_of_range becomes an ordinary refusal instead of leaving through
  // the caller.
  try {
    if (!page.Set(EdgeEmphasis, 0) || !page.Set(FilterByte9, 0)) return false;
    // The back's filter colours count only for duplex, and the side is asked only when page 0x32
    // is present.
    const bool duplex = m_setting.scanMode32[0].GetSize() && m_setting.IsBothSides();
    bool ok = true;
    if (page.Get(DropOutColorFront) == 4 || page.Get(EmphasisColorFront) == 4 ||
        (duplex && (page.Get(DropOutColorBack) == 4 || page.Get(EmphasisColorBack) == 4)))
      ok = page.ClearColorFilters();
    if (IsFlatbed()) {
      ok = page.Set(FilterBit17_6, 0) && ok;
      ok = page.Set(FilterBit18_6, 0) && ok;
    }
    return ok;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// A plain function for the process to call; the layer pointer is the "this" handed to SetNotify.
void CQelVSOsprin::NotifyFromProcess(void* layer, int code) { static_cast<CQelVSOsprin*>(layer)->NotifyError(code); }

osp::CQelFilter* CQelVSOsprin::CreateDriverFilter() {
  return new (std::nothrow) osp::CQelOsprinFilter(m_setting, LayerModuleTitle().c_str());
}

int CQelVSOsprin::CreateDriverProcess() {
  if (!m_imageLibrary.Handle()) m_imageLibrary.Attach(LoadImageLibrary("rizur.dll"));  // a failure shows in the filters
  // Calibration comes before the old process is dropped, so an error here leaves m_process as it
  // was.
  const int calibrated = AdjustImageSensor();
  if (calibrated != 0) return calibrated;
  osp::CQelFilter* filter = CreateDriverFilter();
  if (!filter) return QEL_NO_MEMORY;
  // The old process goes first; otherwise the new one would be built while the old one still stood
  // on the same result queue.
  m_process.reset();
  m_process.reset(new (std::nothrow)
                      osp::CQelOsprinDriverProcess(&m_qEditedImage, m_setting, m_driverSense, filter,
                                                   LayerModuleTitle().c_str()));
  if (!m_process) {
    // A failed allocation runs no constructor, so the filter was not handed over and must be freed
    // here.
    delete filter;
    return QEL_NO_MEMORY;
  }
  m_process->SetNotify(NotifyFromProcess, this);
  return 0;
}

osp::CQelFilter* CQelVSOsprin::CreateFilter() { return CreateOsprinFilter(); }

// One duplex line holds both heads at one width (each head read, calibrated and cut at its own
// window's place), and the back head of a back-only scan is calibrated over the front window's
// width. A back window that does not fit that would come out cut or unshaded: the scan is refused
// instead.
bool CQelVSOsprin::WindowsFitTheScan() {
  const unsigned scanned = ScannedSides();
  if (scanned == 0) return true;
  CQelWindowData& front = m_setting.Window(0, 0);
  CQelWindowData& back = m_setting.Window(0, 1);
  // The front window is required even for a back-only scan, because its width is the one
  // calibrated.
  if (front.GetSize() == 0) {
    QelTrace("Scan error : a scan of the back needs the front window");
    return false;
  }
  if (back.GetSize() == 0) return true;
  const uint32_t frontX = front.GetValue(WindowData::UpperLeftX), backX = back.GetValue(WindowData::UpperLeftX);
  const uint32_t frontWidth = front.GetValue(WindowData::Width), backWidth = back.GetValue(WindowData::Width);
  // Only widths must agree; the X positions may differ. A front of 2000 with a back of 1800 is
  // refused for duplex but accepted for a back-only scan.
  if (scanned == 2 && frontWidth != backWidth) {
    QelTrace("Scan error : the back window (x=%u, width=%u) is not the front window's width (x=%u, width=%u)", backX,
             backWidth, frontX, frontWidth);
    return false;
  }
  if (scanned == 1 && backWidth > frontWidth) {
    QelTrace("Scan error : the back window (width=%u) is wider than the front window (width=%u)", backWidth,
             frontWidth);
    return false;
  }
  return true;
}

int CQelVSOsprin::Scan(const uint8_t* cdb, void* data, uint32_t length) {
  // A batch still running is ended first: its threads and messages must not meet the new one.
  StopPipeline();
  // Checked before anything goes to the device, so a refused scan leaves it untouched by this
  // command.
  if (!WindowsFitTheScan()) return QEL_INVALID;
  int r = ReadDeviceFeatures();
  if (r != 0) return r;
  // This also calibrates the sensor, which has to be finished before the device gets the SCAN
  // itself.
  if ((r = CreateDriverProcess()) != 0) return r;
  if ((r = SendScan(cdb, data, length)) != 0) return r;
  if (!data || length == 0 || !m_setting.scanData[0].SetData(data, length)) return QEL_NO_MEMORY;
  // Done while no thread of the new batch runs yet, so neither call can hit its messages.
  m_process->Abort();
  m_process->Reset();
  const int32_t top = static_cast<int32_t>(m_setting.Window(1, 0).GetValue(WindowData::UpperLeftY));
  // The margin is the distance without its sign: an upper-left Y of -300 or 300 gives 300.
  m_setting.extraTopMargin = top < 0 ? -top : top;
  m_stop = false;
  if (!StartThreads()) {
    // Some threads may already be running when a later one fails to start, so the pipeline is
    // stopped as a whole.
    StopPipeline();
    return QEL_INVALID;
  }
  return 0;
}

bool CQelVSOsprin::BatchStart() {
  if (!CQelVSPan::BatchStart()) return false;
  QelTrace("CreateFilterObjectMsg() start");
  // The filter is made after the base start, so its message follows whatever that has queued.
  osp::CQelFilter* filter = CreateFilter();
  if (!filter) return true;  // no filter, no message: the pieces go on as the device sent them
  auto* m = new (std::nothrow) CQelTagPtrMsg<osp::CQelFilter>(QEL_FILTER_OBJECT, filter);
  if (!m) {
    // Until a message carries the filter, this method owns it.
    delete filter;
    QelTrace("error :m_qScanImage.Push(CreateFilterObjectMsg())");
    return false;
  }
  QelTrace("CreateFilterObjectMsg() end");
  if (!Push(m)) {
    QelTrace("error :m_qScanImage.Push(CreateFilterObjectMsg())");
    return false;
  }
  return true;
}

bool CQelVSOsprin::ImageDataStart() {
  if (!CQelVSPan::ImageDataStart()) return false;
  if (!Push(new (std::nothrow) CQelTagLongMsg(QEL_SCANSIDE, int32_t(ScannedSides())))) {
    QelTrace("m_qScanImage.Push(new CQelImgMsg(QEL_MSG_IMAGE_START) error");
    return false;
  }
  return true;
}

void CQelVSOsprin::EditImageThread() {
  QelTrace("EditImageThread(TARNOVIK) start");
  // The local copy keeps the title's characters valid for as long as either process runs.
  const std::string title = LayerModuleTitle();
  // Duplex lines carry both heads and need the process that separates them; front-only and
  // back-only scans share the plain one.
  if (ScannedSides() >= 2) {
    QelTrace("EditImageThread(TARNOVIK) complexed Image process");
    osp::CQelEditComplexedImageProcess process(&m_qScanImage, &m_qEditedImage, title.c_str());
    process.Run();
  } else {
    osp::CQelEditImageProcess process(&m_qScanImage, &m_qEditedImage, title.c_str());
    process.Run();
  }
  QelTrace("EditImageThread(TARNOVIK) End");
}

CQelImageRaster* CQelVSOsprin::CreateImageRasterObject() {
  const unsigned side = ScannedSides() == 1 ? 1 : 0;
  int64_t width = m_setting.GetPixelsPerLine(1, side);
  const int64_t bits = m_setting.GetBitsPerPixel(1, side);
  const int64_t samples = m_setting.GetSamplesPerPixel(1, side);
  // Rounds up to whole 16-bit words: 1701 pixels of 8 bits take 1702 bytes, 1700 take 1700.
  auto lineBytes = [&](int64_t w) { return ((w * bits + 15) / 8) & ~int64_t(1); };
  int64_t sync = lineBytes(width);
  if (sync <= 0 || sync > MaxTransfer()) return nullptr;
  if (ScannedSides() >= 2) {
    width *= 2;
    // Computed again from the doubled width, since only the joined line is padded: 2 x 1701 pixels
    // take 3402 bytes, not 2 x 1702.
    sync = lineBytes(width);
  }
  // As many whole lines as one transfer holds, each line having one sync per sample plane. A
  // transfer of 1000000 bytes with sync 3402 and 3 planes gives 97.
  int64_t height = MaxTransfer() / (sync * samples);
  // With the device's size detection a piece holds at least a centimetre of lines.
  const int64_t centimetre = int64_t(m_setting.GetYResolution(1, side)) * 100 / 254;
  // At 200 dpi a centimetre is 200 x 100 / 254 = 78 lines; a smaller height is raised to that,
  // even beyond one transfer.
  if (m_setting.scanMode32[1].GetSize() && m_setting.IsLengthDetection(1) && centimetre >= height) height = centimetre;
  // The fields below are 32-bit, so larger values are refused before the casts could cut them.
  if (height <= 0 || width > INT32_MAX || sync > INT32_MAX || height > INT32_MAX) return nullptr;
  QELIMAGEINFO info{};
  info.cbSize = sizeof info;
  info.lWidth = static_cast<int32_t>(width);
  info.lHeight = static_cast<int32_t>(height);
  info.lSync = static_cast<int32_t>(sync);
  info.lBps = static_cast<int32_t>(bits);
  info.lSpp = static_cast<int32_t>(samples);
  info.dwRGBOrder = 1;  // colour lines hold their planes one after the other
  info.lXResolution = static_cast<int32_t>(m_setting.GetXResolution(1, side));
  info.lYResolution = static_cast<int32_t>(m_setting.GetYResolution(1, side));
  QelTrace("%s : Width=%d, Height=%d, Sync=%d, Bps=%d, Spp=%d, XRes=%d, YRes=%d, Order=%d, Image=%08Xh, Size=%d",
           "CreateImageRasterObject", info.lWidth, info.lHeight, info.lSync, info.lBps, info.lSpp, info.lXResolution,
           info.lYResolution, int(info.dwRGBOrder), 0u, int(sync * samples * height));
  CQelImageRaster* raster = new (std::nothrow) CQelImageRaster;
  if (!raster) return nullptr;
  if (!raster->Create(info)) {
    QelTrace("CreateImageEx failed");
    delete raster;
    return nullptr;
  }
  QelTrace("CreateImageSize = %d", int(raster->GetSize()));
  return raster;
}

// ---- Commands answered by the driver process ----
// Before the first SCAN there is no driver process: the commands that need one are refused as
// out of sequence.

int CQelVSOsprin::ReadImage(const uint8_t*, void* data, uint32_t length) {
  // Sense key 5 with code 2C/00 is SCSI's command sequence error.
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadImage(data, length);
}

int CQelVSOsprin::ReadAutoSizeResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadAutoSize(data, length);
}

int CQelVSOsprin::ReadMarginResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadMargin(data, length);
}

int CQelVSOsprin::Rescan(const uint8_t*, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  const uint8_t request = *static_cast<const uint8_t*>(data);
  if (request != 0) {
    // A non-zero request needs a scan that includes the back, which page values 1 to 3 all do.
    const uint32_t side = m_setting.scanMode32[0].GetSize() ? m_setting.scanMode32[0].Get(ScanSide) : 0;
    if (side < 1 || side > 3) return OwnSense(5, 0x2C, 0x00);
  }
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  // Without resampling there is no kept image to resample: the driver process would take the
  // next document's images instead.
  if (m_setting.scanMode30[0].GetSize() == 0 || !m_setting.IsResampling()) return OwnSense(5, 0x2C, 0x00);
  // Set before the call and only after every check has passed, so a refused request does not
  // change the current side.
  m_setting.currentSide = request == 0 ? 0 : 1;
  return m_process->Rescan(data, length);
}

int CQelVSOsprin::Discard(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->Discard(data, length);
}

int CQelVSOsprin::UnloadObject(const uint8_t* cdb, uint32_t n) {
  // The flag is up only while the process is aborted and the device unloads, and comes down
  // whether or not the command succeeded.
  m_unload = true;
  if (m_process) m_process->Abort();
  int r = PassNone(cdb, n);
  m_unload = false;
  return r;
}

int CQelVSOsprin::LoadObject(const uint8_t* cdb, uint32_t n) {
  if (m_process) {
    // With a finished side image at hand the load succeeds without reaching the device.
    if (m_process->IsSideImageComplete()) return 0;
    if (!m_process->IsEnd()) {
      int r = m_process->WaitForNextDocument();
      // Only the end of the batch lets the load go on to the device; any other result, 0 included,
      // is the answer to the driver.
      if (r != QEL_BATCH_END) return r;
    }
  }
  return PassNone(cdb, n);
}

}  // namespace vsl
