/*
 * Pumps messages from an input queue until the picture or result a caller asked for has arrived,
 * then copies it out or returns a code with sense data. The handlers run inside those pump loops
 * and fill shared holders: the image store, a raw and a finished raster per side, and the result
 * records. The read methods wait on these holders and on the end and error flags. With resampling
 * on, pieces reach the store only through Rescan, which therefore has to run before ReadImage. The
 * derived class adds MICR, thickness, imprint, slant and outline results in the same way.
 */
#include "qel_driver_process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "device_commands.h"
#include "qel_trace.h"
#include "qel_results.h"

namespace vsl {

// The image status values a resampling filter is called with.
enum { kFirstImage = 0, kMiddleImage = 1, kLastImage = 2 };

// The first number is the count of sides. With 3, the extra side has raster index 2; with 2,
// CurrentSide falls back to the front for it and SideOfTag refuses it.
const QelDriverProcessForm kDriverProcessSkerin = {3, false, false, true};
const QelDriverProcessForm kDriverProcessOlder = {2, true, true, false};

namespace {

// Appends a copy so that the piece itself stays whole for the caller. A failed copy is skipped,
// which only shortens a dumped picture.
void AppendCopy(CQelImageRaster& to, CQelImageRaster& piece) {
  CQelImageRaster copy;
  if (copy.Copy(piece)) to.Append(copy);
}

// Ownership of the record passes to the caller, and the message can travel on without it. Null
// when the payload is of another type or empty.
CQelReadData* TakeRecord(CQelMsg* m) {
  auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m);
  return tag ? tag->payload.Detach() : nullptr;
}

// Table values are unsigned, so the cast brings back negative positions: 0xFFFFFFD8 reads as -40.
// A record too short for the field throws std::out_of_range, which the callers catch.
int32_t Field(CQelReadData& r, unsigned index) { return int32_t(r.GetValue(index)); }

// The pattern takes the side first and then the number: "Front" and 3 give
// beforeResamplingFront[03].bmp.
void Dump(CQelImageRaster& image, const char* pattern, const char* side, DWORD n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, side, int(n));
  image.SaveBmp(name);
}

}  // namespace

// The end of the batch is recorded once, whichever wait loop happens to be pumping. The message
// type goes back to the caller so that it can tell an image piece from other messages.
int PumpOnce(CQelProcess& p) {
  int type = p.Dispatch();
  if (type == QEL_MSG_BATCH_DONE && !p.ended) {
    QelTrace("input queue closed: the batch ends");
    p.ended = true;
  }
  return type;
}

CQelDriverProcess::CQelDriverProcess(CQelQueue* in, CQelSetting& s, CQelRequestSenseData& sense,
                                     IQelResampler* resampler, const QelDriverProcessForm& f, const char* moduleTitle)
    : CQelProcess(in, nullptr),
      form(f),
      setting(s),
      senseData(sense),
      m_ResamplingFilter(resampler),
      m_moduleTitle(moduleTitle ? moduleTitle : "") {
  // If the key cannot be opened, FilterSwitch answers 0 and SetFilterSwitch does nothing, so
  // dumping simply stays off.
  CQelRegUtil(m_moduleTitle.c_str()).Open(m_filterKey, kFilterKey);
  // The base class was given no output queue; messages that the handlers forward go to this
  // private one.
  m_null.Create(1);
  outQueue = &m_null;
  m_StoreImage.SetType(rst::kStorageList);
  m_StoreImage.SetTypeFixed(true);
  for (auto& r : m_RawImageRaster) r.SetType(rst::kStorageList);
}

