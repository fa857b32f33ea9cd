/*
 * Turns a queue of scanner messages into blocking read calls. A read pumps messages until its
 * picture or record has arrived, the batch ends or an error is flagged; the On... handlers run
 * inside that pumping and fill the holders the read then copies from. Without resampling, pieces
 * go straight to m_StoreImage; with it they pass through a raw and a resampling raster per side,
 * and Rescan must build the store image before ReadImage can hand it out. The end of an image
 * drops the result records, so the ones that count for a picture are those that arrive after it.
 * Reads return 0 or a negative code, and several failures also leave sense data.
 */
#include "QelOlderProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "QelRegUtil.h"
#include "QelTrace.h"

namespace vsl {
namespace osp {

// Maps case by case, so the older numbers 0 to 14 do not depend on the values of the QEL_MSG
// constants. A type without an older number gives -1.
int OlderMessageNumber(int type) {
  switch (type) {
    case QEL_MSG_ABORT: return 0;
    case QEL_MSG_BATCH_START: return 1;
    case QEL_MSG_IMAGE_START: return 2;
    case QEL_MSG_IMAGE: return 3;
    case QEL_MSG_IMAGE_DONE: return 4;
    case QEL_MSG_NEXT_INFORMATION: return 5;
    case QEL_MSG_NEXT_PAGE: return 6;
    case QEL_MSG_BATCH_DONE: return 7;
    case QEL_MSG_ERROR: return 8;
    case QEL_MSG_TAG_LONG: return 9;
    case QEL_MSG_TAG_ASCII: return 10;
    case QEL_MSG_TAG_RAT: return 11;
    case QEL_MSG_TAG_POINTER: return 12;
    case QEL_MSG_TAG_RASTER: return 13;
    case QEL_MSG_SEMAPHORE: return 14;
    default: return -1;
  }
}

namespace {

// Hands Append a private copy, so the caller can go on using its piece. If the copy fails, the
// piece is simply left out.
void AppendCopy(CQelImageRaster& to, CQelImageRaster& piece) {
  CQelImageRaster copy;
  if (copy.Copy(piece)) to.Append(copy);
}

// Detaches the record from its message, so the caller owns it from here on. Null means the message
// carries another payload type or none.
CQelReadData* TakeRecord(CQelMsg* m) {
  auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m);
  return tag ? tag->payload.Detach() : nullptr;
}

// Record fields come back unsigned, but coordinates and margins can be negative: 0xFFFFFFFE has to
// be read as -2 before any arithmetic.
int32_t Field(CQelReadData& r, unsigned index) { return int32_t(r.GetValue(index)); }

}  // namespace

CQelDriverProcess::CQelDriverProcess(CQelQueue* in, CQelSetting& s, CQelRequestSenseData& sense,
                                     CQelFilter* resamplingFilter, const char* moduleTitle)
    : CQelProcess(in, nullptr), setting(s), senseData(sense), m_moduleTitle(moduleTitle ? moduleTitle : kModuleTitle) {
  CQelRegUtil(m_moduleTitle.c_str()).Open(m_filterKey, kFilterKey);
  m_null.Create(1);
  // The base was built without an output queue. This member queue takes that place, so it must
  // live as long as the handlers forward messages.
  outQueue = &m_null;
  m_StoreImage.SetType(rst::kStorageList);
  m_StoreImage.SetTypeFixed(true);
  for (auto& r : m_RawImageRaster) r.SetType(rst::kStorageList);
  m_ResamplingFilter.Reset(resamplingFilter);
}

// Settings too short to hold the answer count as "not resampling", so the callers need no
// exception handling of their own.
bool CQelDriverProcess::IsResampling() {
  try {
    return setting.IsResampling();
  } catch (const std::out_of_range&) {
    return false;
  }
}

int PumpOnce(CQelProcess& p) {
  int type = p.Dispatch();
  // The wait loops stop on this flag. It is set here for the case that the handler for the end of
  // the batch has not done so itself.
  if (type == QEL_MSG_BATCH_DONE && !p.ended) {
    QelTrace("input queue closed: the batch ends");
    p.ended = true;
  }
  return type;
}

// Returns the code it was given, so a caller can report and return in one statement. Without a
// callback it only passes the code through.
int CQelDriverProcess::Notify(int code) {
  if (m_notify) m_notify(m_notifyUser, code);
  return code;
}

// An exception from the sense data becomes false, so a read that is already failing can still
// return its own code.
bool CQelDriverProcess::SetSense(uint32_t key, uint8_t asc, uint8_t ascq) {
  try {
    return senseData.SetSense(key, asc, ascq);
  } catch (const std::exception&) {
    return false;
  }
}

// Describes a read that got fewer bytes than asked for: the sense key is zero, and the missing
// byte count goes into the information field. A request for 4096 bytes that yields 1000 records
// 3096.
bool CQelDriverProcess::SetShortTransfer(uint32_t missing) {
  try {
    return senseData.SetSense(0, 0, 0) && senseData.SetValue(SenseData::IncorrectLength, 1) &&
           senseData.SetValue(SenseData::Information, missing);
  } catch (const std::exception&) {
    return false;
  }
}

void CQelDriverProcess::OnImageStart(CQelMsg* m) {
  m_StoreImage.SetType(rst::kStorageList);
  for (int i = 0; i < 2; ++i) {
    m_RawImageRaster[i].SetType(rst::kStorageList);
    m_ResamplingImageRaster[i].SetType(rst::kStorageList);
  }
  CQelProcess::OnImageStart(m);
}

void CQelDriverProcess::OnImageData(CQelMsg* m) {
  auto* msg = dynamic_cast<CQelImgMsg*>(m);
  CQelImageRaster* piece = msg ? msg->image.Detach() : nullptr;
  // The side comes from the last side tag that OnTagLong accepted, so that tag has to precede the
  // pieces it applies to.
  int s = side == 1 ? 1 : 0;
  // Raising the error flag is what makes a waiting read give up with -4999; the sense data only
  // tells the host why.
  auto memoryError = [&] {
    QelTrace("CQelDriverProcess::OnImageData memory error");
    error = true;
    if (!SetSense(5, 0x55, 0x00)) QelTrace("CQelDriverProcess::OnImageData memory error");
  };
  if (piece && IsResampling()) {
    if (IsComplexedDuplexImageScanner()) {
      QelTrace("CQelDriverProcess::OnImageData m_ScanSetting.IsComplexedDuplexImageScanner() Failed");
    } else if (s == 1) {
      if (piece->Seek(0, 0) || piece->GetSize() == 0) m_RawImageRaster[1].AppendOwned(piece);
    } else if (!m_RawImageRaster[0].AppendOwned(piece)) {
      memoryError();
    }
    QelTrace("resampling trace : side = %s, length = %d", setting.GetCurrentSide() != 0 ? "back" : "front",
             m_RawImageRaster[s].Info().lHeight);
  } else if (piece && !m_StoreImage.AppendOwned(piece)) {
    memoryError();
  }
  delete piece;
  delete m;
}

void CQelDriverProcess::OnImageDone(CQelMsg* m) {
  int s = side == 1 ? 1 : 0;
  if (IsResampling()) {
    // An empty raw raster is not moved, because that would replace a picture already gathered in
    // the resampling raster with nothing.
    if (m_RawImageRaster[s].GetSize() > 0) m_ResamplingImageRaster[s].MoveFrom(m_RawImageRaster[s]);
    m_ResamplingImageRaster[s].SetComplete();
  } else {
    m_StoreImage.SetComplete();
  }
  // Records that arrived before this message belong to an earlier state and are dropped. A read
  // that follows therefore waits for fresh ones.
  m_AutoSizeResult.Reset(nullptr);
  m_MarginResult.Reset(nullptr);
  delete m;
}

void CQelDriverProcess::OnBatchDone(CQelMsg* m) {
  // The first raster that cannot be emptied stops the loop. The failure is only traced, and the
  // base handler still runs to finish the batch.
  bool ok = m_StoreImage.SetSize(0);
  for (int i = 0; ok && i < 2; ++i) {
    m_ResamplingImageRaster[i].ClearComplete();
    ok = m_ResamplingImageRaster[i].SetSize(0);
  }
  if (!ok) QelTrace("error : CQelDriverProcess::OnBatchDone(CQelMsg *pMsg)");
  CQelProcess::OnBatchDone(m);
}

void CQelDriverProcess::OnError(CQelMsg* m) {
  if (auto* e = dynamic_cast<CQelErrorMsg*>(m)) {
    const uint8_t* bytes = e->sense.Data();
    // Exactly 14 bytes are taken over, so a shorter block is ignored and the old sense data stays.
    // The message is forwarded either way.
    if (bytes && e->sense.GetSize() >= 14) senseData.SetData(bytes, 14);
  }
  Forward(m);
}

// Moves the two records the base process needs out of the message before passing it on. A later
// record replaces the one held, while a message of the wrong payload type leaves the held one
// alone.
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
    // The value has to be read before the message is deleted. Anything but 0 or 1 is swallowed and
    // leaves the side unchanged, as the side is used as an array index elsewhere.
    int32_t v = tag->GetValue();
    delete m;
    if (v != 0 && v != 1) return;
    side = v;
  }
  QelTrace("CQelDriverProcess::OnTagLong(CQelMsg *pMsg) end");
}

