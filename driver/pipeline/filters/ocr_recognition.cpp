/*
 * Reads the characters in one area of a page with one of two outside engines and posts the results
 * as queue messages. DecodeRecognition picks the engine by librarySelect, binds it and runs its
 * wrapper, which turns the millimetre area into pixels, obtains an engine handle, copies up to two
 * candidates per character into text and a CRecogCharInfo block, and gives the handle back. Both
 * wrappers keep text and block in step, so character i of one is entry i of the other. The QelOCR
 * wrapper runs under a named mutex and returns raised codes as its status.
 */
#include "ocr_recognition.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "binarizers.h"
#include "vdx_status_codes.h"

void CQelLock::Load() {
  m_library.Bind(m_enter, "QelEnterCriticalSection");
  m_library.Bind(m_leave, "QelLeaveCriticalSection");
}

void CQelOcrLock::Enter() {
  // Without a bound entry call the lock is simply not taken, and m_entered stays false so that
  // Leave has nothing to undo; Load must therefore come first. A second Enter is ignored because
  // Leave releases only once.
  if (m_entered || !m_enter) return;
  m_enter(0, 0xFFFFFFFF);
  m_entered = true;
}

void CQelOcrLock::Leave() {
  if (!m_entered) return;
  if (m_leave) m_leave(0);
  m_entered = false;
}

bool CRecogCharInfo::Size(uint32_t characters, uint32_t candidates) {
  // Two 32-bit counts, then two bytes per pair: 5 characters with 2 candidates take 8 + 20 = 28
  // bytes.
  if (!SetSize(8 + 2 * characters * candidates)) return false;
  ZeroFill();
  std::memcpy(GetData(), &characters, 4);
  std::memcpy(GetData() + 4, &candidates, 4);
  return true;
}

void CRecogCharInfo::Set(uint32_t candidate, uint32_t index, uint8_t code, uint8_t confidence) {
  const uint32_t c = GetCharCount();
  // With 5 characters, candidate 1 of character 3 lies at 8 + 2 * (5 + 3) = 24. An index past the
  // count would land in the next candidate's row, so it is dropped, as is a pair beyond the block.
  const size_t at = 8 + 2 * (size_t(candidate) * c + index);
  if (index >= c || at + 2 > GetSize()) return;
  GetData()[at] = code;
  GetData()[at + 1] = confidence;
}

namespace {

int32_t Mm(int32_t v, int32_t res) { return int32_t((int64_t(v) * res * 10 + 179) / 254); }

}  // namespace

CRectangle RecognitionArea(const tagDECODEPARAM& d, int32_t w, int32_t h, int32_t xRes, int32_t yRes) {
  CRectangle r(Mm(d.x, xRes), Mm(d.y, yRes), Mm(d.width, xRes), Mm(d.length, yRes));
  // A zero size reaches to the far edge. It is resolved before the origin is applied: on a 2480
  // pixel page, x 100 with width 0 becomes width 2380, and measured from the right the area then
  // starts at 0 and leaves the 100 pixels free on the right.
  if (d.width == 0) r.width = w - r.x;
  if (d.length == 0) r.height = h - r.y;
  if (((d.positionOrigin >> 8) & 0xFF) == 1) r.x = w - (r.x + r.width);
  if ((d.positionOrigin & 0xFF) == 1) r.y = h - (r.y + r.height);
  // The border is 1 mm on each side: at 300 dpi 12 pixels in front and 24 off the size, so an area
  // touching the page edge is cut back.
  const int32_t nx = (xRes * 10 + 179) / 254, ny = (yRes * 10 + 179) / 254;
  r.Intersect(CRectangle(nx, ny, w - (xRes * 20 + 179) / 254, h - (yRes * 20 + 179) / 254));
  if (r.width <= 0 || r.height <= 0) return CRectangle();
  return r;
}

uint8_t ZodConfidence(uint16_t d) {
  if (d == 0) return 0;
  if (d == 0xFFFF || d <= 32722) return 255;
  // 32723 gives 209 * 255 / 210 = 253 and 32931 gives 1, so graded values stay clear of the 255
  // and 0 around them.
  if (d <= 32931) return uint8_t((32932 - d) * 255 / 210);
  return 0;
}