// Scan-mode fields that cannot be read count as no resampling, so the image handlers can ask
// without handling the exception themselves.
bool CQelDriverProcess::IsResampling() {
  try {
    return setting.IsResampling();
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Turns the setting's side into a raster index. A value that is not 1, or not 2 with three sides,
// selects the front, so the index stays inside the arrays.
unsigned CQelDriverProcess::CurrentSide() const {
  const int32_t s = setting.GetCurrentSide();
  if (s == 1) return 1;
  return s == 2 && form.sides > 2 ? 2 : 0;
}

// Tags number the sides differently from the rasters: 3 becomes index 2 when the form has three
// sides. Tag value 2 gives -1 in both forms, and OnTagLong then keeps the current side.
int CQelDriverProcess::SideOfTag(int32_t v) const {
  if (v == 0 || v == 1) return v;
  if (v == 3 && form.sides > 2) return 2;
  return -1;
}

// The code returned may differ from the one passed in, so callers return this result instead of
// their own constant.
int CQelDriverProcess::Notify(int code) {
  // A failure that came without sense (the device gone) goes to the driver as its own code.
  if (code == QEL_CHECK_CONDITION && error && m_errorCode > 0) code = m_errorCode;
  if (m_notify) m_notify(m_notifyUser, code);
  return code;
}

// Runs on error paths, so an exception from a sense block too short for its fields becomes false
// here.
bool CQelDriverProcess::SetSense(uint32_t key, uint8_t asc, uint8_t ascq) {
  try {
    return senseData.SetSense(key, asc, ascq);
  } catch (const std::exception&) {
    return false;
  }
}

// Key and codes are zeroed first so that an earlier error does not stay beside the length. If 4096
// bytes were asked for and 4000 delivered, Information holds 96.
bool CQelDriverProcess::SetShortTransfer(uint32_t missing) {
  try {
    return senseData.SetSense(0, 0, 0) && senseData.SetValue(SenseData::IncorrectLength, 1) &&
           senseData.SetValue(SenseData::Information, missing);
  } catch (const std::exception&) {
    return false;
  }
}

// Called before each piece is resampled, when the margin record may not have arrived yet; a
// missing or short record gives 0.
int32_t CQelDriverProcess::MarginTop() {
  if (!m_MarginResult.Ptr()) return 0;
  try {
    return Field(*m_MarginResult.Ptr(), ReadData::MarginTop);
  } catch (const std::out_of_range&) {
    return 0;
  }
}

void CQelDriverProcess::OnImageStart(CQelMsg* m) {
  m_StoreImage.SetType(rst::kStorageList);
  for (unsigned i = 0; i < form.sides; ++i) {
    m_RawImageRaster[i].SetType(rst::kStorageList);
    m_ResamplingImageRaster[i].SetType(rst::kStorageList);
  }
  // In this form the records outlive their own image and are dropped when the next one starts. The
  // other form drops them in OnImageDone.
  if (!form.resultsEndWithImage) {
    m_AutoSizeResult.Reset(nullptr);
    m_MarginResult.Reset(nullptr);
  }
  CQelProcess::OnImageStart(m);
}

void CQelDriverProcess::OnImageData(CQelMsg* m) {
  auto* msg = dynamic_cast<CQelImgMsg*>(m);
  CQelImageRaster* piece = msg ? msg->image.Detach() : nullptr;
  // A side outside the form is treated as the front, which keeps the raster index in range.
  const unsigned s = side >= 0 && unsigned(side) < form.sides ? unsigned(side) : 0;
  // Setting the error flag makes IsEnd() true, so a loop waiting for this image stops instead of
  // waiting for a piece that was lost.
  auto memoryError = [&] {
    QelTrace("CQelDriverProcess::OnImageData memory error");
    error = true;
    if (!SetSense(5, 0x55, 0x00)) QelTrace("CQelDriverProcess::OnImageData memory error");
  };
  // With resampling on, the piece waits in its side's raw raster for the filter; otherwise it goes
  // straight to the store that ReadImage empties.
  if (piece && IsResampling()) {
    if (IsComplexedDuplexImageScanner()) {
      QelTrace("CQelDriverProcess::OnImageData m_ScanSetting.IsComplexedDuplexImageScanner() Failed");
    } else if (!m_RawImageRaster[s].AppendOwned(piece)) {
      memoryError();  // every side's piece that cannot be kept is reported, not dropped silently
    }
    QelTrace("resampling trace : side = %s, length = %d", setting.GetCurrentSide() != 0 ? "back" : "front",
             m_RawImageRaster[s].Info().lHeight);
  } else if (piece && !m_StoreImage.AppendOwned(piece)) {
    memoryError();
  }
  // Frees a piece that was not kept. This relies on AppendOwned clearing the pointer when it takes
  // the piece over.
  delete piece;
  delete m;
}

void CQelDriverProcess::OnImageDone(CQelMsg* m) {
  const unsigned s = side >= 0 && unsigned(side) < form.sides ? unsigned(side) : 0;
  if (IsResampling()) {
    // ResampleArriving has already moved its pieces across one by one, leaving the raw raster
    // empty. Without the size test, MoveFrom would replace the collected picture with nothing.
    if (m_RawImageRaster[s].GetSize() > 0) m_ResamplingImageRaster[s].MoveFrom(m_RawImageRaster[s]);
    m_ResamplingImageRaster[s].SetComplete();
  } else {
    m_StoreImage.SetComplete();
  }
  // Records held up to this point are dropped with the image; those that arrive later stay until
  // the next image ends.
  if (form.resultsEndWithImage) {
    m_AutoSizeResult.Reset(nullptr);
    m_MarginResult.Reset(nullptr);
  }
  delete m;
}

void CQelDriverProcess::OnBatchDone(CQelMsg* m) {
  bool ok = m_StoreImage.SetSize(0);
  for (unsigned i = 0; i < form.sides; ++i) {
    m_ResamplingImageRaster[i].ClearComplete();
    // SetSize stands before ok so that it runs for each side even after a failure; the other way
    // round, one failure would leave the remaining rasters filled.
    ok = m_ResamplingImageRaster[i].SetSize(0) && ok;
  }
  if (!ok) QelTrace("error : CQelDriverProcess::OnBatchDone(CQelMsg *pMsg)");
  CQelProcess::OnBatchDone(m);
}

void CQelDriverProcess::OnError(CQelMsg* m) {
  if (auto* e = dynamic_cast<CQelErrorMsg*>(m)) {
    const uint8_t* bytes = e->sense.Data();
    // Only a full block replaces the sense data, since the fields reach up to byte 13. A shorter
    // one leaves the previous sense in place, and a positive error code is then what the driver
    // gets.
    if (bytes && e->sense.GetSize() >= 14) senseData.SetData(bytes, 14);
    m_documentError = e->documentOnly;
    m_errorCode = e->code;
  }
  Forward(m);
}

// Lets reading go on after an error that concerned one document. Any other error stays set, and
// false tells the caller that nothing was cleared.
bool CQelDriverProcess::ClearDocumentError() {
  if (!error || !m_documentError) return false;
  QelTrace("CQelDriverProcess: the document in error was reported, on to the next one");
  error = false;
  m_documentError = false;
  return true;
}

// The record is taken before Forward, because the message is given up there. A newer record
// replaces the one held.
void CQelDriverProcess::OnPointer(CQelMsg* m) {
  auto* tag = static_cast<CQelTagMsg*>(m);
  if (tag->GetTagId() == QEL_AUTO_SIZE_RESULT) {
    if (CQelReadData* r = TakeRecord(m)) m_AutoSizeResult.Reset(r);
  } else if (tag->GetTagId() == QEL_MARGIN_RESULT) {
    if (CQelReadData* r = TakeRecord(m)) m_MarginResult.Reset(r);
  }
  Forward(m);
}

void CQelDriverProcess::OnTagLong(CQelMsg* m) {
  QelTrace("CQelDriverProcess::OnTagLong(CQelMsg *pMsg) start");
  auto* tag = static_cast<CQelTagLongMsg*>(m);
  if (tag->GetTagId() != QEL_SCANSIDE) {
    Forward(m);
  } else {
    // The value has to be read before the message is freed. Side messages end here and are not
    // forwarded.
    const int s = SideOfTag(tag->GetValue());
    delete m;
    if (s < 0) return;
    side = s;
  }
  QelTrace("CQelDriverProcess::OnTagLong(CQelMsg *pMsg) end");
}

int CQelDriverProcess::raw_ReadImage(void* buffer, uint32_t length) {
  while (m_StoreImage.GetSize() < length && !IsEnd() && !m_StoreImage.IsImageComplete()) Pump();
  // Error is tested before the end of the batch, so that the sense stored by OnError is not
  // overwritten by the one set below.
  if (error) return m_errorCode > 0 ? m_errorCode : QEL_CHECK_CONDITION;
  if (ended) {
    QelTrace("CQelDriverProcess::raw_ReadImage ---> IsEnd() error");
    SetSense(5, 0x2C, 0x00);
    return QEL_CHECK_CONDITION;
  }
  // If the store is complete with 400 bytes and 1000 were asked for, 400 are copied and the
  // missing 600 are reported through the sense data. A null buffer takes nothing, so the whole
  // length counts as missing.
  size_t got = buffer ? m_StoreImage.ReadAndRelease(buffer, length) : 0;
  if (got == length) return 0;
  if (!SetShortTransfer(uint32_t(length - got))) return QEL_INVALID;
  return Notify(QEL_CHECK_CONDITION);
}

// With resampling on, this does not pump. Both the side's source picture and the store must be
// complete already, which is the state a successful Rescan leaves.
int CQelDriverProcess::ReadImage(void* buffer, uint32_t length) {
  if (!IsResampling()) return raw_ReadImage(buffer, length);
  if (m_ResamplingImageRaster[CurrentSide()].IsImageComplete() && m_StoreImage.IsImageComplete())
    return raw_ReadImage(buffer, length);
  SetSense(5, 0x2C, 0x00);
  return QEL_CHECK_CONDITION;
}

// Serves both records. The buffer is zeroed first, so each early return and each record shorter
// than the buffer leaves zeros behind the valid bytes.
int CQelDriverProcess::ReadResult(CQelAutoPtr<CQelReadData>& record, bool autoSize, void* buffer, uint32_t length) {
  if (buffer) std::memset(buffer, 0, length);
  bool sizing = false;
  try {
    sizing = setting.IsLengthDetection(0);
  } catch (const std::out_of_range&) {
  }
  // Without length detection the call succeeds with zeros at once; waiting for a size record could
  // pump the queue through to its end.
  if (autoSize && !sizing) return 0;
  while (!(record.Ptr() && m_MarginResult.Ptr()) && !IsEnd()) Pump();
  if (error) return Notify(QEL_CHECK_CONDITION);
  if (ended) {
    SetSense(3, 0x3A, 0x00);
    return Notify(QEL_CHECK_CONDITION);
  }
  try {
    int32_t top = Field(*m_MarginResult.Ptr(), ReadData::MarginTop);
    CQelReadData copy;
    // Works on a copy, because the Y correction below would otherwise be applied again at each
    // further read.
    copy.CopyFrom(*record.Ptr());
    // The margin is kept without its sign, while the correction uses the signed value. A top of
    // -40 stores 40 here and moves an upper-left Y of 100 to 140; a top of 40 moves it to 60.
    setting.extraTopMargin = top < 0 ? -top : top;
    if (autoSize) {
      int32_t y = Field(copy, ReadData::AutoSizeUpperLeftY);
      copy.SetValue(ReadData::AutoSizeUpperLeftY, uint32_t(y - top));
    }
    if (buffer && copy.Data()) std::memcpy(buffer, copy.Data(), std::min<size_t>(length, copy.GetSize()));
  } catch (const std::out_of_range&) {
    // A record too short for its fields: the buffer stays zero.
  }
  return 0;
}

int CQelDriverProcess::ReadAutoSize(void* buffer, uint32_t length) {
  return ReadResult(m_AutoSizeResult, true, buffer, length);
}

int CQelDriverProcess::ReadMargin(void* buffer, uint32_t length) {
  return ReadResult(m_MarginResult, false, buffer, length);
}

int CQelDriverProcess::Discard(const void* data, uint32_t length) {
  CQelDiscardData discard;
  if (!data || length == 0 || !discard.SetData(data, length)) return QEL_INVALID;
  const uint32_t id = discard.GetValue(WindowIdData::WindowIdentifier);
  // Window 0 is the front, and window 2 the extra side when the form has one. Any other identifier
  // means the back, including 2 in a two-sided form.
  const unsigned s = id == 0 ? 0 : id == 2 && form.sides > 2 ? 2 : 1;
  CQelStoreImage& held = m_ResamplingImageRaster[s];
  if (held.GetSize() == 0) return QEL_INVALID;
  if (!held.Clear()) return QEL_INVALID;
  // The store goes too, since it may hold the resampled output of the side just discarded.
  return m_StoreImage.Clear() ? 0 : QEL_INVALID;
}

// Zero means dumping is off. Any other value is also the running number in the file names.
DWORD CQelDriverProcess::FilterSwitch(const char* name) {
  return m_filterKey.GetHandle() ? m_filterKey.GetDwordValue(name, 0) : 0;
}

void CQelDriverProcess::SetFilterSwitch(const char* name, DWORD value) {
  if (m_filterKey.GetHandle()) m_filterKey.SetDwordValue(value, name);
}

int CQelDriverProcess::Rescan(const void*, uint32_t) {
  // Emptied first so that lines left from an earlier picture do not end up in front of the new
  // one.
  if (!m_StoreImage.SetSize(0)) return QEL_INVALID;
  const int rc = ReceiveResamplingImage();
  if (rc != 0) return rc;
  // The driver reads the picture's lines padded to 32 bits a sample plane.
  return m_StoreImage.PadLines() ? 0 : QEL_INVALID;
}

// Chooses between two situations. If the side's source picture is already complete, it is
// resampled in one go; otherwise the filter works while the pieces come in, and that path pumps
// the queue itself.
int CQelDriverProcess::ReceiveResamplingImage() {
  const unsigned s = CurrentSide();
  IQelResampler* filter = m_ResamplingFilter.get();
  if (!filter) return QEL_INVALID;
  CQelStoreImage& held = m_ResamplingImageRaster[s];
  if (!held.IsImageComplete()) {
    int rc = form.backResampledWhole && s == 1 ? ResampleBackWhole() : ResampleArriving(s);
    if (rc != 0) QelTrace("error :ReceiveResamplingImage Failed");
    return rc;
  }
  CQelImageRaster out;
  if (!out.SetType(rst::kStorageList)) return QEL_INVALID;
  DWORD n = FilterSwitch("Resampling");
  const char* name = s != 0 ? "Back" : "Front";
  if (n != 0) {
    CQelImageRaster copy;
    if (copy.CopyFrom(held)) Dump(copy, "beforeResampling%s[%02d].bmp", name, n);
  }
  int rc = filter->ResampleWhole(out, held);
  if (rc != 0) {
    QelTrace("error :m_ResamplingFilter->Resample Failed");
    return rc;
  }
  if (n != 0) {
    Dump(out, "afterResampling%s[%02d].bmp", name, n);
    // Advancing the number keeps the next dump from overwriting these files.
    SetFilterSwitch("Resampling", n + 1);
  }
  m_StoreImage.ClearComplete();
  if (!m_StoreImage.SetSize(0)) return QEL_INVALID;
  m_StoreImage.MoveFrom(out);
  // ReadImage refuses a resampled picture until this mark is set.
  m_StoreImage.SetComplete();
  return 0;
}

// Feeds the filter one piece at a time. Each piece goes two ways: a filtered copy into the store,
// and the raw original into the side's finished raster, from where a later Rescan can resample it
// again.
int CQelDriverProcess::ResampleArriving(unsigned s) {
  IQelResampler* filter = m_ResamplingFilter.get();
  DWORD n = FilterSwitch("Resampling");
  CQelImageRaster before, after;
  // Stays at the first-image value until one piece has gone through, so the filter starts its
  // picture exactly once.
  int pieceStatus = kFirstImage;
  while (!m_ResamplingImageRaster[s].IsImageComplete()) {
    if (IsEnd()) {
      if (ended) SetSense(5, 0x2C, 0x00);
      return Notify(QEL_CHECK_CONDITION);
    }
    // Other messages are handled inside Pump. The loop condition is then checked again, since one
    // of them may have completed the image.
    if (Pump() != QEL_MSG_IMAGE) continue;
    CQelImageRaster piece;
    // The filter changes the piece in place, so it gets a copy and the raw lines stay as they were
    // scanned.
    if (!piece.CopyFrom(m_RawImageRaster[s])) {
      QelTrace("error :CQelImageRaster::Copy Failed");
      return Notify(QEL_NO_MEMORY);
    }
    if (n != 0) AppendCopy(before, piece);
    // A missing margin record counts as no margin.
    if (form.topOffsetFromMargin) filter->SetTopOffset(0, MarginTop());
    int rc = filter->ResamplePiece(piece, pieceStatus, int(s));
    if (rc != 0) {
      QelTrace("error :m_ResamplingFilter->Resample Failed");
      return rc;
    }
    if (n != 0) AppendCopy(after, piece);
    // This also empties the raw raster, so the next pass copies only what has arrived since.
    if (!m_ResamplingImageRaster[s].Append(m_RawImageRaster[s])) return QEL_INVALID;
    // An empty result is normal here, as the filter may hold lines back until it has seen more of
    // the picture.
    if (piece.GetSize() > 0 && !m_StoreImage.Append(piece)) return QEL_INVALID;
    pieceStatus = kMiddleImage;
  }
  CQelImageRaster rest;
  // No new lines go in; the last status makes the filter hand over what it still holds.
  int rc = filter->ResamplePiece(rest, kLastImage, int(s));
  if (rc != 0) {
    QelTrace("error :m_ResamplingFilter->Resample Failed");
    return rc;
  }
  if (rest.GetSize() > 0 && !m_StoreImage.Append(rest)) return QEL_INVALID;
  if (n != 0) {
    Dump(before, "beforeResampling%s[%02d].bmp", "Front", n);
    Dump(after, "afterResampling%s[%02d].bmp", "Front", n);
  }
  m_StoreImage.SetComplete();
  return 0;
}

// The older edition's back: resampled whole, again with every piece; its raw raster stays
// where it is until the image is complete.
int CQelDriverProcess::ResampleBackWhole() {
  IQelResampler* filter = m_ResamplingFilter.get();
  DWORD n = FilterSwitch("Resampling");
  while (!m_ResamplingImageRaster[1].IsImageComplete()) {
    if (IsEnd()) {
      if (ended) SetSense(5, 0x2C, 0x00);
      return Notify(QEL_CHECK_CONDITION);
    }
    if (Pump() != QEL_MSG_IMAGE) continue;
    CQelImageRaster out;
    if (!out.SetType(rst::kStorageList)) return QEL_INVALID;
    if (n != 0) Dump(m_RawImageRaster[1], "beforeResampling%s[%02d].bmp", "Back", n);
    // Each pass starts again from the first line. With three pieces the filter sees one, then two,
    // then all three.
    int rc = filter->ResampleWhole(out, m_RawImageRaster[1]);
    if (rc != 0) {
      QelTrace("error :m_ResamplingFilter->Resample Failed");
      return rc;
    }
    if (n != 0) {
      Dump(out, "afterResampling%s[%02d].bmp", "Back", n);
      SetFilterSwitch("Resampling", ++n);
    }
    // Replaces the result of the pass before. Appending would repeat the top of the picture with
    // each piece.
    m_StoreImage.MoveFrom(out);
  }
  m_StoreImage.SetComplete();
  return 0;
}

int CQelDriverProcess::WaitForNextDocument() {
  // A finished picture not yet read is already a document, so nothing is pumped.
  if (m_StoreImage.IsImageComplete()) return 0;
  while (!IsEnd()) {
    int type = Pump();
    // Stops at the first sign of a document and leaves the rest in the queue for the read methods.
    // Image data counts as well as the start message, which may have been handled by an earlier
    // call.
    if (type == QEL_MSG_IMAGE_START || m_StoreImage.GetSize() > 0 || m_ResamplingImageRaster[0].GetSize() > 0 ||
        m_ResamplingImageRaster[1].GetSize() > 0)
      return 0;
  }
  // A batch that ran out normally gets its own code, so the driver can tell the end of the paper
  // from a failure.
  return Notify(ended && !error ? QEL_BATCH_END : QEL_CHECK_CONDITION);
}

bool CQelDriverProcess::IsSideImageComplete() { return m_ResamplingImageRaster[CurrentSide()].IsImageComplete(); }

void CQelDriverProcess::Abort() {
  QelTrace("--abort start--");
  // Runs at most once, because the end flag is forced if no batch-done message was found.
  while (!IsEnd()) {
    SkipToBatchDone();
    if (!ended) ended = true;  // nothing more could be popped
  }
  // The holders are cleared after the queue is drained, so that nothing handled on the way stays
  // in them.
  m_AutoSizeResult.Reset(nullptr);
  m_MarginResult.Reset(nullptr);
  side = 0;
  for (auto& r : m_ResamplingImageRaster) r.Clear();
  m_StoreImage.Clear();
  QelTrace("--abort end--");
}

// ---- Per-document results ----

void CQelResultDriverProcess::ReleaseResults() {
  // Null is what the wait loops test for. A record left here would be handed out as the next
  // document's result.
  m_MicrResult.Reset(nullptr);
  m_ImprintedString.Reset(nullptr);
  m_DocumentThickness.Reset(nullptr);
  m_SlantSize.Reset(nullptr);
  m_OutlineResult.Reset(nullptr);
}

void CQelResultDriverProcess::OnImageStart(CQelMsg* m) {
  // Only a front image starts a new copy; the back's start has to keep it, since MICR may be read
  // after that.
  if (side == 0) m_FrontForMicr.SetSize(0);
  CQelDriverProcess::OnImageStart(m);
}

void CQelResultDriverProcess::OnImageData(CQelMsg* m) {
  bool micr = false;
  try {
    // The copy is needed only without resampling, where ReadImage uses up the store. With
    // resampling the front remains in its finished raster.
    micr = side == 0 && !IsResampling() && setting.IsMicr(0);
  } catch (const std::out_of_range&) {
  }
  auto* msg = micr ? dynamic_cast<CQelImgMsg*>(m) : nullptr;
  if (msg && msg->image.Ptr() && msg->image.Ptr()->GetSize()) {
    // Copied before the base handler runs, because that one takes the image out of the message and
    // frees it.
    CQelImageRaster copy;
    if (!copy.Copy(*msg->image.Ptr()) || !m_FrontForMicr.Append(copy)) QelTrace("%s: front copy failed", Name());
  }
  CQelDriverProcess::OnImageData(m);
}

void CQelResultDriverProcess::OnImageDone(CQelMsg* m) {
  // Results belonging to this image are therefore those that arrive after its end.
  ReleaseResults();
  CQelDriverProcess::OnImageDone(m);
}

void CQelResultDriverProcess::KeepMicrWaveform(rst::CQelRaster& payload, rst::CQelRaster& held) {
  // The bytes change owner without being copied, so the message goes on with an empty payload.
  held.Attach(payload.Detach());
}

namespace {

// The payload of a tag message as a raster: raster payloads are handed over, records copied.
// Null when the message carries nothing.
rst::CQelRaster* PayloadRaster(CQelMsg* m, std::unique_ptr<rst::CQelRaster>& made) {
  // The raster returned belongs to the message or to made, so it may be used only while both live
  // and must not be deleted.
  if (auto* r = dynamic_cast<CQelTagPtrMsg<rst::CQelRaster>*>(m)) return r->payload.Ptr();
  if (auto* d = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m)) {
    if (!d->payload.Ptr()) return nullptr;
    made.reset(new (std::nothrow) rst::CQelRaster);
    if (!made) throw QEL_NO_MEMORY;
    const size_t n = d->payload.Ptr()->GetSize();
    if (!made->SetSize(n)) throw QEL_NO_MEMORY;
    // An empty record yields an empty raster, not null. The holder is then filled and the wait
    // ends, with size 0 telling that there is no result.
    if (n) {
      uint8_t* to = made->GetPtr();
      if (!to) throw QEL_NO_MEMORY;
      std::memcpy(to, d->payload.Ptr()->Data(), n);
    }
    return made.get();
  }
  return nullptr;
}

}  // namespace

void CQelResultDriverProcess::OnPointer(CQelMsg* m) {
  QelTrace("%s::OnPointer(CQelMsg *pMsg) start", Name());
  int id = static_cast<CQelTagMsg*>(m)->GetTagId();
  CQelAutoPtr<rst::CQelRaster>* holder = id == QEL_MICR_RESULT          ? &m_MicrResult
                                         : id == QEL_DOCUMENT_THICKNESS ? &m_DocumentThickness
                                         : id == QEL_IMPRINTED_STRING   ? &m_ImprintedString
                                                                        : nullptr;
  if (holder) {
    std::unique_ptr<rst::CQelRaster> made;
    rst::CQelRaster* payload = PayloadRaster(m, made);
    if (payload) {
      // The holder's raster is created once per document and reused; a second message of the same
      // kind swaps its contents.
      if (!holder->Ptr()) {
        rst::CQelRaster* r = new (std::nothrow) rst::CQelRaster;
        if (!r) throw QEL_NO_MEMORY;
        holder->Reset(r);
      }
      if (id == QEL_MICR_RESULT) KeepMicrWaveform(*payload, *holder->Ptr());
      else holder->Ptr()->Attach(payload->Detach());  // what it held before is dropped
    }
  } else if (id == QEL_DETECT_SLANT_RESULT || id == QEL_DETECT_OUTLINE_RESULT) {
    auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m);
    if (tag && tag->payload.Ptr()) {
      // Slant and outline records are copied, so the original stays in the message and is
      // forwarded with it.
      CQelReadData* copy = new (std::nothrow) CQelReadData;
      if (!copy) throw QEL_NO_MEMORY;
      copy->CopyFrom(*tag->payload.Ptr());
      (id == QEL_DETECT_SLANT_RESULT ? m_SlantSize : m_OutlineResult).Reset(copy);
    }
  }
  // Has to come last, since the base handler gives the message up.
  CQelDriverProcess::OnPointer(m);
  QelTrace("%s::OnPointer(CQelMsg *pMsg) end", Name());
}