int CQelDriverProcess::raw_ReadImage(void* buffer, uint32_t length) {
  while (m_StoreImage.GetSize() < length && !IsEnd() && !m_StoreImage.IsImageComplete()) Pump();
  if (error) return -4999;
  // Once the batch has ended the read fails, even if some bytes are still in the store image.
  if (ended) {
    QelTrace("CQelDriverProcess::raw_ReadImage ---> IsEnd() error");
    SetSense(5, 0x2C, 0x00);
    return -4999;
  }
  // With a null buffer nothing is read, so the whole length counts as missing below.
  size_t got = buffer ? m_StoreImage.ReadAndRelease(buffer, length) : 0;
  if (got == length) return 0;
  // A short read is not a success: with 1000 bytes left and 4096 asked for, the 1000 are
  // delivered, 3096 is recorded as missing and the caller gets -4999. The caller has to look at
  // the sense data to tell this from a real failure.
  if (!SetShortTransfer(uint32_t(length - got))) return -4996;
  return Notify(-4999);
}

// With resampling this does not wait: both the side's source picture and the finished store image
// must be complete already, which Rescan brings about. Calling it earlier gives -4999 with sense
// data.
int CQelDriverProcess::ReadImage(void* buffer, uint32_t length) {
  if (!IsResampling()) return raw_ReadImage(buffer, length);
  int s = setting.GetCurrentSide() == 1 ? 1 : 0;
  if (m_ResamplingImageRaster[s].IsImageComplete() && m_StoreImage.IsImageComplete())
    return raw_ReadImage(buffer, length);
  SetSense(5, 0x2C, 0x00);
  return -4999;
}

