/*
 * Runs a filter over scanned images between two queues and turns the filter's findings into result
 * messages. The base process edits an image in pieces: the start resets the filter, each piece
 * passes through it and the end flushes the rest. The complexed process edits a document's sides
 * together, then holds them with the tagged results until the document is done, when it pushes
 * side after side. The filter arrives as a message itself, so it has to come before the images it
 * should edit. The members side and status tell it which side and part it gets.
 */
#include "qel_skerin_edit_process.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "qel_reg_util.h"
#include "qel_temp_file.h"
#include "qel_trace.h"

namespace vsl {

namespace {

// Appends a copy, because the image itself still travels on to the driver. A copy that fails is
// skipped, so debug output cannot fail a scan.
void AppendCopy(CQelImageRaster& to, CQelImageRaster& image) {
  CQelImageRaster copy;
  if (copy.Copy(image)) to.Append(copy);
}

}  // namespace

CQelEditImageProcess::CQelEditImageProcess(CQelQueue* in, CQelQueue* out, const char* moduleTitle)
    : CQelProcess(in, out) {
  CQelRegUtil(moduleTitle).Open(m_key, kGeneralKey);
}

// Reads 0 when the key did not open, which leaves every debug switch off.
DWORD CQelEditImageProcess::General(const char* name) { return m_key.GetHandle() ? m_key.GetDwordValue(name, 0) : 0; }

void CQelEditImageProcess::SetGeneral(const char* name, DWORD value) {
  if (m_key.GetHandle()) m_key.SetDwordValue(value, name);
}

// The value DebugImage is both switch and file number: with 7 stored, this writes
// DebugImage007.bmp and stores 8. Emptying the raster at the end keeps the next file from starting
// with these images.
void CQelEditImageProcess::WriteDebugImage(DWORD n) {
  SetGeneral("DebugImage", n + 1);
  char name[32];
  std::snprintf(name, sizeof name, "DebugImage%03d.bmp", int(n));
  if (m_DebugImage.BitsPerPixel() == 1) m_DebugImage.Invert();
  m_DebugImage.SaveBmp(name);
  m_DebugImage.SetSize(0);
}

void CQelEditImageProcess::OnImageStart(CQelMsg* m) {
  if (m_Filter.Ptr()) {
    m_Filter.Ptr()->ResetPage();
    status = FIRST_IMAGE;
  }
  CQelProcess::OnImageStart(m);
}

bool CQelEditImageProcess::EditImage(CQelImageRaster&, CQelImageRaster&, CQelImageRaster&) { return true; }

// The second image is unused here; status and side carry the position, so they must be right
// before the call.
bool CQelEditImageProcess::EditImage(CQelImageRaster& image, CQelImageRaster&) {
  QelTrace("CQelEditImageProcess::EditImage(CQelImageRaster &imageRaster) start");
  return m_Filter.Ptr()->Filter(image, status, side);
}

// Takes the raster out of the message, edits it and puts it back. On false the raster is already
// deleted but the message is not: OnImageData deletes that.
bool CQelEditImageProcess::EditOneImage(CQelMsg* m) {
  auto* msg = dynamic_cast<CQelImgMsg*>(m);
  CQelImageRaster* image = msg ? msg->image.Detach() : nullptr;
  if (!image) return false;
  CQelImageRaster second;
  if (!EditImage(*image, second)) {
    delete image;
    return false;
  }
  // Set only after the filter ran, so that the first piece is filtered as FIRST_IMAGE and later
  // ones as MIDLE_IMAGE.
  status = MIDLE_IMAGE;
  // The filter may return nothing for a piece; then no message goes on, and what it still holds
  // comes out at LAST_IMAGE in OnImageDone.
  if (image->GetSize() == 0) {
    delete image;
    delete m;
    return true;
  }
  if (General("DebugDuplexImage") != 0) AppendCopy(m_debugDuplex[0], *image);
  if (General("DebugImage") != 0) AppendCopy(m_DebugImage, *image);
  msg->image.Reset(image);
  Forward(m);
  return true;
}

void CQelEditImageProcess::OnImageData(CQelMsg* m) {
  if (!m_Filter.Ptr()) {
    Forward(m);
    return;
  }
  if (!EditOneImage(m)) {
    SendInnerError();
    delete m;
  }
}

void CQelEditImageProcess::OnImageDone(CQelMsg* m) {
  if (!m_Filter.Ptr()) {
    Forward(m);
    return;
  }
  CQelImageRaster rest;
  const DWORD n = General("DebugImage");
  // LAST_IMAGE with an empty raster asks the filter for the rows it has kept back.
  if (!m_Filter.Ptr()->Filter(rest, LAST_IMAGE, side)) {
    // The image's end cannot be made: the driver hears of it, and the end goes on so that no
    // reader waits for it.
    SendInnerError();
    Forward(m);
    return;
  }
  if (rest.GetSize() > 0) {
    CQelImageRaster* image = new (std::nothrow) CQelImageRaster;
    CQelImgMsg* piece = image ? new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE, image) : nullptr;
    if (!piece) {
      delete image;
      SendInnerError();
      Forward(m);
      return;
    }
    // The rows move only once raster and message both exist, so the failure path above has just an
    // empty raster to delete.
    image->MoveFrom(rest);
    // The last rows complete the pieces EditOneImage collected, so the file is written here.
    if (n != 0) {
      AppendCopy(m_DebugImage, *image);
      WriteDebugImage(n);
    }
    if (!Push(piece)) SendInnerError();
  } else if (n != 0) {
    WriteDebugImage(n);
  }
  // The end marker follows the last piece; a reader would otherwise see the image end before its
  // final rows.
  Forward(m);
}