bool CQelResultDriverProcess::WaitForMicrDataReceive() {
  QelTrace("%s::WaitForMicrDataReceive() start", Name());
  // Waits for the waveform, the margins and the complete front together, but gives up when the
  // next page begins.
  while (!(m_MicrResult.Ptr() && m_MarginResult.Ptr() && m_ResamplingImageRaster[0].IsImageComplete()) && !nextPage &&
         !IsEnd())
    Pump();
  if (IsEnd()) {
    QelTrace("%s::WaitForMicrDataReceive IsEnd() returns true", Name());
    return false;
  }
  if (!m_MicrResult.Ptr()) {
    QelTrace("%s::WaitForMicrDataReceive() m_MicrResult == NULL", Name());
    return false;
  }
  if (m_MicrResult.Ptr()->GetSize() == 0) {
    QelTrace("%s::WaitForMicrDataReceive() m_MicrResult->GetSize() == 0", Name());
    return false;
  }
  if (!m_MarginResult.Ptr()) {
    QelTrace("%s::WaitForMicrDataReceive() m_MarginResult == NULL", Name());
    return false;
  }
  // An incomplete front is only traced. Without resampling this raster is never marked complete,
  // the loop ends through nextPage, and the front copy serves instead.
  if (!m_ResamplingImageRaster[0].IsImageComplete())
    QelTrace("%s::WaitForMicrDataReceive() this->m_ResamplingImageRaster[FRONT].IsImageComplete() == FALS", Name());
  QelTrace("%s::WaitForMicrDataReceive() end", Name());
  return true;
}