// Common part of ReadAutoSize and ReadMargin. It waits for the margin record as well as the
// requested one, because the top margin corrects the size record. The buffer is zeroed first, so a
// read without a result shows zeros.
int CQelDriverProcess::ReadResult(CQelAutoPtr<CQelReadData>& record, bool autoSize, void* buffer, uint32_t length) {
  if (buffer) std::memset(buffer, 0, length);
  bool sizing = false;
  try {
    sizing = setting.IsLengthDetection(0);
  } catch (const std::out_of_range&) {
  }
  // Without length detection no size record is waited for; the caller gets success and a zeroed
  // buffer.
  if (autoSize && !sizing) return 0;
  while (!(record.Ptr() && m_MarginResult.Ptr()) && !IsEnd()) Pump();
  if (error) return Notify(-4999);
  if (ended) {
    SetSense(3, 0x3A, 0x00);
    return Notify(-4999);
  }
  try {
    int32_t top = Field(*m_MarginResult.Ptr(), ReadData::MarginTop);
    // The correction is made on a copy, so reading the same record twice does not subtract the
    // margin twice.
    CQelReadData copy;
    copy.CopyFrom(*record.Ptr());
    if (autoSize) {
      // The extra margin is kept as a magnitude, but the shift uses the sign. With top = -12 and
      // an upper-left Y of 100, the extra margin is 12 and Y becomes 112; with top = 12, Y becomes
      // 88.
      setting.extraTopMargin = top < 0 ? -top : top;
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
  if (!data || length == 0 || !discard.SetData(data, length)) return -4996;
  // Window identifier 0 means the front; every other value selects the back.
  int s = discard.GetValue(WindowIdData::WindowIdentifier) == 0 ? 0 : 1;
  CQelStoreImage& held = m_ResamplingImageRaster[s];
  // Having nothing held for that side is an error. Otherwise the store image goes too, since both
  // sides share it.
  if (held.GetSize() == 0) return -4996;
  if (!held.Clear()) return -4996;
  return m_StoreImage.Clear() ? 0 : -4996;
}

// Answers 0 when the registry key could not be opened, which the resampling code takes as "no
// dumps".
DWORD CQelDriverProcess::FilterSwitch(const char* name) {
  return m_filterKey.GetHandle() ? m_filterKey.GetDwordValue(name, 0) : 0;
}

void CQelDriverProcess::SetFilterSwitch(const char* name, DWORD value) {
  if (m_filterKey.GetHandle()) m_filterKey.SetDwordValue(value, name);
}

namespace {
void Dump(CQelImageRaster& image, const char* pattern, const char* side, DWORD n) {
  char name[64];
  // The pattern must take a string and then a number: "Front" and 3 give
  // beforeResamplingFront[03].bmp.
  std::snprintf(name, sizeof name, pattern, side, int(n));
  image.SaveBmp(name);
}
}  // namespace

namespace {

// The kept picture with each line's samples padded to 32 bits, as the driver reads its lines.
bool PadLinesForDriver(CQelStoreImage& image) {
  const QELIMAGEINFO in = image.Info();
  const int64_t stride = image.LineStride();
  if (in.lHeight <= 0 || in.lWidth <= 0) return true;
  CQelImageRaster padded;
  // Create decides the padded line length, so the stride is taken from the new raster and not
  // computed here. Equal strides mean there is nothing to do.
  if (!padded.Create(in.lWidth, in.lHeight, in.lBps * in.lSpp, in.dwRGBOrder)) return false;
  const int64_t paddedStride = padded.LineStride();
  if (paddedStride == stride) return true;
  // In line order a line holds three separate colour runs, and each needs its own padding. With a
  // stride of 303 and a padded stride of 312, used is 101 and plane is 104, so the runs move from
  // offsets 0, 101, 202 to 0, 104, 208.
  const int64_t planes = in.lSpp == 3 && in.dwRGBOrder == LINE_ORDER ? 3 : 1;
  const int64_t used = stride / planes, plane = paddedStride / planes;
  std::vector<uint8_t> flat(size_t(stride * in.lHeight));
  // Checked before anything is read out, so a picture with too little data is still whole when
  // this fails.
  if (image.GetSize() < flat.size() || used > plane) return false;
  if (image.ReadAndRelease(flat.data(), flat.size()) != flat.size()) return false;
  uint8_t* dst = padded.GetPtr();
  if (!dst) return false;
  // Only the used bytes are copied below; this makes the padding between them zero.
  std::memset(dst, 0, size_t(paddedStride * in.lHeight));
  for (int64_t y = 0; y < in.lHeight; ++y)
    for (int64_t p = 0; p < planes; ++p)
      std::memcpy(dst + y * paddedStride + p * plane, &flat[size_t(y * stride + p * used)], size_t(used));
  // Create was given no resolution, so both values are carried over by hand.
  padded.SetXResolution(in.lXResolution);
  padded.SetYResolution(in.lYResolution);
  image.SetSize(0);
  if (!image.CopyFrom(padded)) return false;
  // ReadImage refuses a store image that is not marked complete, so the mark is set again after
  // the refill.
  image.SetComplete();
  return true;
}

}  // namespace

// Ignores its arguments and rebuilds the store image for the current side. Padding comes last
// because it needs the finished picture; an error from resampling is passed on as it is.
int CQelDriverProcess::Rescan(const void*, uint32_t) {
  if (!m_StoreImage.SetSize(0)) return -4996;
  const int r = ReceiveResamplingImage();
  if (r != 0) return r;
  return PadLinesForDriver(m_StoreImage) ? 0 : -4996;
}

// Fills the store image with the resampled picture of the current side. If the source picture has
// fully arrived it is resampled in one go; otherwise ResampleArriving takes over and pumps the
// rest in.
int CQelDriverProcess::ReceiveResamplingImage() {
  int s = setting.GetCurrentSide() == 1 ? 1 : 0;
  CQelFilter* filter = m_ResamplingFilter.Ptr();
  if (!filter) return -4996;
  CQelStoreImage& held = m_ResamplingImageRaster[s];
  if (!held.IsImageComplete()) {
    int rc = ResampleArriving(s);
    if (rc != 0) QelTrace("error :ReceiveResamplingImage Failed");
    return rc;
  }
  CQelImageRaster out;
  if (!out.SetType(rst::kStorageList)) return -4996;
  // The registry value is both switch and counter: 0 turns dumps off, and any other value numbers
  // the files and is then raised by one for the next picture.
  DWORD n = FilterSwitch("Resampling");
  const char* name = s != 0 ? "Back" : "Front";
  if (n != 0) {
    CQelImageRaster copy;
    if (copy.CopyFrom(held)) Dump(copy, "beforeResampling%s[%02d].bmp", name, n);
  }
  int rc = filter->Resample(out, held);
  if (rc != 0) {
    QelTrace("error :m_ResamplingFilter->Resample Failed");
    return rc;
  }
  if (n != 0) {
    Dump(out, "afterResampling%s[%02d].bmp", name, n);
    SetFilterSwitch("Resampling", n + 1);
  }
  // The complete mark comes off before the old content goes and returns only after the new picture
  // is in, so a failure in between does not pass for a finished image.
  m_StoreImage.ClearComplete();
  if (!m_StoreImage.SetSize(0)) return -4996;
  m_StoreImage.MoveFrom(out);
  m_StoreImage.SetComplete();
  return 0;
}

// Pumps until the side's source picture is complete and resamples along the way. The front goes
// through the filter piece by piece, the back as a whole.
int CQelDriverProcess::ResampleArriving(int s) {
  CQelFilter* filter = m_ResamplingFilter.Ptr();
  DWORD n = FilterSwitch("Resampling");
  CQelImageRaster before, after;
  int pieceStatus = FIRST_IMAGE;
  while (!m_ResamplingImageRaster[s].IsImageComplete()) {
    if (IsEnd()) {
      // Sense data is set only for an ended batch; where the error flag stopped the wait, the
      // sense data already there is kept.
      if (ended) SetSense(5, 0x2C, 0x00);
      return Notify(-4999);
    }
    // Other messages are handled by Pump too, and one of them may complete the picture, so the
    // loop condition is tested again.
    if (Pump() != QEL_MSG_IMAGE) continue;
    if (s == 0) {
      CQelImageRaster piece;
      // The filter changes the piece in place, while the untouched original is still needed for
      // the source picture, hence the copy.
      if (!piece.CopyFrom(m_RawImageRaster[0])) {
        QelTrace("error :CQelImageRaster::Copy Failed");
        return Notify(-4997);
      }
      if (n != 0) AppendCopy(before, piece);
      int rc = filter->Resample(piece, pieceStatus, 0);
      if (rc != 0) {
        QelTrace("error :m_ResamplingFilter->Resample Failed");
        return rc;
      }
      if (n != 0) AppendCopy(after, piece);
      if (!m_ResamplingImageRaster[0].Append(m_RawImageRaster[0])) return -4996;
      if (piece.GetSize() > 0 && !m_StoreImage.Append(piece)) return -4996;
      // The filter is told which piece opens the picture, so the status changes once the first has
      // gone through.
      pieceStatus = MIDLE_IMAGE;
    } else {
      // The back is resampled whole, again with every piece; its raw raster stays where it is.
      CQelImageRaster out;
      if (!out.SetType(rst::kStorageList)) return -4996;
      if (n != 0) Dump(m_RawImageRaster[1], "beforeResampling%s[%02d].bmp", "Back", n);
      int rc = filter->Resample(out, m_RawImageRaster[1]);
      if (rc != 0) {
        QelTrace("error :m_ResamplingFilter->Resample Failed");
        return rc;
      }
      if (n != 0) {
        Dump(out, "afterResampling%s[%02d].bmp", "Back", n);
        SetFilterSwitch("Resampling", ++n);
      }
      // Each pass covers all that has arrived so far, so its result replaces the earlier one;
      // appending would repeat the top of the picture.
      m_StoreImage.MoveFrom(out);
    }
  }
  if (s == 0) {
    CQelImageRaster rest;
    // The closing call hands in no new data. It collects what the filter still held back, which
    // may be nothing.
    int rc = filter->Resample(rest, LAST_IMAGE, 0);
    if (rc != 0) {
      QelTrace("error :m_ResamplingFilter->Resample Failed");
      return rc;
    }
    if (rest.GetSize() > 0 && !m_StoreImage.Append(rest)) return -4996;
  }
  if (n != 0) {
    Dump(before, "beforeResampling%s[%02d].bmp", "Front", n);
    Dump(after, "afterResampling%s[%02d].bmp", "Front", n);
  }
  m_StoreImage.SetComplete();
  return 0;
}

// Returns 0 as soon as a document shows itself, by a start message or by picture data, without
// waiting for all of it. A batch that ends without an error gives -5000, so the caller can tell
// "no more documents" from a failure, -4999.
int CQelDriverProcess::WaitForNextDocument() {
  if (m_StoreImage.IsImageComplete()) return 0;
  while (!IsEnd()) {
    int type = Pump();
    if (type == QEL_MSG_IMAGE_START || m_StoreImage.GetSize() > 0 || m_ResamplingImageRaster[0].GetSize() > 0 ||
        m_ResamplingImageRaster[1].GetSize() > 0)
      return 0;
  }
  return Notify(ended && !error ? -5000 : -4999);
}

// Reports on what has been dispatched so far; it does not pump, so repeated calls alone will not
// change the answer.
bool CQelDriverProcess::IsSideImageComplete() {
  return m_ResamplingImageRaster[setting.GetCurrentSide() == 1 ? 1 : 0].IsImageComplete();
}

// Drains the input up to the end of the batch before dropping the results and pictures, so that
// leftover messages do not fill them again. The side goes back to the front.
void CQelDriverProcess::Abort() {
  QelTrace("--abort start--");
  while (!IsEnd()) {
    SkipToBatchDone();
    if (!ended) ended = true;  // nothing more could be popped
  }
  m_AutoSizeResult.Reset(nullptr);
  m_MarginResult.Reset(nullptr);
  side = 0;
  for (auto& r : m_ResamplingImageRaster) r.Clear();
  m_StoreImage.Clear();
  QelTrace("--abort end--");
}

// ---- The model's process ----

void CQelOsprinDriverProcess::ReleaseResults() {
  m_MicrResult.Reset(nullptr);
  m_ImprintedString.Reset(nullptr);
  m_DocumentThickness.Reset(nullptr);
  m_SlantSize.Reset(nullptr);
  m_OutlineResult.Reset(nullptr);
}

void CQelOsprinDriverProcess::OnImageDone(CQelMsg* m) {
  // Comes before the base handler, which deletes the message. As with the base records, results
  // for this picture are those that arrive afterwards.
  ReleaseResults();
  CQelDriverProcess::OnImageDone(m);
}

// Stores the model's own results, then lets the base handler take its records and forward the
// message. The base call must come last, as the message may not be touched after it.
void CQelOsprinDriverProcess::OnPointer(CQelMsg* m) {
  QelTrace("CQelOsprinDriverProcess::OnPointer(CQelMsg *pMsg) start");
  int id = static_cast<CQelTagMsg*>(m)->GetTagId();
  CQelAutoPtr<rst::CQelRaster>* holder = id == QEL_MICR_RESULT          ? &m_MicrResult
                                         : id == QEL_DOCUMENT_THICKNESS ? &m_DocumentThickness
                                         : id == QEL_IMPRINTED_STRING   ? &m_ImprintedString
                                                                        : nullptr;
  if (holder) {
    auto* tag = dynamic_cast<CQelTagPtrMsg<rst::CQelRaster>*>(m);
    if (tag && tag->payload.Ptr()) {
      // An existing raster object is reused, so a second result replaces the data and not the
      // holder.
      if (!holder->Ptr()) {
        rst::CQelRaster* r = new (std::nothrow) rst::CQelRaster;
        if (!r) throw -4997;
        holder->Reset(r);
      }
      // The held raster takes over the message's storage; what it held before is dropped.
      holder->Ptr()->Attach(tag->payload.Ptr()->Detach());
    }
  } else if (id == QEL_DETECT_SLANT_RESULT || id == QEL_DETECT_OUTLINE_RESULT) {
    auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m);
    if (tag && tag->payload.Ptr()) {
      // Copied and not detached, so the message travels on with its payload intact.
      CQelReadData* copy = new (std::nothrow) CQelReadData;
      if (!copy) throw -4997;
      copy->CopyFrom(*tag->payload.Ptr());
      (id == QEL_DETECT_SLANT_RESULT ? m_SlantSize : m_OutlineResult).Reset(copy);
    }
  }
  CQelDriverProcess::OnPointer(m);
  QelTrace("CQelOsprinDriverProcess::OnPointer(CQelMsg *pMsg) end");
}

// Waits for the MICR data, the margins and the complete front picture, as recognition is given all
// three. A page change also ends the wait; what is missing then makes it return false, except for
// an unfinished front picture, which is only traced.
bool CQelOsprinDriverProcess::WaitForMicrDataReceive() {
  QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() start");
  while (!(m_MicrResult.Ptr() && m_MarginResult.Ptr() && m_ResamplingImageRaster[0].IsImageComplete()) && !nextPage &&
         !IsEnd())
    Pump();
  if (IsEnd()) {
    QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive IsEnd() returns true");
    return false;
  }
  if (!m_MicrResult.Ptr()) {
    QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() m_MicrResult == NULL");
    return false;
  }
  if (m_MicrResult.Ptr()->GetSize() == 0) {
    QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() m_MicrResult->GetSize() == 0");
    return false;
  }
  if (!m_MarginResult.Ptr()) {
    QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() m_MarginResult == NULL");
    return false;
  }
  if (!m_ResamplingImageRaster[0].IsImageComplete())
    QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() this->m_ResamplingImageRaster[FRONT].IsImageComplete() == FALS");
  QelTrace("CQelOsprinDriverProcess::WaitForMicrDataReceive() end");
  return true;
}

// An empty raster counts as no result, so the caller does not have to tell the two apart.
bool CQelOsprinDriverProcess::WaitForRaster(CQelAutoPtr<rst::CQelRaster>& holder) {
  while (!holder.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) return false;
  return holder.Ptr() && holder.Ptr()->GetSize() > 0;
}

bool CQelOsprinDriverProcess::WaitForSlantSizeReceive() {
  QelTrace("WaitForSlantSizeReceive start");
  while (!m_SlantSize.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) {
    QelTrace("IsEnd()");
    return false;
  }
  if (!m_SlantSize.Ptr() || m_SlantSize.Ptr()->GetSize() == 0) {
    QelTrace("m_SlantSize == NUUL ||  m_SlantSize->GetSize() == 0");
    return false;
  }
  QelTrace("WaitForSlantSizeReceive end");
  return true;
}

bool CQelOsprinDriverProcess::WaitForOutlineResultReceive() {
  QelTrace("WaitForOutlineResultReceive start");
  while (!m_OutlineResult.Ptr() && !nextPage && !IsEnd()) Pump();
  if (IsEnd()) {
    QelTrace("IsEnd()");
    return false;
  }
  // Unlike the slant wait, this accepts an empty record, which then reads as an outline of 0
  // points.
  if (!m_OutlineResult.Ptr()) return false;
  QelTrace("WaitForOutlineResultReceive end");
  return true;
}

// Copies the smaller of the two sizes and reports success even when there is nothing to copy. The
// callers zero the buffer first, so the remainder reads as zero.
int CQelOsprinDriverProcess::CopyRaster(rst::CQelRaster* raster, void* buffer, uint32_t size) {
  const uint8_t* bytes = raster ? raster->GetPtr() : nullptr;
  size_t n = std::min<size_t>(size, raster ? raster->GetSize() : 0);
  if (bytes && buffer && n) std::memcpy(buffer, bytes, n);
  return 0;
}

int CQelOsprinDriverProcess::ReadMicrData(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  // A document without MICR data is no error: the caller gets 0 and a zeroed buffer.
  if (!WaitForMicrDataReceive()) {
    QelTrace("CQelOsprinDriverProcess::ReadMicrData waitformicrreceive == FALSE");
    return 0;
  }
  // The library object is created at the first read and kept for later ones, while the settings
  // below are passed on again at every read.
  if (!m_lpMocrLib.Ptr()) m_lpMocrLib.Reset(new (std::nothrow) CQelMocrLibrary(kMocrOsprin, m_moduleTitle.c_str()));
  CQelMocrLibrary* lib = m_lpMocrLib.Ptr();
  if (!lib) {
    QelTrace("CQelOsprinDriverProcess::ReadMicrData m_lpMocrLib.Ptr() == NULL");
    return -4997;
  }
  if (!lib->Init()) {
    QelTrace("CQelOsprinDriverProcess::ReadMicrData libMocr.Init() == FALSE");
    return -4996;
  }
  try {
    lib->SetFont(setting.IsCmc7(0) ? 7 : 13);
    lib->SetSensitivity(int32_t(setting.GetSensitivity(0)));
    lib->SetPlurality(int32_t(setting.GetPlurality(0)));
    lib->SetSpace(setting.IsMicrBit16_0Clear(0));
  } catch (const std::out_of_range&) {
    QelTrace("CQelOsprinDriverProcess::ReadMicrData no MICR page");
    return -4996;
  }
  const int r = lib->DoMocr(&m_ResamplingImageRaster[0], m_MicrResult.Ptr(), m_MarginResult.Ptr(),
                            int32_t(setting.GetMeasurementUnit()), buffer, size);
  if (r != 0) QelTrace("CQelOsprinDriverProcess::ReadMicrData DoMocr lError != VS_SUCCESS : %08x", r);
  return r;
}

int CQelOsprinDriverProcess::ReadMicrWaveform(uint32_t kind, void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForMicrDataReceive()) return 0;
  rst::CQelRaster& wave = *m_MicrResult.Ptr();
  // The data is three equal parts in a row. With 3000 bytes, b is 1000: 0x81 starts at 0, 0x82 at
  // 1000 and 0x83 at 2000, while 0x80 returns all 3000.
  size_t total = wave.GetSize(), b = total / 3, from;
  switch (kind & 0xFFFF) {
    case 0x80: from = 0; b = total; break;
    case 0x81: from = 0; break;
    case 0x82: from = b; break;
    case 0x83: from = 2 * b; break;
    default: return -4996;
  }
  const uint8_t* bytes = wave.GetPtr();
  if (!bytes) return -4996;
  if (buffer) std::memcpy(buffer, bytes + from, std::min<size_t>(size, b));
  // A buffer larger than the part still gets the data, but the call ends as a short transfer: 4096
  // asked for with a part of 1000 records 3096 missing and returns -4999.
  if (size > b) {
    SetShortTransfer(uint32_t(size - b));
    return Notify(-4999);
  }
  return 0;
}