// Replaces the message by a next-page marker; images after it are filtered as side 1.
void CQelEditImageProcess::OnNextInformation(CQelMsg* m) {
  side = 1;
  delete m;
  if (!Push(new (std::nothrow) CQelMsg(QEL_MSG_NEXT_PAGE))) QelTrace("m_PushQueue.Push error (OnNextInformation)");
}

void CQelEditImageProcess::OnTagLong(CQelMsg* m) {
  QelTrace("CQelEditImageProcess::OnTagLong(CQelMsg *pMsg) start");
  if (static_cast<CQelTagMsg*>(m)->GetTagId() == QEL_SCANSIDE) OnScanSide(m);
  else Forward(m);
  QelTrace("CQelEditImageProcess::OnTagLong(CQelMsg *pMsg) end");
}

void CQelEditImageProcess::OnScanSide(CQelMsg* m) {
  const int32_t v = static_cast<CQelTagLongMsg*>(m)->GetValue();
  // Scan side codes 0 and 1 are also the filter's side numbers, while code 3 (UV) is its side 2.
  // With another code the side stays as it was.
  if (v == 0 || v == 1) side = v;
  else if (v == 3) side = 2;
  delete m;
}

void CQelEditImageProcess::OnPointer(CQelMsg* m) {
  QelTrace("CQelEditImageProcess::OnPointer(CQelMsg *pMsg) start");
  switch (static_cast<CQelTagMsg*>(m)->GetTagId()) {
    case QEL_FILTER_OBJECT: {
      // The filter moves from the message into this process. A message of another type under this
      // tag is dropped without touching the present filter.
      if (auto* tag = dynamic_cast<CQelTagPtrMsg<CQelFilter>*>(m)) m_Filter.Reset(tag->payload.Detach());
      delete m;
      break;
    }
    case QEL_MARGIN_RESULT: {
      if (auto* tag = dynamic_cast<CQelTagPtrMsg<CQelReadData>*>(m)) m_MarginResult.Reset(tag->payload.Detach());
      delete m;
      break;
    }
    // These results are kept as whole messages, so that EmitSide can push them on unchanged after
    // the front image.
    case QEL_MICR_RESULT: m_MicrResult.Reset(m); break;
    case QEL_DOCUMENT_THICKNESS: m_DocumentThickness.Reset(m); break;
    case QEL_IMPRINTED_STRING: m_ImprintedString.Reset(m); break;
    default: Forward(m); break;
  }
  QelTrace("CQelEditImageProcess::OnPointer(CQelMsg *pMsg) end");
}