// False covers both a result that never came and an empty one. The readers answer either with
// success and a zeroed buffer.
bool CQelResultDriverProcess::WaitForRaster(CQelAutoPtr<rst::CQelRaster>& holder) {
  while (!holder.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) return false;
  return holder.Ptr() && holder.Ptr()->GetSize() > 0;
}

bool CQelResultDriverProcess::WaitForSlantSizeReceive() {
  QelTrace("WaitForSlantSizeReceive start");
  while (!m_SlantSize.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) {
    QelTrace("IsEnd()");
    return false;
  }
  // An empty slant record counts as none, because its fields could not be read.
  if (!m_SlantSize.Ptr() || m_SlantSize.Ptr()->GetSize() == 0) {
    QelTrace("m_SlantSize == NUUL ||  m_SlantSize->GetSize() == 0");
    return false;
  }
  QelTrace("WaitForSlantSizeReceive end");
  return true;
}

bool CQelResultDriverProcess::WaitForOutlineResultReceive() {
  QelTrace("WaitForOutlineResultReceive start");
  while (!m_OutlineResult.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) {
    QelTrace("IsEnd()");
    return false;
  }
  // Unlike the slant wait, this accepts an empty record, which ReadOutlineResult reports as zero
  // points.
  if (!m_OutlineResult.Ptr()) return false;
  QelTrace("WaitForOutlineResultReceive end");
  return true;
}

