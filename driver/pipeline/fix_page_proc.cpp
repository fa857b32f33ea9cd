/*
 * Builds pages out of a stream of messages, acting on the first image data and not on the page
 * start. PageStart and WindowStart delete their messages; FirstData makes the page start anew and
 * follows it with the parameters and everything held so far, and Data then cuts the collected
 * bytes into strips. Two flags steer Forward: while m_pending is set, values go to m_preData,
 * after the first data they go to m_postData until PageFinish, and outside a page they pass
 * straight through. A handler that returns 1 has taken the message over, by deleting, holding or
 * passing it on; 0 leaves it with the caller.
 */
#include "fix_page_proc.h"

#include <memory>
#include <new>

#include "driver_values.h"
#include "image.h"
#include "osprin_fix_values.h"
#include "vdx_driver.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

}  // namespace

CTarnFixPageProc::CTarnFixPageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output)
    : CVdxMessageProc(driver, input, output) {
  // Data adds blocks made with new and never deletes them itself, so the list has to own them.
  m_fixBuf.SetAutoDelete(1);
  if (!m_copies.Create(VDX_QUEUE_HOLDING) || !m_preData.Create(VDX_QUEUE_HOLDING) ||
      !m_postData.Create(VDX_QUEUE_HOLDING))
    throw int(VDX_NOMEM);
}

CTarnFixPageProc::~CTarnFixPageProc() { m_fixBuf.RemoveAll(); }

// The null test stands here so that callers can pass the result of a nothrow new directly: a
// failed allocation becomes VDX_NOMEM and no null message enters a queue.
void CTarnFixPageProc::Put(CVdxMessageQueue* queue, CVdxMessage* message) {
  if (!message) throw int(VDX_NOMEM);
  queue->Put(message, INFINITE);
}

void CTarnFixPageProc::PutLong(CVdxMessageQueue* queue, int32_t id, int32_t value) {
  Put(queue, new (std::nothrow) CVdxMessageValLong(id, value));
}

int32_t CTarnFixPageProc::BatchStart(CVdxMessage* message) {
  if (message->GetType() != MSG_START) return 0;
  VdxLogLine("CTarnFixPageProc::BatchStart\n");
  m_completedPages = 0;
  return 0;
}

int32_t CTarnFixPageProc::PageStart(CVdxMessage* message) {
  VdxLogLine("CTarnFixPageProc::PageStart\n");
  // From here until FirstData or PageFinish the page exists only in this object. The held queues
  // are emptied here as well as in PageFinish, because a page that ends without data returns early
  // there and leaves its values in m_preData.
  m_pending = 1;
  m_totalLines = 0;
  m_afterFirstData = 0;
  m_windowInPage = 0;
  m_imageWidth = 0;
  m_cutout.Reset();
  m_preData.DeleteAll();
  m_postData.DeleteAll();
  delete message;  // made again with the first data
  return 1;
}

int32_t CTarnFixPageProc::WindowStart(CVdxMessage* message) {
  if (message->GetType() != MSG_WINDOW_START) return 0;
  VdxLogLine("CTarnFixPageProc::WindowStart\n");
  m_firstDataExpected = 1;
  // The line length is taken over once per window, so the sync value has to arrive before the
  // window start; a later one changes m_sync but not the unit the collector cuts by.
  m_fixBuf.SetLineBytes(m_sync > 0 ? uint32_t(m_sync) : 1);
  delete message;  // made again with the first strip
  return 1;
}

// PutAll gets a copy, so the held queue keeps its messages until a DeleteAll. Whatever goes wrong
// while copying is reported as VDX_NOMEM.
void CTarnFixPageProc::Replay(CVdxMessageQueue& held) {
  CVdxMessageQueue copy;
  try {
    copy.CreateQueueCopy(&held);
  } catch (...) {
    VdxLogLine("Cannot create CVdxMessageQueue::CreateCopy\n");
    throw int(VDX_NOMEM);
  }
  m_output->PutAll(&copy, INFINITE);
}

void CTarnFixPageProc::FirstData() {
  VdxLogLine("CTarnFixPageProc::FirstData\n");
  m_firstDataExpected = 0;
  m_afterFirstData = 1;
  // Only the first data of a page does this; later windows of the same page find m_pending
  // cleared. The order matters to the receiver: the page start comes first, and a held value
  // follows the one PutParams made for the same id, so the held one is the last it sees.
  if (m_pending) {
    m_pending = 0;
    Put(m_output, new (std::nothrow) CVdxMessagePageStart);
    PutParams(m_output);
    Replay(m_preData);
    m_windowStartSent = 0;
    if (!m_cutout.IsEmpty()) Put(m_output, new (std::nothrow) CVdxMessageValRect(VDXP_CUTOUT_RECT, m_cutout));
  }
  VdxLogLine("CTarnFixPageProc::lspWidth = %d\n", int(m_imageWidth));
  VdxLogLine("m_fixBuf.m_dwFixSize = %d\n", int(m_fixBuf.GetLineBytes()));
}