bool CQelEditImageProcess::EditImages(CQelMsg* m) {
  auto* images = dynamic_cast<CQelImgsMsg*>(m);
  // Front and back are both required, while a missing UV image only selects the two-image
  // EditImage.
  if (!images || !images->front.Ptr() || !images->back.Ptr()) return false;
  // Each raster holds its whole image, so there are no first, middle and last pieces to tell
  // apart.
  status = COMPLETE_IMAGE;
  bool ok = images->uv.Ptr() ? EditImage(*images->front.Ptr(), *images->back.Ptr(), *images->uv.Ptr())
                             : EditImage(*images->front.Ptr(), *images->back.Ptr());
  if (!ok) return false;
  if (images->front.Ptr()->GetSize() && General("DebugImage") != 0) {
    AppendCopy(m_DebugImage, *images->front.Ptr());
    AppendCopy(m_DebugImage, *images->back.Ptr());
  }
  return true;
}

namespace {

// Builds a zeroed record of size bytes owned by its message; size 0 gives an empty record. Null
// means that memory ran out, with nothing left to free.
CQelTagPtrMsg<CQelReadData>* RecordMessage(int tag, size_t size) {
  CQelReadData* record = new (std::nothrow) CQelReadData;
  if (!record) return nullptr;
  if (size && !record->Fill(size, 0)) {
    delete record;
    return nullptr;
  }
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(tag, record);
  if (!m) delete record;
  return m;
}

}  // namespace

// The 16 bytes are four 32-bit values. Without a filter, or with a width or length of 0, the
// record goes out all zero; when the filter refuses the query, null is returned and nothing is
// sent.
CQelMsg* CQelEditImageProcess::OnAutoSizeResult(int forSide) {
  auto* m = RecordMessage(QEL_DETECT_PAPER_SIZE_RESULT, 16);
  if (!m || !m_Filter.Ptr()) return m;
  int32_t x = 0, y = 0, w = 0, l = 0;
  if (!m_Filter.Ptr()->GetAutoSizeResult(&x, &y, &w, &l, forSide)) {
    delete m;
    return nullptr;
  }
  if (w == 0 || l == 0) {
    QelTrace("CQelEditImageProcess::OnAutoSizeResult invalid result");
    return m;
  }
  QelTrace("Auto Size[%s]ulx=%d,uly=%d,width=%d,length=%d", side != 0 ? "back" : "front", x, y, w, l);
  CQelReadData& r = *m->payload.Ptr();
  if (r.SetValue(ReadData::AutoSizeUpperLeftX, uint32_t(x)) && r.SetValue(ReadData::AutoSizeUpperLeftY, uint32_t(y)) &&
      r.SetValue(ReadData::AutoSizeWidth, uint32_t(w)) && r.SetValue(ReadData::AutoSizeLength, uint32_t(l)))
    return m;
  delete m;
  return nullptr;
}

// The 40 bytes are five points of two 32-bit values.
CQelMsg* CQelEditImageProcess::SlantResult(int forSide) {
  auto* m = RecordMessage(QEL_DETECT_SLANT_RESULT, 40);
  if (!m || !m_Filter.Ptr()) return m;
  OUTLINE_POINT p[5] = {};
  // When the filter has no result the points are cleared again, since it may have written some of
  // them; the record is still sent, as zeros.
  if (!m_Filter.Ptr()->GetFourPointResult(&p[0], &p[1], &p[2], &p[3], &p[4], forSide))
    for (OUTLINE_POINT& q : p) q = {0, 0};
  const char* s = side != 0 ? "back" : "front";
  QelTrace("Slant Detect result[%s](GetFourPointResult(Upper side)):leftTop.x=0x%x, leftTop.y=0x%x; rightTop.x=0x%x, "
           "rightTop.y=0x%x",
           s, p[0].x, p[0].y, p[1].x, p[1].y);
  QelTrace("Slant Detect result[%s](GetFourPointResult(Lower side)):leftBottom.x=0x%x, leftBottom.y=0x%x; "
           "rightBottom.x=0x%x, rightBottom.y=0x%x",
           s, p[2].x, p[2].y, p[3].x, p[3].y);
  CQelReadData& r = *m->payload.Ptr();
  for (unsigned i = 0; i < 5; ++i) {
    // Relies on the field numbers running X, Y, X, Y from LeftTopX: point 3 goes to LeftTopX + 6
    // and LeftTopX + 7.
    if (!r.SetValue(ReadData::LeftTopX + 2 * i, uint32_t(p[i].x)) ||
        !r.SetValue(ReadData::LeftTopX + 2 * i + 1, uint32_t(p[i].y))) {
      delete m;
      return nullptr;
    }
  }
  return m;
}