int CQelOsprinDriverProcess::ReadDocumentThickness(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForRaster(m_DocumentThickness)) return 0;
  return CopyRaster(m_DocumentThickness.Ptr(), buffer, size);
}

int CQelOsprinDriverProcess::ReadImprintedString(void* buffer, uint32_t size) {
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForRaster(m_ImprintedString)) return 0;
  return CopyRaster(m_ImprintedString.Ptr(), buffer, size);
}

int CQelOsprinDriverProcess::ReadSlantSize(void* buffer, uint32_t size) {
  QelTrace("CQelOsprinDriverProcess::ReadSlantSize(%08x, %d)", unsigned(uintptr_t(buffer)), int(size));
  if (buffer) std::memset(buffer, 0, size);
  if (!WaitForSlantSizeReceive()) return 0;
  // Scaling is done on a copy, so a second read starts again from the values as received.
  CQelReadData work;
  if (!work.CopyFrom(*m_SlantSize.Ptr())) {
    QelTrace("CQelOsprinDriverProcess::ReadSlantSize nomemory");
    return -4997;
  }
  if (!IsResampling()) return -4996;
  try {
    unsigned s = setting.GetCurrentSide() == 1 ? 1 : 0;
    int64_t xs = setting.GetXResolution(0, s), ys = setting.GetYResolution(0, s);
    int64_t xd = setting.GetXResolution(2, s), yd = setting.GetYResolution(2, s);
    int64_t unit = setting.GetMeasurementUnit();
    if (xs == 0 || ys == 0 || unit == 0) return -4996;  // a window or unit of 0 would divide by zero
    static const unsigned kPairs[5][2] = {{ReadData::LeftTopX, ReadData::LeftTopY},
                                          {ReadData::RightTopX, ReadData::RightTopY},
                                          {ReadData::LeftBottomX, ReadData::LeftBottomY},
                                          {ReadData::RightBottomX, ReadData::RightBottomY},
                                          {ReadData::SlantExtra1, ReadData::SlantExtra2}};
    // Converts from the resolution of window 0 to that of window 2. An x of 600 at 300 going to
    // 200 becomes 600 * 200 / 300 = 400. The product is formed in 64 bits, so it does not overflow
    // before the division.
    for (auto& p : kPairs) {
      int32_t x = Field(work, p[0]), y = Field(work, p[1]);
      work.SetValue(p[0], uint32_t(int32_t(x * xd / xs)));
      QelTrace("Scale Change id=%d %d -> %d", int(p[0]), int(xs), int(xd));
      work.SetValue(p[1], uint32_t(int32_t(y * yd / ys)));
      QelTrace("Scale Change id=%d %d -> %d", int(p[1]), int(ys), int(yd));
    }
    // The distance between the left edges of the two windows, turned from measurement units into
    // target pixels: edges at 1200 and 600 with a unit of 1200 and a resolution of 200 give 600 *
    // 200 / 1200 = 100. It is already in target pixels, so it is added after the scaling.
    int64_t h = (int64_t(int32_t(setting.Window(0, s).GetValue(WindowData::UpperLeftX))) -
                 int32_t(setting.Window(2, s).GetValue(WindowData::UpperLeftX))) *
                xd / unit;
    for (unsigned id : {ReadData::LeftTopX, ReadData::RightTopX, ReadData::LeftBottomX, ReadData::RightBottomX}) {
      int32_t old = Field(work, id);
      work.SetValue(id, uint32_t(int32_t(old + h)));
      QelTrace("Position Change id=%d %d -> %d", int(id), old, int(int32_t(old + h)));
    }
  } catch (const std::out_of_range&) {
    return -4996;  // a record or window too short for its fields
  }
  if (buffer && work.Data()) std::memcpy(buffer, work.Data(), std::min<size_t>(size, work.GetSize()));
  return 0;
}

