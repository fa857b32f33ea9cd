/*
 * Takes scan messages from an input queue, runs the image pieces through the batch's filter and
 * passes the result on. The filter itself arrives as a pointer message, and until it does images
 * are forwarded as they came. `status` tells the filter whether a piece is the first or a later
 * one, and the image end flushes what it still holds with LAST_IMAGE; `side` picks the side that
 * results are asked for. The complexed process splits each piece, sends the front at once and
 * keeps the back in m_back until the next-information message comes.
 */
#include "qel_osprin_edit_process.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "older_image.h"
#include "qel_older_process.h"
#include "qel_reg_util.h"
#include "qel_temp_file.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

CQelEditImageProcess::CQelEditImageProcess(CQelQueue* in, CQelQueue* out, const char* moduleTitle)
    : CQelProcess(in, out) {
  CQelRegUtil(moduleTitle).Open(m_key, kGeneralKey);
}

CQelEditImageProcess::~CQelEditImageProcess() {
  if (m_generalChanged) CloseHandle(m_generalChanged);
}

DWORD CQelEditImageProcess::General(const char* name) {
  if (!m_key.GetHandle()) return 0;
  // The key's change is looked for once an image: under some systems the look costs as much as
  // a read, and the switches are read for every piece.
  const bool look = !m_generalLooked;
  m_generalLooked = true;
  if (!m_generalChanged || (look && WaitForSingleObject(m_generalChanged, 0) != WAIT_TIMEOUT)) {
    // First read, or the key changed: watched from now on, the values read after this.
    m_general.clear();
    if (!m_generalChanged) m_generalChanged = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The notification fires once, so it is armed again after each change. The event is reset
    // first and the values are read afterwards: a change that falls between arming and reading
    // then sets the event and is found at the next look.
    if (m_generalChanged && (!ResetEvent(m_generalChanged) ||
                             RegNotifyChangeKeyValue(m_key.GetHandle(), FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                                     m_generalChanged, TRUE) != ERROR_SUCCESS)) {
      CloseHandle(m_generalChanged);
      m_generalChanged = nullptr;
    }
    if (!m_generalChanged) return m_key.GetDwordValue(name, 0);  // not watched: read each time
  }
  auto it = m_general.find(name);
  if (it != m_general.end()) return it->second;
  const DWORD value = m_key.GetDwordValue(name, 0);
  m_general.emplace(name, value);
  return value;
}

// Append gets a copy, so the piece itself can still go on to the next process; when the copy fails
// the debug image just lacks these lines.
void CQelEditImageProcess::AppendCopy(CQelImageRaster& to, CQelImageRaster& piece) {
  CQelImageRaster copy;
  if (copy.Copy(piece)) to.Append(copy);
}

void CQelEditImageProcess::WriteDebug(CQelImageRaster& raster, const char* pattern, DWORD n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, int(n));
  if (raster.BitsPerPixel() == 1) {
    CQelImageRaster inverted;
    if (inverted.Copy(raster) && inverted.Invert()) inverted.SaveBmp(name);
  } else {
    raster.SaveBmp(name);
  }
  raster.SetSize(0);
}

bool CQelEditImageProcess::PushImage(CQelImageRaster& lines) {
  CQelImageRaster* image = new (std::nothrow) CQelImageRaster;
  CQelImgMsg* msg = image ? new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE, image) : nullptr;
  if (!msg) {
    delete image;
    return false;
  }
  // The lines are moved only after both allocations succeeded, so a failure above leaves them with
  // the caller; from here on the message owns the raster.
  image->MoveFrom(lines);
  return Push(msg);
}

void CQelEditImageProcess::OnImageStart(CQelMsg* m) {
  m_generalLooked = false;
  if (m_Filter.Ptr()) {
    m_Filter.Ptr()->ResetPage();
    status = FIRST_IMAGE;
  }
  CQelProcess::OnImageStart(m);
}

bool CQelEditImageProcess::EditImage(CQelImageRaster& piece) {
  QelTrace("CQelEditImageProcess::EditImage(CQelImageRaster &imageRaster) start");
  return m_Filter.Ptr()->Filter(piece, status, side);
}