int32_t CTarnFixPageProc::Data(CVdxMessageData* message) {
  VdxLogLine("CTarnFixPageProc::Data( %d )\n", int(message->GetBuffer().GetSize()));
  // Without a line length no whole line can be told apart: the page cannot be assembled.
  if (m_sync <= 0) throw int(VDX_SOFTWARE);
  if (m_firstDataExpected) FirstData();
  // The bytes move into a block of their own, so that the message can be deleted while the
  // collector still needs them.
  CBuffer* block = new (std::nothrow) CBuffer;
  if (!block) throw int(VDX_NOMEM);
  block->TakeOver(message->GetBuffer());
  m_fixBuf.Add(block);
  delete message;
  const uint32_t lineBytes = m_fixBuf.GetLineBytes();
  // Too little for one line is no error, the bytes just wait. With 1000-byte lines a first block
  // of 600 ends here, and a second of 600 brings the total to 1200, enough for a line.
  if (m_fixBuf.GetTotalSize() < lineBytes) return 1;
  CBuffer* lines = m_fixBuf.ReadBuffer(0);
  if (!lines) throw int(VDX_NOMEM);
  std::unique_ptr<CBuffer> owned(lines);
  const int32_t count = int32_t(lines->GetSize() / lineBytes);
  CVdxMessageImage* image = new (std::nothrow) CVdxMessageImage;
  if (!image) {
    VdxLogLine("Not enough memory(%s(%d))\n", "OsprinFix", 189);
    throw int(VDX_NOMEM);
  }
  // Owns the image until it is released to the output, so the throw and the return without lines
  // below both free it.
  std::unique_ptr<CVdxMessageImage> imageOwner(image);
  // The record without a block first, then the strip's own bytes.
  if (!image->CreateEx(m_imageWidth, m_sync, 0, m_bitsPerSample, m_samplesPerPixel, 0)) {
    VdxLogLine("Not enough memory(%s(%d))\n", "OsprinFix", 189);
    throw int(VDX_NOMEM);
  }
  image->AttachBuffer(*lines);
  image->SetLineCount(count);
  image->SetResolution(m_xResolution, m_yResolution);
  if (count <= 0) return 1;
  if (!m_windowStartSent) {
    Put(m_output, new (std::nothrow) CVdxMessageWindowStart);
    m_windowStartSent = 1;
  }
  m_output->Put(imageOwner.release(), INFINITE);
  m_totalLines += count;
  return 1;
}

int32_t CTarnFixPageProc::WindowFinish(CVdxMessage* message) {
  VdxLogLine("CTarnFixPageProc::WindowFinish\n");
  if (m_iStatus) return 0;
  if (m_pending) {
    delete message;
    return 1;
  }
  // Bytes left at this point are less than a line and can never be completed. They are dropped so
  // that the next window begins on a line boundary.
  if (m_fixBuf.GetTotalSize() > 0) VdxLogLine("Scanner's Error : Image Sync does not correct\n");
  m_fixBuf.RemoveAll();
  m_firstDataExpected = 0;
  m_output->Put(message, INFINITE);
  return 1;
}

int32_t CTarnFixPageProc::PageFinish(CVdxMessage* message) {
  VdxLogLine("CTarnFixPageProc::PageFinish\n");
  if (m_iStatus) return 0;
  if (m_pending) {
    m_pending = 0;
    delete message;
    return 1;
  }
  // The values that came after the first data go out ahead of the page end, so they still belong
  // to this page downstream.
  Replay(m_postData);
  m_output->Put(message, INFINITE);
  ++m_windowInPage;
  m_preData.DeleteAll();
  m_postData.DeleteAll();
  m_afterFirstData = 0;
  ++m_completedPages;
  return 1;
}

int32_t CTarnFixPageProc::Error(CVdxMessageError* message) {
  if (m_completedPages > 0 || message->GetCode() != VDX_NOPAPER) {
    // The base class sees the message before Put, since after Put it belongs to the output queue
    // and may no longer be touched.
    CVdxMessageProc::Error(message);
    m_output->Put(message, INFINITE);
  } else {
    // No paper before the first page: the batch simply had none. Not recorded either, so that a
    // page that still follows is assembled.
    delete message;
  }
  return 1;
}

int32_t CTarnFixPageProc::BatchFinish(CVdxMessage* message) {
  if (message->GetType() != MSG_END) return 0;
  VdxLogLine("CTarnFixPageProc::BatchFinish\n");
  m_output->Put(message, INFINITE);
  m_stop = 1;
  return 1;
}