int CQelOsprinDriverProcess::ReadOutlineResult(void* buffer, uint32_t size) {
  QelTrace("CQelOsprinDriverProcess::ReadOutlineResult(%08x, %d)", unsigned(uintptr_t(buffer)), int(size));
  if (buffer) std::memset(buffer, 0, size);
  // The output starts with a 4-byte point count, so a smaller buffer cannot hold even that. The
  // check also keeps size - 4 below from wrapping round.
  if (size <= 3 || !buffer) return -4996;
  if (!WaitForOutlineResultReceive()) return 0;
  CQelReadData& record = *m_OutlineResult.Ptr();
  size_t bytes = record.GetSize();
  // Counts all points of the record, 8 bytes each, even if the buffer has room for fewer. A caller
  // can compare it with its buffer size to see whether points were left out.
  int32_t count = int32_t(bytes / 8);
  std::memcpy(buffer, &count, 4);
  if (!IsResampling()) return -4996;
  int64_t d, f, h, m;
  try {
    unsigned s = setting.GetCurrentSide() == 1 ? 1 : 0;
    d = setting.GetXResolution(2, s);
    f = setting.GetXResolution(0, s);
    int64_t unit = setting.GetMeasurementUnit();
    if (f == 0 || unit == 0) return -4996;
    h = (int64_t(int32_t(setting.Window(0, s).GetValue(WindowData::UpperLeftX))) -
         int32_t(setting.Window(2, s).GetValue(WindowData::UpperLeftX))) *
        d / unit;
    m = (int64_t(int32_t(setting.Window(0, s).GetValue(WindowData::UpperLeftY))) -
         int32_t(setting.Window(2, s).GetValue(WindowData::UpperLeftY))) *
        d / unit;
  } catch (const std::out_of_range&) {
    return -4996;
  }
  QelTrace("Scale Change %d -> %d", int(f), int(d));
  // Only whole points that fit are written: a record of 800 bytes and a buffer of 100 give a count
  // of 100 but min(800, 96) / 8 = 12 points.
  size_t points = std::min<size_t>(bytes, size - 4) / 8;
  const uint8_t* src = record.Data();
  uint8_t* out = static_cast<uint8_t*>(buffer) + 4;
  for (size_t i = 0; i < points; ++i) {
    int32_t xy[2];
    // The points go through a local pair by memcpy, as neither byte pointer is known to be aligned
    // for 32-bit access.
    std::memcpy(xy, src + 8 * i, 8);
    xy[0] = int32_t(int64_t(xy[0]) * d / f + h);
    xy[1] = int32_t(int64_t(xy[1]) * d / f + m);
    std::memcpy(out + 8 * i, xy, 8);
  }
  return 0;
}

}  // namespace osp
}  // namespace vsl
