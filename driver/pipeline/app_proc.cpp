/*
 * Turns the message stream of a scan into page images, raw page bytes and page values, on the
 * thread of whoever calls. GetImage, GetData and GetNextPage loop over Step, which takes one
 * message and dispatches it to the handlers; the type it returns tells the loop when a page or the
 * batch is over. The handlers share three stores: the block collector, the value store and the
 * usage counters. Page start empties the first two, so a page's values can be read until the next
 * page start is dispatched. The counters run over the whole batch and go to the device at its end.
 */
#include "app_proc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "command_blocks.h"
#include "driver_values.h"
#include "image.h"
#include "osprin_stages.h"
#include "scan_pipeline.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// The item codes in the order of the usage record.
const uint8_t kRecordOrder[VDX_USAGE_COUNTERS] = {
    0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D,
    0x8E, 0x91, 0x92, 0x73, 0x74, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x4B, 0x9A, 0x9B, 0x9C, 0x9D,
    0x9E, 0x9F, 0xA0, 0xA1, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A};

// Position of a code in the record: 0x59 gives 0, 0x2A gives 67. An unlisted code gives -1, which
// Count ignores and GetUsageCounter reports as 0.
int IndexOf(uint8_t code) {
  for (int i = 0; i < VDX_USAGE_COUNTERS; ++i)
    if (kRecordOrder[i] == code) return i;
  return -1;
}

// A null text counts as empty.
uint32_t CountChar(const char* text, char c) {
  uint32_t n = 0;
  for (; text && *text; ++text) n += *text == c;
  return n;
}

}  // namespace

CAppProc::CAppProc(VdxDriver* driver, CVdxMessageQueue* input, VdxScanPipeline* pipeline)
    : CVdxMessageProc(driver, input, nullptr), m_pipeline(pipeline) {
  if (!m_values.Create(VDX_QUEUE_VALUES)) throw int(VDX_NOMEM);
  // The base class was given a null output because m_values is not constructed yet when its
  // constructor runs. From here on the output is this stage's own store, which makes it the end of
  // the chain.
  m_output = &m_values;
  m_collector.SetAutoDelete(1);
}

CAppProc::~CAppProc() { m_collector.RemoveAll(); }

void CAppProc::Count(uint8_t code, uint32_t n) {
  const int i = IndexOf(code);
  if (i >= 0) m_counters[i] += n;
}

uint32_t CAppProc::GetUsageCounter(uint8_t code) const {
  const int i = IndexOf(code);
  return i >= 0 ? m_counters[i] : 0;
}

// m_currentWindow follows the VDXP_WINDOW messages, so one id can yield different settings from
// page to page. With window 2 current, VDXP_MODE is read for window 2, but VDXP_DESKEW still for
// window 1.
int32_t CAppProc::Par(int32_t id) {
  // Most for the image's window; a few for a fixed one.
  int32_t window = m_currentWindow;
  if (id == VDXP_FEEDER || id == VDXP_MICR_FONT || id == VDXP_WINDOWCOUNT_FRONT || id == VDXP_WINDOWCOUNT_BACK || id == VDXP_MOCR_OCRWEIGHT) window = 0;
  if (id == VDXP_DESKEW) window = 1;
  if (id == VDXP_ADDON || id == VDXP_ADDONSTRING) window = -1;
  return VdxWindowLong(m_driver, id, window);
}