int CQelResultDriverProcess::CopyRaster(rst::CQelRaster* raster, void* buffer, uint32_t size) {
  const uint8_t* bytes = raster ? raster->GetPtr() : nullptr;
  // Copies the shorter of the two lengths. The rest of the buffer keeps the zeros its caller
  // wrote.
  size_t n = std::min<size_t>(size, raster ? raster->GetSize() : 0);
  if (bytes && buffer && n) std::memcpy(buffer, bytes, n);
  return 0;
}

// Settings are passed on afresh before each recognition, so a changed page takes effect with the
// next document. Fields that cannot be read give false.
bool CQelResultDriverProcess::ConfigureMocr(CQelMocrLibrary& lib) {
  try {
    lib.SetFont(setting.IsCmc7(0) ? 7 : 13);
    lib.SetSensitivity(int32_t(setting.GetSensitivity(0)));
    lib.SetPlurality(int32_t(setting.GetPlurality(0)));
    lib.SetSpace(setting.IsMicrBit16_0Clear(0));
    if (MocrEdition().hasOcrWeight) lib.SetOcrWeight(uint8_t(setting.GetOcrWeight(0)));
  } catch (const std::out_of_range&) {
    return false;
  }
  return true;
}

int CQelResultDriverProcess::ReadMicrData(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForMicrDataReceive()) {
    QelTrace("%s::ReadMicrData waitformicrreceive == FALSE", Name());
    return 0;
  }
  // The library object is made at the first MICR read and kept for later documents.
  if (!m_lpMocrLib.Ptr())
    m_lpMocrLib.Reset(new (std::nothrow) CQelMocrLibrary(MocrEdition(), m_moduleTitle.empty() ? nullptr : m_moduleTitle.c_str()));
  CQelMocrLibrary* lib = m_lpMocrLib.Ptr();
  if (!lib) {
    QelTrace("%s::ReadMicrData m_lpMocrLib.Ptr() == NULL", Name());
    return QEL_NO_MEMORY;
  }
  if (!lib->Init()) {
    QelTrace("%s::ReadMicrData libMocr.Init() == FALSE", Name());
    return QEL_INVALID;
  }
  if (!ConfigureMocr(*lib)) {
    QelTrace("%s::ReadMicrData no MICR page", Name());
    return QEL_INVALID;
  }
  // Uses the finished raster when it holds data, otherwise the copy that OnImageData gathered.
  CQelImageRaster* front = m_ResamplingImageRaster[0].GetSize() ? static_cast<CQelImageRaster*>(&m_ResamplingImageRaster[0])
                                                                : &m_FrontForMicr;
  const int r = lib->DoMocr(front, m_MicrResult.Ptr(), m_MarginResult.Ptr(),
                            int32_t(setting.GetMeasurementUnit()), buffer, size);
  if (r != 0) QelTrace("%s::ReadMicrData DoMocr lError != VS_SUCCESS : %08x", Name(), unsigned(r));
  return r;
}