// Asks the filter twice: with a null buffer for the number of points, then for the points. A count
// of 0 still gives a message, with an empty record.
CQelMsg* CQelEditImageProcess::OutlineResult(int forSide) {
  if (!m_Filter.Ptr()) return nullptr;
  int32_t count = 0;
  if (!m_Filter.Ptr()->GetOutlineResult(nullptr, &count, forSide) || count < 0) return nullptr;
  auto* m = RecordMessage(QEL_DETECT_OUTLINE_RESULT, size_t(count) * 8);
  if (!m) return nullptr;
  if (count > 0) {
    int32_t filled = count;
    // The filter writes straight into the record, which was sized at 8 bytes a point, so
    // OUTLINE_POINT must stay two 32-bit values.
    auto* points = reinterpret_cast<OUTLINE_POINT*>(m->payload.Ptr()->GetPtr());
    if (!m_Filter.Ptr()->GetOutlineResult(points, &filled, forSide)) {
      delete m;
      return nullptr;
    }
  }
  return m;
}

// ---- Documents in one message ----

// A document that lacks its front or back (its picture did not decode) is reported on its own;
// the documents after it still come.
void CQelEditComplexedImageProcess::SendDocumentError() {
  QelTrace("CQelEditComplexedImageProcess: a side of the document is missing");
  CQelErrorMsg* e = new (std::nothrow) CQelErrorMsg;
  if (!e) return;
  // Marks the error as belonging to this document alone, so that the batch can go on.
  e->documentOnly = true;
  bool ok = false;
  try {
    ok = e->sense.SetSense(7, 0x01, 0x00);
  } catch (const std::exception&) {
  }
  if (!ok) {
    delete e;
    return;
  }
  if (!Push(e)) QelTrace("m_PushQueue.Push error (SendDocumentError)");
}

void CQelEditComplexedImageProcess::OnScanSide(CQelMsg* m) {
  delete m;
  side = 0;
}

bool CQelEditComplexedImageProcess::EditImage(CQelImageRaster& front, CQelImageRaster& back) {
  QelTrace("CQelEditComplexedImageProcess::EditImage(CQelImageRaster &imageRaster) start");
  if (General("WriteLogImage") != 0) QelWriteRawDump(front);
  CQelFilter& f = *m_Filter.Ptr();
  // An empty back means that the front raster holds both sides, and the filter has to split it
  // before either is filtered.
  if (back.GetSize() == 0 && !f.Separate(front, back)) return false;
  // Both sides give the document's outline and slant, whichever sides the driver reads.
  if (!f.PreFilterBothSide(front, back, status) || !f.Filter(front, status, 0)) return false;
  if (!(sideMask & 2)) {
    // A back the driver did not ask for has no window to be filtered to: it is dropped.
    back.SetSize(0);
    return true;
  }
  return f.Filter(back, status, 1);
}

bool CQelEditComplexedImageProcess::EditImage(CQelImageRaster& front, CQelImageRaster& back, CQelImageRaster& uv) {
  QelTrace("CQelEditComplexedImageProcess::EditImage(CQelImageRaster &imageRaster) start");
  if (General("WriteLogImage") != 0) QelWriteRawDump(front);
  CQelFilter& f = *m_Filter.Ptr();
  return f.PreFilterBothSide(front, back, status) && f.Filter(front, status, 0) && f.Filter(back, status, 1) &&
         f.Filter(uv, status, 2);
}