void CQelEditImageProcess::OnImageData(CQelMsg* m) {
  if (!m_Filter.Ptr()) {
    Forward(m);
    return;
  }
  auto* msg = dynamic_cast<CQelImgMsg*>(m);
  // Once detached, the piece belongs to this method: each early exit deletes it, and only Reset
  // below gives it back to the message.
  CQelImageRaster* piece = msg ? msg->image.Detach() : nullptr;
  if (!piece || !EditImage(*piece)) {
    delete piece;
    SendInnerError();
    delete m;
    return;
  }
  // Set before the empty check, so that a first piece the filter swallowed whole is not followed
  // by another FIRST_IMAGE.
  status = MIDLE_IMAGE;
  if (piece->GetSize() == 0) {
    delete piece;
    delete m;
    return;
  }
  if (General("DebugDuplexImage") != 0) AppendCopy(m_debugFront, *piece);
  if (General("DebugImage") != 0) AppendCopy(m_debugImage, *piece);
  msg->image.Reset(piece);
  Forward(m);
}

void CQelEditImageProcess::OnImageDone(CQelMsg* m) {
  if (!m_Filter.Ptr()) {
    Forward(m);
    return;
  }
  // An empty raster with LAST_IMAGE makes the filter give out the lines it held back; they must go
  // out as an image message before the end message does.
  CQelImageRaster rest;
  if (!m_Filter.Ptr()->Filter(rest, LAST_IMAGE, side)) {
    delete m;  // the end of this image goes no further
    return;
  }
  DWORD n = General("DebugImage");
  if (rest.GetSize() > 0) {
    if (n != 0) {
      AppendCopy(m_debugImage, rest);
      WriteDebug(m_debugImage, "DebugImage%03d.bmp", n);
      SetGeneral("DebugImage", n + 1);
    }
    if (!PushImage(rest)) {
      delete m;
      return;
    }
  } else if (n != 0) {
    WriteDebug(m_debugImage, "DebugImage%03d.bmp", n);
    SetGeneral("DebugImage", n + 1);
  }
  Forward(m);
}

void CQelEditImageProcess::OnNextInformation(CQelMsg* m) {
  // What follows belongs to the back. The message ends here, and the next process gets NEXT_PAGE
  // in its place.
  side = 1;
  delete m;
  CQelMsg* next = new (std::nothrow) CQelMsg(QEL_MSG_NEXT_PAGE);
  if (!Push(next)) QelTrace("m_PushQueue.Push error (OnNextInformation)");
}

void CQelEditImageProcess::OnTagLong(CQelMsg* m) {
  QelTrace("CQelEditImageProcess::OnPointer(CQelMsg *pMsg) start");
  if (static_cast<CQelTagMsg*>(m)->GetTagId() == QEL_SCANSIDE) {
    OnScanSide(m);
  } else {
    Forward(m);
  }
  QelTrace("CQelEditImageProcess::OnTagLong(CQelMsg *pMsg) end");
}

void CQelEditImageProcess::OnScanSide(CQelMsg* m) {
  int32_t v = static_cast<CQelTagLongMsg*>(m)->GetValue();
  if (v == 0 || v == 1) side = v;
  delete m;
}

void CQelEditImageProcess::OnPointer(CQelMsg* m) {
  QelTrace("CQelEditImageProcess::OnPointer(CQelMsg *pMsg) start");
  switch (static_cast<CQelTagMsg*>(m)->GetTagId()) {
    case QEL_FILTER_OBJECT: {
      auto* tag = dynamic_cast<CQelTagPtrMsg<CQelFilter>*>(m);
      // Detached first, since deleting the message would otherwise take the filter with it.
      if (tag) m_Filter.Reset(tag->payload.Detach());
      delete m;
      break;
    }
    case QEL_AUTO_SIZE_RESULT: OnAutoSizeResult(m); break;
    case QEL_DETECT_SLANT_RESULT: OnDetectSlantResult(m); break;
    case QEL_DETECT_OUTLINE_RESULT: SetSize(m); break;
    default: Forward(m); break;
  }
  QelTrace("CQelEditImageProcess::OnPointer(CQelMsg *pMsg) end");
}