int CQelResultDriverProcess::ReadMicrWaveform(uint32_t kind, void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForMicrDataReceive()) return 0;
  rst::CQelRaster& wave = *m_MicrResult.Ptr();
  // The waveform consists of three planes of equal length. A total of 3000 puts them at 0, 1000
  // and 2000. With 3001 the odd byte belongs to no plane and is seen only when the whole waveform
  // is read.
  size_t total = wave.GetSize(), b = total / 3, from;
  switch (kind & 0xFFFF) {
    case devcmd::kMicrWaveform: from = 0; b = total; break;
    case devcmd::kMicrPlaneFirst: from = 0; break;
    case devcmd::kMicrPlaneFirst + 1: from = b; break;
    case devcmd::kMicrPlaneLast: from = 2 * b; break;
    default: return QEL_INVALID;
  }
  const uint8_t* bytes = wave.GetPtr();
  if (!bytes) return QEL_INVALID;
  if (buffer) std::memcpy(buffer, bytes + from, std::min<size_t>(size, b));
  // Asking for 1200 bytes of a 1000-byte plane copies 1000 and reports 200 as missing.
  if (size > b) {
    SetShortTransfer(uint32_t(size - b));
    return Notify(QEL_CHECK_CONDITION);
  }
  return 0;
}