void CQelEditComplexedImageProcess::OnImages(CQelMsg* m) {
  if (!m_Filter.Ptr()) {
    Forward(m);
    return;
  }
  // Every message is a new document, so what the filter remembers of the last one is cleared
  // first.
  m_Filter.Ptr()->ResetPage();
  status = FIRST_IMAGE;
  if (!EditImages(m)) {
    auto* failed = dynamic_cast<CQelImgsMsg*>(m);
    if (failed && (!failed->front.Ptr() || !failed->back.Ptr())) SendDocumentError();
    else SendInnerError();
    delete m;
    return;
  }
  auto* images = static_cast<CQelImgsMsg*>(m);
  // The edited sides wait here until OnDocDone, because the document's results may still be on
  // their way.
  m_front.Reset(images->front.Detach());
  m_back.Reset(images->back.Detach());
  m_uv.Reset(images->uv.Detach());
  const DWORD n = General("DebugImage");
  if (n != 0) WriteDebugImage(n);
  delete m;
}

bool CQelEditComplexedImageProcess::EmitSide(CQelAutoPtr<CQelImageRaster>& image, int32_t sideCode, int filterSide,
                                             bool front) {
  // A side that is masked out or was not delivered sends nothing at all, not even a page marker,
  // and counts as success.
  if (!image.Ptr()) return true;
  side = filterSide;
  bool ok = Push(new (std::nothrow) CQelTagLongMsg(QEL_SCANSIDE, sideCode)) &&
            Push(new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE_START));
  if (ok && m_MarginResult.Ptr()) {
    CQelReadData* copy = new (std::nothrow) CQelReadData;
    // The margin result is copied, not moved, since each side of the document sends its own.
    if (copy && copy->CopyFrom(*m_MarginResult.Ptr())) {
      ok = Push(new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_MARGIN_RESULT, copy));
    } else {
      delete copy;
      ok = false;
    }
  }
  CQelImageRaster* raster = image.Detach();
  image.Reset(nullptr);
  ok = ok && Push(new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE, raster));
  if (!ok) delete raster;  // never pushed: nobody else holds it
  ok = ok && Push(new (std::nothrow) CQelImgMsg(QEL_MSG_IMAGE_DONE));
  // The results follow the image they describe; a null one is left out.
  for (CQelMsg* r : {OnAutoSizeResult(filterSide), SlantResult(filterSide), OutlineResult(filterSide)})
    if (r) ok = Push(r) && ok;
  if (front) {
    for (CQelAutoPtr<CQelMsg>* held : {&m_MicrResult, &m_DocumentThickness, &m_ImprintedString})
      if (held->Ptr()) {
        CQelMsg* msg = held->Detach();
        held->Reset(nullptr);
        ok = Push(msg) && ok;
      }
  }
  // Pushed even after a failure, so that the reader still moves on to the next page.
  return Push(new (std::nothrow) CQelMsg(QEL_MSG_NEXT_PAGE)) && ok;
}

void CQelEditComplexedImageProcess::OnDocDone(CQelMsg* m) {
  delete m;
  side = 0;
  // With sideMask 2 only the back survives these lines, and EmitSide then passes over the two
  // empty holders.
  if (!(sideMask & 1)) m_front.Reset(nullptr);
  if (!(sideMask & 2)) m_back.Reset(nullptr);
  if (!(sideMask & 4)) m_uv.Reset(nullptr);
  bool ok = EmitSide(m_front, 0, 0, true);
  // The UV image goes out under scan side code 3 but with filter side 0, so it carries the front's
  // size, slant and outline.
  ok = EmitSide(m_uv, 3, 0, false) && ok;
  ok = EmitSide(m_back, 1, 1, false) && ok;
  // Results of a document whose front went nowhere are not left for the next document.
  m_MicrResult.Reset(nullptr);
  m_DocumentThickness.Reset(nullptr);
  m_ImprintedString.Reset(nullptr);
  if (!ok) QelTrace("m_PushQueue.Push error (OnDocDone)");
}

}  // namespace vsl