namespace {
CQelReadData* RecordOf(CQelMsg* m) {
  auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m);
  return tag ? tag->payload.Ptr() : nullptr;
}
}  // namespace

void CQelEditImageProcess::OnAutoSizeResult(CQelMsg* m) {
  CQelFilter* filter = m_Filter.Ptr();
  if (filter) {
    int32_t x = 0, y = 0, w = 0, l = 0;
    filter->GetAutoSizeResult(&x, &y, &w, &l, side);
    if (w == 0 || l == 0) {
      QelTrace("CQelEditImageProcess::OnAutoSizeResult invalid result");
    } else {
      QelTrace("Auto Size[%s]ulx=%d,uly=%d,width=%d,length=%d", side != 0 ? "back" : "front", x, y, w, l);
      CQelReadData* r = RecordOf(m);
      if (!r || !r->SetValue(ReadData::AutoSizeUpperLeftX, uint32_t(x)) ||
          !r->SetValue(ReadData::AutoSizeUpperLeftY, uint32_t(y)) || !r->SetValue(ReadData::AutoSizeWidth, uint32_t(w)) ||
          !r->SetValue(ReadData::AutoSizeLength, uint32_t(l)))
        SendInnerError();
    }
  }
  Forward(m);
}

void CQelEditImageProcess::OnDetectSlantResult(CQelMsg* m) {
  CQelFilter* filter = m_Filter.Ptr();
  if (filter) {
    // Five x, y pairs in the record's order: left top, right top, left bottom, right bottom,
    // slant. Entry 6, the right bottom x, goes to LeftTopX + 6. On failure all ten are set to 0,
    // so no half-filled result is sent.
    int32_t v[10] = {0};
    if (!filter->GetFourPointResult(v, v + 2, v + 4, v + 6, v + 8, side))
      for (int32_t& x : v) x = 0;
    const char* s = side != 0 ? "back" : "front";
    QelTrace("Slant Detect result[%s](GetFourPointResult(Upper side)):leftTop.x=0x%x, leftTop.y=0x%x; rightTop.x=0x%x, "
             "rightTop.y=0x%x",
             s, v[0], v[1], v[2], v[3]);
    QelTrace("Slant Detect result[%s](GetFourPointResult(Lower side)):leftBottom.x=0x%x, leftBottom.y=0x%x; "
             "rightBottom.x=0x%x, rightBottom.y=0x%x",
             s, v[4], v[5], v[6], v[7]);
    CQelReadData* r = RecordOf(m);
    bool ok = r != nullptr;
    for (unsigned i = 0; ok && i < 10; ++i) ok = r->SetValue(ReadData::LeftTopX + i, uint32_t(v[i]));
    if (!ok) {
      QelTrace("CQelEditImageProcess::OnDetectSlantResult() (*msg)->SetDataContent is failed.");
      SendInnerError();
    }
  }
  Forward(m);
}

void CQelEditImageProcess::SetSize(CQelMsg* m) {
  CQelFilter* filter = m_Filter.Ptr();
  if (filter) {
    int32_t count = 0;
    // The first call asks for the number of points alone. Each point is two 32-bit values, so 200
    // points need 1600 bytes, and the second call fills them in place.
    if (!filter->GetOutlineResult(nullptr, &count, side) || count < 0) count = 0;
    CQelReadData* r = RecordOf(m);
    if (!r || !r->SetSize(size_t(count) * 8)) {
      QelTrace("CQelEditImageProcess::SetSize() failed.");
      SendInnerError();
    } else if (count > 0) {
      int32_t filled = count;
      filter->GetOutlineResult(reinterpret_cast<int32_t*>(r->GetPtr()), &filled, side);
    }
  }
  Forward(m);
}

// ---- Both sides in one piece ----

CQelEditComplexedImageProcess::CQelEditComplexedImageProcess(CQelQueue* in, CQelQueue* out, const char* moduleTitle)
    : CQelEditImageProcess(in, out, moduleTitle) {
  m_back.SetType(rst::kStorageList);
}