int32_t ZodFontCode(int32_t font) {
  switch (font) {
    case 1: return 7000;
    case 2: return 7001;
    case 13: return ZOD_FONT_E13B;
    case 21: return 7002;
    default: return 7003;
  }
}

int32_t QelOcrCharType(int32_t font) {
  switch (font) {
    case 1: return 1;
    case 2: return 2;
    case 13: return 4;
    case 21: return 0;
    default: return 3;
  }
}

namespace {

// The E-13B symbols 1 to 4 as the engine's E-13B font codes them ('A' to 'D'), shown in the
// form ":;<=".
char E13bForm(uint16_t code) {
  return code >= 'A' && code <= 'D' ? ":;<="[code - 'A'] : char(code);
}

void DumpArea(bool on, int32_t counter, const char* step, const CImage& image) {
  if (!on || !image.HasLines()) return;
  char folder[MAX_PATH], path[MAX_PATH + 64];
  if (!GetTempPathA(MAX_PATH, folder)) return;
  snprintf(path, sizeof path, "%s%s%d_%08lx.bmp", folder, step, int(counter),
           static_cast<unsigned long>(GetCurrentThreadId()));
  image.SaveBmp(path);
}

// Wrapper of the QelOCR engine, which it feeds only one-bit images. The caller fills decode, runs
// IpFunc, and reads text, info and positions, which stay empty when the area is.
class CQelOcr : public CImageFilterClass {
 public:
  CQelOcr() {
    // The name makes this one mutex for all processes of the session, so each run waits for the
    // others to finish.
    m_mutex = CreateMutexA(nullptr, FALSE, "QelOcrMutex");
    FilterTrace("CQelOcr::CQelOcr CreateMutex m_hMtx=%08X GetLastError()=%d\n",
                unsigned(uintptr_t(m_mutex)), int(GetLastError()));
  }
  ~CQelOcr() override {
    if (m_mutex) CloseHandle(m_mutex);
  }
  void Bind() {
    m_engine.Bind(m_create, "QelCreateOCRHandle");
    m_engine.Bind(m_createEx, "QelCreateOCRHandleEx");
    m_engine.Bind(m_close, "QelCloseOCRHandle");
    m_engine.Bind(m_lastError, "QelGetLastOcrError");
    m_engine.Bind(m_info, "QelGetOcrInfo");
    m_engine.Bind(m_result, "QelGetOcrResult");
  }
  int IpFunc(CImage& image) override;

  tagDECODEPARAM decode;
  bool dump = false;
  int32_t counter = 0;
  std::string text;
  CRecogCharInfo info;
  CBuffer positions;

 private:
  void Run(CImage& image, void*& handle);