// The caller supplies all 68 * 8 = 544 bytes. An item is three zero bytes, the code, then the
// count with its high byte first: 300 for 0x59 becomes 00 00 00 59 00 00 01 2C.
void CAppProc::BuildUsageRecord(uint8_t* record) const {
  for (int i = 0; i < VDX_USAGE_COUNTERS; ++i) {
    uint8_t* item = record + i * 8;
    const uint32_t v = m_counters[i];
    const uint8_t bytes[8] = {0, 0, 0, kRecordOrder[i], uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(item, bytes, 8);
  }
}

int32_t CAppProc::Step() {
  CVdxMessage* message = m_input ? m_input->Get(INFINITE) : nullptr;
  if (!message) throw int(VDX_UNKNOWN);
  // Read before the dispatch, because a handler may delete the message, as ValImage does.
  const int32_t type = message->GetType();
  DispatchMessage(message);
  return type;
}

int32_t CAppProc::BatchStart(CVdxMessage*) {
  // Counters are cleared per batch; PageStart leaves them alone.
  std::fill(m_counters, m_counters + VDX_USAGE_COUNTERS, 0u);
  return 0;
}

void CAppProc::DumpValues() {
  // The value store is this stage's own: no other thread touches it.
  for (auto* node = m_values.GetHeadNode(); node; node = node->pNext) {
    CVdxMessage* m = node->element;
    const CVdxVal* val = m->GetVal();
    switch (m->GetType()) {
      case MSG_VAL_LONG: {
        auto* v = static_cast<CVdxMessageValLong*>(m);
        VdxLogPrintf("\tMSG_VAL_LONG (%d, %d)\n", int(v->GetId()), int(v->GetValue()));
        break;
      }
      case MSG_VAL_RAT: {
        const CRat& r = static_cast<CVdxMessageValRat*>(m)->GetValue();
        VdxLogPrintf("\tMSG_VAL_RAT, (%d, %d/%d)\n", int(val->GetId()), int(r.numerator), int(r.denominator));
        break;
      }
      case MSG_VAL_BUFFER: {
        auto* b = static_cast<CVdxMessageBuffer*>(m);
        // Room for 64 bytes at three characters apiece plus the terminator. The terminator of one
        // snprintf is overwritten by the next, and longer buffers are logged by their first 64
        // bytes.
        char hex[64 * 3 + 1] = {0};
        const uint32_t n = std::min<uint32_t>(b->GetSize(), 64);
        for (uint32_t i = 0; i < n; ++i) std::snprintf(hex + i * 3, 4, "%02X ", b->GetData()[i]);
        VdxLogPrintf("\tMSG_VAL_BUFFER (%d, %s)\n", int(val->GetId()), hex);
        break;
      }
      case MSG_VAL_STRING:
        VdxLogPrintf("\tMSG_VAL_STRING, (%d, \"%s\")\n", int(val->GetId()),
                     static_cast<const char*>(static_cast<CVdxMessageStr*>(m)->GetText()));
        break;
      case MSG_VAL_RECT: {
        const CRectangle& r = static_cast<CVdxMessageValRect*>(m)->GetRect();
        // The second pair is width and height, not the opposite corner.
        VdxLogPrintf("\tMSG_VAL_RECT (%d, (%d,%d)-(%d,%d))\n", int(val->GetId()), int(r.GetX()), int(r.GetY()),
                     int(r.GetWidth()), int(r.GetHeight()));
        break;
      }
      default: {
        const char* name = VdxMessageTypeName(m->GetType());
        if (name)
          VdxLogPrintf("\t%s\n", name);
        else
          VdxLogPrintf("\tUnknown message\n");
        break;
      }
    }
  }
  VdxLogPrintf("Deleted  all\n");
}

int32_t CAppProc::PageStart(CVdxMessage*) {
  VdxLogLine("CAppProc::PageStart\n");
  VdxLogLine("Delete all App queue\n");
  // Must come before DeleteAll, since it logs the values of the page that is about to be dropped.
  if (VdxLogEnabled() && VdxWriteLogEnabled()) DumpValues();
  m_values.DeleteAll();
  m_collector.RemoveAll();
  m_pageEnded = false;
  // The page number is the first value of the new page. It starts at 0 and is not reset by
  // BatchStart, so it keeps rising over several batches.
  CVdxMessageValLong* counter = new (std::nothrow) CVdxMessageValLong(VDXP_PAGE_NUMBER, m_pageCounter++);
  if (!counter) throw int(VDX_NOMEM);
  m_values.Put(counter, INFINITE);
  return 0;
}

int32_t CAppProc::PageFinish(CVdxMessage*) {
  // Lets a later GetImage see that a page has already been read to its end by another call.
  m_pageEnded = true;
  return 0;
}

// Runs once per image message and relies on m_currentWindow, so the window value has to be
// dispatched before the image it belongs to.
void CAppProc::CountImage() {
  switch (Par(VDXP_MODE)) {
    case 8: Count(0x59); break;
    case 4: Count(0x5A); break;
    case 1: Count(0x5B); break;
    case 3: Count(0x5C); break;
    case 2: Count(0x8D); break;
    case 16: Count(0x8E); break;
    default: break;
  }
  if (Par(VDXP_AUTOSIZE) > 0) Count(0x64);
  const uint8_t resolutions[][2] = {{100, 0x85}, {120, 0x86}, {150, 0x87}, {200, 0x88}, {240, 0x89}};
  const int32_t x = Par(VDXP_XRESOLUTION);
  for (const auto& r : resolutions)
    if (x == r[0]) Count(r[1]);
  // 300 and 600 do not fit the uint8_t table above, so they are compared separately.
  if (x == 300) Count(0x8A);
  if (x == 600) Count(0x8B);
  if (Par(VDXP_IQA_FILESIZE)) Count(0x9E);
  if (Par(VDXP_IQA_BRIGHTNESS)) Count(0x9F);
  if (m_currentWindow == -1 && Par(VDXP_ADDON)) {
    Count(0x1E);
    Count(0x1F);
    Count(0x21);
    char text[260] = {0};
    try {
      if (m_driver) m_driver->GetAscii(VDXP_ADDONSTRING, sizeof text, text);
    } catch (...) {
      // If the driver cannot supply the string, no tag is counted, and the scan goes on.
      text[0] = '\0';
    }
    // Without a closing bracket this matches any tag that begins with <C; the tests below need the
    // complete tag.
    if (std::strstr(text, "<C")) Count(0x24);
    if (std::strstr(text, "<U>")) Count(0x25);
    if (std::strstr(text, "<D>")) Count(0x26);
    if (std::strstr(text, "<R>")) Count(0x27);
    if (std::strstr(text, "<L>")) Count(0x28);
    // The three date orders share one counter, raised at most once per call.
    if (std::strstr(text, "<YMD>") || std::strstr(text, "<DMY>") || std::strstr(text, "<MDY>")) Count(0x29);
    if (std::strstr(text, "<TIME>")) Count(0x2A);
  }
  // What follows is counted per document, so it is tied to window 1, the first front window; other
  // windows would count the same document again.
  if (m_currentWindow != 1) return;  // the documents
  Count(Par(VDXP_FEEDER) != 1 ? 0x68 : 0x69);
  const int32_t front = Par(VDXP_WINDOWCOUNT_FRONT), back = Par(VDXP_WINDOWCOUNT_BACK);
  // A window count raises its own counter and those above it. A front count of 2 raises 0x6B, 0x6C
  // and 0x6D; a back count of 4 raises 0x71 alone; 0 or more than 4 raises none.
  for (int i = 0; i < 4; ++i) {
    if (front >= 1 && front <= i + 1) Count(uint8_t(0x6A + i));
    if (back >= 1 && back <= i + 1) Count(uint8_t(0x6E + i));
  }
  if (Par(VDXP_DESKEW)) Count(0x91);
  if (Par(VDXP_BACKGROUNDERASE)) Count(0x92);
}

int32_t CAppProc::ValImage(CVdxMessageImage* message) {
  VdxLogLine("CAppProc::ValImage\n");
  CountImage();
  std::unique_ptr<CBuffer> block(new (std::nothrow) CBuffer);
  if (!block) throw int(VDX_NOMEM);
  // The pixel block moves out of the message, so the message can be deleted while the collector
  // keeps the data. Until release the unique_ptr frees the block if the detach throws.
  message->DetachBuffer(*block);
  m_collector.Add(block.release());
  delete message;
  return 1;
}

int32_t CAppProc::ValLong(CVdxMessageValLong* message) {
  VdxLogLine("CAppProc::ValLong\n");
  const int32_t id = message->GetId(), value = message->GetValue();
  // Par, CountImage and ValStr depend on this, so it must be set before the page's images and
  // texts are handled.
  if (id == VDXP_WINDOW) m_currentWindow = value;
  if (id == VDXP_IQA_BRIGHTNESS_RESULT && value) Count(0xA1);
  if (id == VDXP_IQA_FILESIZE_RESULT && value) Count(0xA0);
  if (id == VDXP_IMPRINTED_COUNTER1 && m_driver) m_driver->ParSet(VDXP_IMPRINTED_COUNTER1, value);
  // The four ids handled above are not passed to the base class and so do not join the page's
  // values; the other ids do.
  if (id != VDXP_WINDOW && id != VDXP_IQA_BRIGHTNESS_RESULT && id != VDXP_IQA_FILESIZE_RESULT && id != VDXP_IMPRINTED_COUNTER1) {
    VdxLogLine("\tCAppProc::ValLong( %d, %d )\n", int(id), int(value));
    CVdxMessageProc::ValLong(message);
  }
  return 0;
}

int32_t CAppProc::ValStr(CVdxMessageStr* message) {
  const char* text = message->GetText();
  const int32_t id = message->GetId();
  VdxLogLine("CAppProc::ValStr %d = %s\n", int(id), text);
  // Files the text length as a number under its own id, so that it can be asked for like other
  // page values.
  auto putLength = [&](int32_t lengthId) {
    CVdxMessageValLong* m = new (std::nothrow) CVdxMessageValLong(lengthId, message->GetText().GetLength());
    if (!m) throw int(VDX_NOMEM);
    m_values.Put(m, INFINITE);
  };
  if (id == VDXP_MICRDATA) {
    // The usage counts are limited to window 1, but the length below is stored for any window.
    if (m_currentWindow == 1) {
      Count(0x97);
      const int32_t font = Par(VDXP_MICR_FONT), weight = Par(VDXP_MOCR_OCRWEIGHT);
      if (font == 13) Count(0x98);
      if (font == 7) Count(0x99);
      Count(0x4B, CountChar(text, '@'));
      // Weight 0 counts as 0x9A, 49 as 0x9B, 99 as 0x9C and 100 as 0x9D.
      Count(weight == 0 ? 0x9A : weight < 50 ? 0x9B : weight < 100 ? 0x9C : 0x9D);
    }
    putLength(VDXP_MICRDATALEN);
  } else if (id == VDXP_OCRDATA) {
    Count(0x73);
    Count(0x74, CountChar(text, '@'));
    const int32_t font = Par(VDXP_OCR_FONT);
    Count(font == 1 ? 0x93 : font == 2 ? 0x94 : font == 13 ? 0x95 : 0x96);
    putLength(VDXP_OCRDATALEN);
  } else if ((id == VDXP_IMPRINTED_STRING || id == VDXP_IMPRINTED_COUNTERS1) && m_driver) {
    // A failure to store the imprinted text in the driver is swallowed, so it does not cost the
    // page.
    try {
      m_driver->ParSet(id, reinterpret_cast<intptr_t>(text));
    } catch (...) {
    }
  }
  return 0;
}

int32_t CAppProc::BatchFinish(CVdxMessage* message) {
  VdxLogLine("CAppProc::BatchFinish\n");
  m_sawEnd = true;
  if (m_driver) {
    uint8_t record[VDX_USAGE_RECORD_BYTES];
    BuildUsageRecord(record);
    // The usage record is a side product: a failed write must not keep the batch from finishing.
    // CVdxError is thrown by pointer, so the handler has to delete it.
    try {
      m_driver->CmdWriteCdb(SendCDB(devcmd::kTypeBatchFigures, 0, VDX_USAGE_RECORD_BYTES), record, sizeof record);
    } catch (CVdxError* error) {
      delete error;
    } catch (...) {
    }
  }
  const int32_t result = CVdxMessageProc::BatchFinish(message);
  // The pipeline is told last, after the record is sent and the base class has handled the end
  // message.
  if (m_pipeline) m_pipeline->OnApplicationEnd();
  return result;
}

int CAppProc::GetImage(CImage* image) {
  // A page already read to its end, for instance by GetNextPage, is handed out without waiting if
  // it still has data. Otherwise messages are run until the next page end.
  if (!(m_pageEnded && m_collector.GetTotalSize() > 0)) {
    m_pageEnded = false;
    for (;;) {
      // An error recorded earlier wins over VDX_NOPAPER. The code is stored, so later calls report
      // the same.
      if (m_stop) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
      const int32_t type = Step();
      if (type == MSG_END) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
      if (type == MSG_PAGE_END) break;
    }
  }
  m_pageEnded = false;
  if (m_iStatus) {
    VdxLogLine("CAppProc::GetImage m_iStatus = %d\n", int(m_iStatus));
    return m_iStatus;
  }
  if (!image || !image->CreateEx(m_imageWidth, m_sync, m_imageLength, m_bitsPerSample, m_samplesPerPixel, 0))
    return VDX_NOMEM;
  if (m_bitsPerSample == 1) image->SetMinIsWhite(1);
  image->SetResolution(m_xResolution, m_yResolution);
  // Never more than the image holds; what the device did not send stays white.
  uint8_t* out = static_cast<uint8_t*>(image->GetImage());
  const uint32_t capacity = image->GetImageSize();
  uint32_t done = 0;
  while (m_collector.GetCount() > 0) {
    CBuffer* block = m_collector.RemoveHead();
    // With a capacity of 1000 and two blocks of 600, 600 and then 400 bytes are copied. Further
    // blocks give n = 0 and are just deleted.
    const uint32_t n = std::min(block->GetSize(), capacity - done);
    if (n) std::memcpy(out + done, block->GetData(), n);
    done += n;
    delete block;
  }
  m_collector.RemoveAll();
  // White is 0 for one-bit images, which were marked min-is-white above, and 0xFF for the deeper
  // ones.
  if (done < capacity) std::memset(out + done, m_bitsPerSample == 1 ? 0x00 : 0xFF, capacity - done);
  if (image->GetWidth() >= 10 && image->GetHeight() >= 10) return 0;
  return VDX_SOFTWARE;  // the caller aborts the scan once this object is no longer in use
}

// On entry *length is the number of bytes wanted, on return the number delivered. Messages are run
// until that many are collected or the page ends: with 4096 wanted and 100 left at the page end,
// the caller gets 100 and VDX_ENDOFPAGE.
int CAppProc::GetData(void* destination, uint32_t* length) {
  bool pageEnded = false;
  while (m_collector.GetTotalSize() < *length) {
    if (m_stop) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
    const int32_t type = Step();
    if (type == MSG_PAGE_END) {
      pageEnded = true;
      break;
    }
    if (type == MSG_END) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
  }
  if (m_iStatus) {
    VdxLogLine("CAppProc::GetData m_iStatus = %d\n", int(m_iStatus));
    return m_iStatus;
  }
  // After a page end this takes all that is left, because the loop runs only while fewer than
  // *length bytes are held.
  const uint32_t n = std::min(m_collector.GetTotalSize(), *length);
  std::unique_ptr<CBuffer> bytes(m_collector.ReadBuffer(n));
  if (!bytes) throw int(VDX_NOMEM);
  std::memcpy(destination, bytes->GetData(), n);
  *length = n;
  return pageEnded ? int(VDX_ENDOFPAGE) : 0;
}

// Runs to the next page end without touching the collector, so the page's image can still be
// fetched with GetImage and its values read.
int CAppProc::GetNextPage() {
  for (;;) {
    if (m_stop) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
    const int32_t type = Step();
    if (type == MSG_PAGE_END) {
      if (m_iStatus) VdxLogLine("CAppProc::GetNextPage m_iStatus = %d\n", int(m_iStatus));
      return m_iStatus;
    }
    if (type == MSG_END) return m_iStatus ? m_iStatus : (m_iStatus = VDX_NOPAPER);
  }
}

// No size is passed, so the destination must be large enough for the value of this id. Errors
// thrown inside, also from the callback, end up in code with a return of 0.
int CAppProc::GetFinalPageInformation(int32_t id, void* destination, int32_t* code) {
  VdxLogLine("VdxDriver::GetFinalPageInformation, uiParNo : %d\n", int(id));
  try {
    if (!destination) throw int(VDX_BADPARM);
    // Copied while the value store is locked: the reader may start the next page meanwhile.
    const bool found = m_values.UseVal(id, [&](CVdxMessage& value) {
      // These three ids have record layouts of their own and must be buffers; other values copy
      // themselves.
      if (id == VDXP_MICR_CHAR_INFO || id == VDXP_OCR_CHAR_INFO || id == VDXP_OCRCHARPOSITION) {
        if (value.GetType() != MSG_VAL_BUFFER) throw int(VDX_BADPARM);
        const CVdxMessageBuffer& buffer = static_cast<CVdxMessageBuffer&>(value);
        if (id == VDXP_OCRCHARPOSITION)
          VdxReadCharPosition(buffer, destination);
        else
          VdxReadCharInfo(buffer, destination);
      } else {
        value.CopyValue(destination);
      }
    });
    if (!found) {
      VdxLogLine(id == VDXP_MICR_CHAR_INFO || id == VDXP_OCR_CHAR_INFO ? "VDX_UNKNOWN VdxDriver::GetFinalPageInformation1\n"
          : id == VDXP_OCRCHARPOSITION            ? "VDX_UNKNOWN VdxDriver::GetFinalPageInformation2\n"
                                 : "VDX_UNKNOWN VdxDriver::GetFinalPageInformation3\n");
      throw int(VDX_UNKNOWN);
    }
    return 1;
  } catch (int thrown) {
    if (code) *code = thrown;
  } catch (CVdxError* error) {
    if (code) *code = error ? error->GetErrorCode() : VDX_UNKNOWN;
    delete error;
  }
  return 0;
}

// The stored type decides which output is written. A null pointer means that kind is not wanted,
// and the result is then 0, as for an absent id.
int CAppProc::GetFinalPageValue(int32_t id, int32_t* number, std::string* text) {
  VdxLogLine("VdxDriver::GetFinalPageInformation, uiParNo : %d\n", int(id));
  int found = 0;
  m_values.UseVal(id, [&](CVdxMessage& value) {
    if (value.GetType() == MSG_VAL_LONG && number) {
      *number = static_cast<CVdxMessageValLong&>(value).GetValue();
      found = 1;
    } else if (value.GetType() == MSG_VAL_STRING && text) {
      const char* t = static_cast<CVdxMessageStr&>(value).GetText();
      *text = t ? t : "";
      found = 1;
    }
  });
  return found;
}