// The device piece carries both sides, so the tag's value does not matter: the front comes first,
// and the back's tag is sent later by PushBackImageAndInformation.
void CQelEditComplexedImageProcess::OnScanSide(CQelMsg* m) {
  delete m;
  side = 0;
  CQelMsg* front = new (std::nothrow) CQelTagLongMsg(QEL_SCANSIDE, 0);
  if (!Push(front)) QelTrace("m_PushQueue.Push error (in CQelEditComplexedImageProcess::OnScanSide)");
}

bool CQelEditComplexedImageProcess::EditImage(CQelImageRaster& piece) {
  QelTrace("CQelEditComplexedImageProcess::EditImage(CQelImageRaster &imageRaster) start");
  if (General("WriteLogImage") != 0) QelWriteRawDump(piece);
  CQelFilter* f = m_Filter.Ptr();
  CQelImageRaster back;
  // The order matters: the split first, then the outline detection on both unfiltered sides, then
  // each side's own filter. The front remains in `piece` for OnImageData to send, while the back
  // gathers in m_back.
  return f->Separate(piece, back) && f->PreFilterBothSide(piece, back, status) && f->Filter(piece, status, 0) &&
         f->Filter(back, status, 1) && (back.GetSize() == 0 || m_back.Append(back));
}

void CQelEditComplexedImageProcess::OnImageDone(CQelMsg* m) {
  CQelFilter* f = m_Filter.Ptr();
  if (!f) {
    Forward(m);
    return;
  }
  CQelImageRaster none, noBack;
  f->PreFilterBothSide(none, noBack, LAST_IMAGE);
  CQelImageRaster rest;
  if (!f->Filter(rest, LAST_IMAGE, 0)) {
    delete m;
    return;
  }
  DWORD n = General("DebugDuplexImage");
  if (rest.GetSize() > 0) {
    if (n != 0) AppendCopy(m_debugFront, rest);
    if (!PushImage(rest)) {
      delete m;
      return;
    }
  }
  if (n != 0) WriteDebug(m_debugFront, "DebugFrontImage%03d.bmp", n);
  Forward(m);
  // The front's end has gone out before this wait, and `side` is still 0 while it lasts, so
  // requests met on the way are answered for the front.
  WaitForNextInformation();
  // The back goes on only while the batch runs: after its end it would reach the next batch.
  if (ended) {
    m_back.SetSize(0);
    return;
  }
  PushBackImageAndInformation();
}

void CQelEditComplexedImageProcess::WaitForNextInformation() {
  // PumpOnce handles each message it takes, so OnNextInformation has set the side to 1 when the
  // loop ends that way.
  while (PumpOnce(*this) != QEL_MSG_NEXT_INFORMATION && !IsEnd()) {
  }
}

void CQelEditComplexedImageProcess::PushBackImageAndInformation() {
  CQelImageRaster rest;
  if (!m_Filter.Ptr()->Filter(rest, LAST_IMAGE, 1)) return;
  if (rest.GetSize() > 0 && !m_back.Append(rest)) return;
  CQelMsg* start = new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE_START);
  if (!Push(start)) return;
  CQelMsg* scanSide = new (std::nothrow) CQelTagLongMsg(QEL_SCANSIDE, 1);
  if (!Push(scanSide)) {
    QelTrace("m_PushQueue.Push error (in CQelEditComplexedImageProcess::PushBackImageAndInformation)");
    return;
  }
  DWORD n = General("DebugDuplexImage");
  if (n != 0) {
    AppendCopy(m_debugBack, m_back);
    WriteDebug(m_debugBack, "DebugBackImage%03d.bmp", n);
    SetGeneral("DebugDuplexImage", n + 1);
  }
  m_back.Seek(0, 0);
  if (m_back.GetSize() > 0 && !PushImage(m_back)) return;
  // PushImage moved the lines out; the list storage is set again for the next document's back.
  m_back.SetType(rst::kStorageList);
  CQelMsg* done = new (std::nothrow) CQelMsg(QEL_MSG_IMAGE_DONE);
  if (!Push(done)) return;
  // Keeps answering requests for the back, with `side` at 1, until the next page is announced or
  // the process ends.
  while (PumpOnce(*this) != QEL_MSG_NEXT_PAGE && !IsEnd()) {
  }
}

}  // namespace osp
}  // namespace vsl