  CFilterEngine m_engine{QELOCR_LIBRARY};
  PFN_QelCreateOCRHandle m_create = nullptr, m_createEx = nullptr;
  PFN_QelCloseOCRHandle m_close = nullptr;
  PFN_QelGetLastOcrError m_lastError = nullptr;
  PFN_QelGetOcrInfo m_info = nullptr;
  PFN_QelGetOcrResult m_result = nullptr;
  HANDLE m_mutex = nullptr;
};

int CQelOcr::IpFunc(CImage& image) {
  if (!m_mutex) return VDX_SOFTWARE;
  WaitForSingleObject(m_mutex, INFINITE);
  void* handle = nullptr;
  int code = 0;
  try {
    Run(image, handle);
  } catch (int raised) {
    code = raised;
    if (m_lastError) m_lastError();
  }
  // Run passes the handle out by reference, so one created before a raise is still closed here,
  // and closed before the mutex lets the next caller in.
  if (handle && m_close) m_close(handle);
  ReleaseMutex(m_mutex);
  return code;
}

void CQelOcr::Run(CImage& image, void*& handle) {
  Bind();
  DumpArea(dump, counter, "OCRRECOG_DEBUG", image);
  CImage grey;
  const CImage* source = &image;
  if (image.GetSamplesPerPixel() == 3) {
    if (!grey.CopyFrom(image) || !grey.ColorToGray()) RaiseFilterError(VDX_NOMEM);
    source = &grey;
  }
  CImage recog;
  if (source->GetBitsPerSample() == 1) {
    if (!recog.CopyFrom(*source)) RaiseFilterError(VDX_NOMEM);
  } else {
    if (!recog.CreateEx(source->GetWidth(), (source->GetWidth() + 31) / 32 * 4, source->GetHeight(), 1, 1, LINE_ORDER))
      RaiseFilterError(VDX_NOMEM);
    recog.SetResolution(source->GetXResolution(), source->GetYResolution());
    CBinalizeSimple bin;
    bin.SetThreshold(112);
    if (bin.IpFuncEx(recog, *const_cast<CImage*>(source)) != 0) {
      FilterTrace("VDX_UNKNOWN bin.IpFuncEx(iImgRecog, Img) != VDX_OK");
      RaiseFilterError(VDX_UNKNOWN);
    }
  }
  DumpArea(dump, counter, "OCRRECOG", recog);
  const CRectangle area =
      RecognitionArea(decode, recog.GetWidth(), recog.GetHeight(), recog.GetXResolution(), recog.GetYResolution());
  if (area.width <= 0) return;  // nothing to read
  QELOCR_RECORD record = {recog.GetImage(), recog.GetWidth(), recog.GetHeight(), recog.GetSync(),
                          recog.GetXResolution(), area.x, area.GetBottom(), area.GetRight(), area.y, 0,
                          decode.charFilter, 0, QelOcrCharType(decode.font)};
  FilterTrace("character_type = %d\n", int(record.charType));
  handle = m_createEx(&record);
  if (!handle) {
    FilterTrace("VDX_UNKNOWN (hOcr = m_lpfnCreateOCRHandle(&ocrInfo)) == NULL");
    RaiseFilterError(VDX_UNKNOWN);
  }
  QELOCR_INFO ocrInfo = {sizeof(QELOCR_INFO), 0, {0, 0}};
  // If the engine gives no information, the count is 0 and both result blocks below are passed
  // over, leaving empty text with a success status.
  const int32_t candidates = m_info(handle, &ocrInfo) == O_OK ? ocrInfo.candidates : 0;
  std::vector<uint32_t> kept;
  std::unique_ptr<QELOCR_RESULT> result(new (std::nothrow) QELOCR_RESULT);
  if (!result) RaiseFilterError(VDX_NOMEM);
  if (candidates >= 1) {
    std::memset(result.get(), 0, sizeof *result);
    if (m_result(handle, 0, result.get(), 0) != O_OK || result->length == 0) {
      FilterTrace("VDX_UNKNOWN nOcrStatus != O_OK");
      RaiseFilterError(VDX_UNKNOWN);
    }
    const uint32_t n = result->length < 256 ? result->length : 255;
    text.clear();
    // kept maps result positions to the engine's: for "A B" with spaces removed it is {0, 2}, so
    // text, rectangles and both candidates skip the same character.
    for (uint32_t i = 0; i < n; ++i) {
      if (decode.removeSpace && result->text[i] == ' ') continue;
      kept.push_back(i);
      text += result->text[i];
    }
    // Room is made for two candidates even when the engine has one; the second row then stays
    // zero.
    if (!positions.SetSize(uint32_t(kept.size()) * 16) || !info.Size(uint32_t(kept.size()), 2))
      RaiseFilterError(VDX_NOMEM);
    for (uint32_t k = 0; k < kept.size(); ++k) {
      const QELOCR_CHAR& c = result->chars[kept[k]];
      std::memcpy(positions.GetData() + k * 16, c.rect, 16);
      info.Set(0, k, uint8_t(c.code), uint8_t(c.confidence));
    }
  }
  if (candidates >= 2) {
    std::memset(result.get(), 0, sizeof *result);
    if (m_result(handle, 1, result.get(), 0) != O_OK) {
      FilterTrace("VDX_UNKNOWN nOcrStatus != O_OK");
      RaiseFilterError(VDX_UNKNOWN);
    }
    if (result->length == 0) {
      FilterTrace("VDX_UNKNOWN nStringLength == 0");
      RaiseFilterError(VDX_UNKNOWN);
    }
    for (uint32_t k = 0; k < kept.size(); ++k) {
      if (kept[k] >= 256) continue;
      const QELOCR_CHAR& c = result->chars[kept[k]];
      info.Set(1, k, uint8_t(c.code), uint8_t(c.confidence));
    }
  }
}

// Wrapper of the ZODoderer engine. It passes the image at its own depth, with no grey or one-bit
// copy, takes no mutex itself, and asks for the font in fontCode.
class COCR : public CImageFilterClass {
 public:
  void Bind() {
    m_engine.Bind(m_set, "SetOcrFunc");
    m_engine.Bind(m_info, "GetOcrInfo");
    m_engine.Bind(m_result, "GetOcrResult");
    m_engine.Bind(m_free, "Ocr_Free");
    m_engine.Bind(m_error, "GetOCRErr");
  }
  int IpFunc(CImage& image) override;