int32_t CTarnFixPageProc::Forward(CVdxMessage* message) {
  if (m_pending) {
    m_preData.Put(message, INFINITE);
  } else if (m_afterFirstData) {
    m_postData.Put(message, INFINITE);
  } else {
    m_output->Put(message, INFINITE);
  }
  return 1;
}

int32_t CTarnFixPageProc::ValLong(CVdxMessageValLong* message) {
  VdxLogLine("CTarnFixPageProc::ValLong %d = %d\n", int(message->GetId()), int(message->GetValue()));
  // The side follows from the sign of the window number: 1 and also 0 count as front, -1 as back.
  // Message and members are dealt with before Forward, which gives the message away.
  if (message->GetId() == VDXP_WINDOW) m_front = message->GetValue() >= 0 ? 1 : 0;
  CVdxMessageProc::ValLong(message);
  return Forward(message);
}

int32_t CTarnFixPageProc::ValRect(CVdxMessageValRect* message) {
  const int32_t id = message->GetId();
  // The two scan areas end here and are not forwarded under their own ids. The rectangle supplies
  // position and size for the page and leaves again as VDXP_CUTOUT_RECT in FirstData, unless it is
  // empty. Any other rectangle is left to the caller.
  if (id != VDXP_SCANAREA_FRONT && id != VDXP_SCANAREA_BACK) return 0;
  m_cutout = message->GetRect();
  m_xPos = m_cutout.GetX();
  m_yPos = m_cutout.GetY();
  m_imageWidth = m_cutout.GetWidth();
  m_imageLength = m_cutout.GetHeight();
  delete message;
  return 1;
}

int32_t CTarnFixPageProc::PutParams(CVdxMessageQueue* queue) {
  VdxLogLine("CTarnFixPageProc::PutParams\n");
  CVdxMessageProc::PutParams(queue);
  PutLong(queue, VDXP_SIDE, m_front ? 0 : 1);
  PutLong(queue, VDXP_SYNC, m_sync);
  PutLong(queue, VDXP_WINDOW, m_window);
  FixForwardParm(queue);
  return 1;
}

// Some ids are put more than once, and the order decides which value the receiver sees last: the
// geometry held here, then the driver's general values, then those of the model, which repeat
// bits, resolution, photometric and the recognition origin.
void CTarnFixPageProc::FixForwardParm(CVdxMessageQueue* queue) {
  VdxLogLine("VdxDriver::FixForwardParm(Window = %d)\n", int(m_window));
  PutLong(queue, VDXP_IMAGEWIDTH, m_imageWidth);
  PutLong(queue, VDXP_IMAGELENGTH, m_imageLength);
  PutLong(queue, VDXP_BITPERPIXEL, m_bitsPerSample);
  PutLong(queue, VDXP_SAMPLESPERPIXEL, m_samplesPerPixel);
  PutLong(queue, VDXP_XRESOLUTION, m_xResolution);
  PutLong(queue, VDXP_YRESOLUTION, m_yResolution);
  if (!m_driver) return;  // the driver's values for this window
  auto value = [&](int32_t id) { return VdxWindowLong(m_driver, id, m_window); };
  PutLong(queue, VDXP_DITHER, value(VDXP_DITHER));
  PutLong(queue, VDXP_THRESHOLD_VALUE, 128);
  for (int32_t id : {VDXP_BRIGHTNESS, VDXP_AUTOSIZE, VDXP_NEGATIVE, VDXP_NEGATIVE2, VDXP_PHOTOMETRIC, VDXP_OCR,
                     VDXP_OCR_XPOS, VDXP_OCR_YPOS, VDXP_OCR_WIDTH, VDXP_OCR_LENGTH, VDXP_OCR_FONT,
                     VDXP_OCR_REMOVE_SPACE, VDXP_OCR_POS_ORIGIN, VDXP_OCR_CHARFILTER, VDXP_COMPRESSION,
                     VDXP_FILETYPE, VDXP_JPEGQUALITY, VDXP_MULTIPAGE_FILE})
    PutLong(queue, id, value(id));
  // A name that cannot be read becomes an empty one, and the message is sent all the same.
  char name[260] = {0};
  try {
    m_driver->GetAscii(VDXP_DOCUMENTNAME, sizeof name, name);
  } catch (...) {
    name[0] = '\0';
  }
  Put(queue, new (std::nothrow) CVdxMessageStr(VDXP_DOCUMENTNAME, name));
  // The model's own values for the window.
  if (dynamic_cast<VdxOsprin*>(m_driver))
    VdxOsprinFixForwardParm(m_driver, m_window, IsBackWindow() != 0,
                            [](void* q, CVdxMessage* m) { static_cast<CVdxMessageQueue*>(q)->Put(m, INFINITE); }, queue);
}