int CQelResultDriverProcess::ReadDocumentThickness(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForRaster(m_DocumentThickness)) return 0;
  return CopyRaster(m_DocumentThickness.Ptr(), buffer, size);
}

int CQelResultDriverProcess::ReadImprintedString(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForRaster(m_ImprintedString)) return 0;
  return CopyRaster(m_ImprintedString.Ptr(), buffer, size);
}

int CQelResultDriverProcess::ReadSlantSize(void* buffer, uint32_t size) {
  QelTrace("%s::ReadSlantSize(%08x, %d)", Name(), unsigned(uintptr_t(buffer)), int(size));
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForSlantSizeReceive()) return 0;
  CQelReadData work;
  if (!work.CopyFrom(*m_SlantSize.Ptr())) {
    QelTrace("%s::ReadSlantSize nomemory", Name());
    return QEL_NO_MEMORY;
  }
  // The corners are converted from window 0 to window 2, so they have a target only when
  // resampling is on.
  if (!IsResampling()) return QEL_INVALID;
  try {
    const unsigned s = CurrentSide();
    int64_t xs = setting.GetXResolution(0, s), ys = setting.GetYResolution(0, s);
    int64_t xd = setting.GetXResolution(2, s), yd = setting.GetYResolution(2, s);
    int64_t unit = setting.GetMeasurementUnit();
    if (xs == 0 || ys == 0 || unit == 0) return QEL_INVALID;  // a window or unit of 0 would divide by zero
    static const unsigned kPairs[5][2] = {{ReadData::LeftTopX, ReadData::LeftTopY},
                                          {ReadData::RightTopX, ReadData::RightTopY},
                                          {ReadData::LeftBottomX, ReadData::LeftBottomY},
                                          {ReadData::RightBottomX, ReadData::RightBottomY},
                                          {ReadData::SlantExtra1, ReadData::SlantExtra2}};
    // Every Y is taken relative to the top-left Y as the record held it.
    const int64_t top = SlantRelativeToTop() ? Field(work, ReadData::LeftTopY) : 0;
    for (auto& p : kPairs) {
      int64_t x = Field(work, p[0]), y = Field(work, p[1]) - top;
      QelTrace("Scale Change id=%d %d -> %d", int(p[0]), int(xs), int(xd));
      // Multiplied in 64 bits before dividing, which avoids overflow and keeps precision: x = 301
      // from 200 to 300 dpi gives 90300 / 200 = 451, the fraction cut off.
      work.SetValue(p[0], uint32_t(int32_t(x * xd / xs)));
      QelTrace("Scale Change id=%d %d -> %d", int(p[1]), int(ys), int(yd));
      work.SetValue(p[1], uint32_t(int32_t(y * yd / ys)));
    }
    // The offset is worked out at the target resolution, so it is added after scaling. The extra
    // pair is scaled but not shifted.
    int64_t h = setting.GetXOffsetDifference(0, 2, s, xd);
    for (unsigned id : {ReadData::LeftTopX, ReadData::RightTopX, ReadData::LeftBottomX, ReadData::RightBottomX}) {
      int32_t old = Field(work, id);
      work.SetValue(id, uint32_t(int32_t(old + h)));
      QelTrace("Position Change id=%d %d -> %d", int(id), old, int(int32_t(old + h)));
    }
  } catch (const std::out_of_range&) {
    return QEL_INVALID;  // a record or window too short for its fields
  }
  if (buffer && work.Data()) std::memcpy(buffer, work.Data(), std::min<size_t>(size, work.GetSize()));
  return 0;
}