  tagDECODEPARAM decode;
  int32_t fontCode = 7004;
  bool dump = false;
  int32_t counter = 0;
  std::string text;
  CRecogCharInfo info;

 private:
  int Run(CImage& image, void*& handle);

  CFilterEngine m_engine{ZODODERER_LIBRARY};
  PFN_SetOcrFunc m_set = nullptr;
  PFN_GetOcrInfo m_info = nullptr;
  PFN_GetOcrResult m_result = nullptr;
  PFN_Ocr_Free m_free = nullptr;
  PFN_GetOCRErr m_error = nullptr;
};

int COCR::IpFunc(CImage& image) {
  Bind();
  void* handle = nullptr;
  const int code = Run(image, handle);
  // Text and characters are emptied on failure because DecodeRecognition still posts them for
  // codes it does not raise.
  if (code != 0) {
    FilterTrace("OCR Module Error : %d\n", code);
    text.clear();
    info.Free();
  }
  if (handle) m_free(handle);
  return code;
}

int COCR::Run(CImage& image, void*& handle) {
  DumpArea(dump, counter, "OCR", image);
  ZOD_IMAGE record = {};
  record.width = image.GetWidth();
  record.height = image.GetHeight();
  record.bytesPerLine = image.GetSync();
  record.bitsPerPixel = image.GetBitsPerSample() * image.GetSamplesPerPixel();
  record.resolution = image.GetXResolution();
  record.pixels = image.GetImage();
  const CRectangle area =
      RecognitionArea(decode, image.GetWidth(), image.GetHeight(), image.GetXResolution(), image.GetYResolution());
  if (area.width <= 0) return 0;
  record.areaWidth = area.width;
  record.areaHeight = area.height;
  record.areaX = area.x;
  record.areaY = area.y;
  FilterTrace("OCR Settings---->\n");
  FilterTrace("\tResolution = %d [dpi]\n", int(record.resolution));
  FilterTrace("\tWidth = %d\n", int(record.width));
  FilterTrace("\tHeight = %d\n", int(record.height));
  FilterTrace("\tSync = %d\n", int(record.bytesPerLine));
  FilterTrace("\tMode = %d\n", int(record.bitsPerPixel));
  FilterTrace("\tRECT = (%d,%d)-(%d,%d) = (%d x %d)\n", area.x, area.y, area.GetRight(), area.GetBottom(), area.width,
              area.height);
  FilterTrace("OCR Settings<----\n");
  int32_t status = 0;
  handle = m_set(&record, 0, fontCode, &status);
  if (!handle) return m_error();
  std::vector<std::vector<std::pair<uint8_t, uint8_t>>> lines;
  std::unique_ptr<ZOD_RESULT> result(new (std::nothrow) ZOD_RESULT);
  if (!result) return ZOD_ERR_NO_MEMORY;
  for (int32_t line = 1; line <= 2; ++line) {
    std::memset(result.get(), 0, sizeof *result);
    const int32_t code = m_result(handle, result.get(), line, 2);
    if (code != 0) return code;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    const int32_t n = result->count < 0 ? 0 : result->count > 256 ? 256 : result->count;
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t c = result->chars[i].code;
      pairs.emplace_back(uint8_t(fontCode == ZOD_FONT_E13B ? E13bForm(c) : char(c)), ZodConfidence(result->chars[i].confidence));
    }
    lines.push_back(std::move(pairs));
  }
  std::vector<std::vector<std::pair<uint8_t, uint8_t>>> keptLines;
  for (auto& l : lines)
    if (l.size() == lines[0].size()) keptLines.push_back(l);
  if (decode.removeSpace) {
    // The first line decides which columns go, for both lines; a space found only in the second
    // candidate stays. The mask is complete before a line shrinks, so the columns keep matching.
    std::vector<bool> space(lines[0].size());
    for (size_t i = 0; i < space.size(); ++i) space[i] = lines[0][i].first == ' ';
    for (auto& l : keptLines) {
      std::vector<std::pair<uint8_t, uint8_t>> out;
      for (size_t i = 0; i < l.size(); ++i)
        if (!space[i]) out.push_back(l[i]);
      l.swap(out);
    }
  }
  text.clear();
  for (auto& p : keptLines[0]) text += char(p.first);
  if (!info.Size(uint32_t(keptLines[0].size()), uint32_t(keptLines.size()))) return ZOD_ERR_NO_MEMORY;
  for (uint32_t k = 0; k < keptLines.size(); ++k)
    for (uint32_t i = 0; i < keptLines[k].size(); ++i) info.Set(k, i, keptLines[k][i].first, keptLines[k][i].second);
  return 0;
}