int64_t CQelResultDriverProcess::OutlineYOffset(unsigned s, int64_t d, int64_t) {
  // The base version works at resolution d and leaves the measurement unit unused.
  return setting.GetYOffsetDifference(0, 2, s, d);
}

int CQelResultDriverProcess::ReadOutlineResult(void* buffer, uint32_t size) {
  QelTrace("%s::ReadOutlineResult(%08x, %d)", Name(), unsigned(uintptr_t(buffer)), int(size));
  if (buffer) std::memset(buffer, 0, size);
  // The buffer must at least hold the 4-byte count; this check also keeps size - 4 below from
  // wrapping.
  if (size <= 3 || !buffer) return QEL_INVALID;
  if (!WaitForOutlineResultReceive()) return 0;
  CQelReadData& record = *m_OutlineResult.Ptr();
  size_t bytes = record.GetSize();
  int32_t count = int32_t(bytes / 8);
  // The count covers the whole record even if fewer points fit. An 80-byte record gives 10, while
  // a 44-byte buffer receives only 5 points after the count.
  std::memcpy(buffer, &count, 4);
  if (!IsResampling()) return QEL_INVALID;
  int64_t d, f, h, m;
  try {
    const unsigned s = CurrentSide();
    d = setting.GetXResolution(2, s);
    f = setting.GetXResolution(0, s);
    int64_t unit = setting.GetMeasurementUnit();
    if (f == 0 || unit == 0) return QEL_INVALID;
    h = setting.GetXOffsetDifference(0, 2, s, d);
    m = OutlineYOffset(s, d, unit);
  } catch (const std::out_of_range&) {
    return QEL_INVALID;
  }
  QelTrace("Scale Change %d -> %d", int(f), int(d));
  size_t points = std::min<size_t>(bytes, size - 4) / 8;
  const uint8_t* src = record.Data();
  uint8_t* out = static_cast<uint8_t*>(buffer) + 4;
  for (size_t i = 0; i < points; ++i) {
    int32_t xy[2];
    // Coordinates are moved with memcpy because the buffers need not be aligned. They are in
    // native byte order, unlike the big-endian table fields.
    std::memcpy(xy, src + 8 * i, 8);
    xy[0] = int32_t(int64_t(xy[0]) * d / f + h);
    xy[1] = int32_t(int64_t(xy[1]) * d / f + m);
    std::memcpy(out + 8 * i, xy, 8);
  }
  return 0;
}

}  // namespace vsl