void PutStr(CVdxMessageQueue& queue, int32_t id, const std::string& text) {
  CVdxMessageStr* m = new (std::nothrow) CVdxMessageStr(id, text.c_str());
  if (!m) RaiseFilterError(VDX_NOMEM);
  queue.Put(m, INFINITE);
}

void PutBuffer(CVdxMessageQueue& queue, int32_t id, const CBuffer& data) {
  CVdxMessageBuffer* m = new (std::nothrow) CVdxMessageBuffer(id);
  // Empty data skips Assign and still goes out as a message. A message whose Assign fails is
  // deleted here, as it never reaches the queue.
  if (!m || (data.GetSize() && !m->Assign(data.GetData(), data.GetSize()))) {
    delete m;
    RaiseFilterError(VDX_NOMEM);
  }
  queue.Put(m, INFINITE);
}

}  // namespace

void DecodeRecognition(COcrFilterImage& recognizer, CImage& image, CVdxMessageQueue& queue) {
  const tagDECODEPARAM& d = recognizer.decode;
  if (!d.enable) return;
  if (d.librarySelect == 1) {
    CQelOcr ocr;
    ocr.dump = recognizer.GetDumpSwitch();
    ocr.counter = recognizer.GetPageCounter();
    // Bound here, outside IpFunc, so that a missing engine raises to the caller; IpFunc would turn
    // the raise into a code, and the check after it would end the recognition silently.
    ocr.Bind();
    ocr.decode = d;
    FilterTrace("Ocr Decode Start\n");
    if (ocr.IpFunc(image) != 0) return;
    FilterTrace("OCR Result = \"%s\"\n", ocr.text.c_str());
    PutStr(queue, VDXP_OCRDATA, ocr.text);
    PutBuffer(queue, VDXP_OCR_CHAR_INFO, ocr.info);
    PutBuffer(queue, VDXP_OCRCHARPOSITION, ocr.positions);
    return;
  }
  if (d.librarySelect == 0) {
    COCR ocr;
    ocr.dump = recognizer.GetDumpSwitch();
    ocr.counter = recognizer.GetPageCounter();
    ocr.Bind();
    ocr.decode = d;
    ocr.fontCode = ZodFontCode(d.font);
    FilterTrace("Ocr Module Decode Start\n");
    const int code = ocr.IpFunc(image);
    // Only these two codes are raised; for others the emptied text and character block are posted,
    // so the reader sees a result without characters.
    if (code == ZOD_ERR_NO_MEMORY) RaiseFilterError(VDX_NOMEM);
    if (code == ZOD_ERR_BAD_IMAGE) RaiseFilterError(VDX_SOFTWARE);
    FilterTrace("OCR Result = \"%s\"\n", ocr.text.c_str());
    PutStr(queue, VDXP_OCRDATA, ocr.text);
    PutBuffer(queue, VDXP_OCR_CHAR_INFO, ocr.info);
    return;
  }
  FilterTrace("VDX_UNKNOWN COcrFilterImage::Decode");
  RaiseFilterError(VDX_UNKNOWN);
}
