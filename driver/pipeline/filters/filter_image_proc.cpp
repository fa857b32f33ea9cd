/*
 * Runs the filter step of the image pipeline as message handlers between two queues. Value
 * messages fill the settings, and WindowStart loads these into one filter for the page and one for
 * character recognition. In block mode an image block is filtered and sent on as it comes; in page
 * mode blocks are stored until PageFinish merges, recognises, filters and sends them as one
 * window. A handler returns 1 when it has disposed of its message and 0 when the message stays
 * with the base class.
 */
#include "filter_image_proc.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "driver_module.h"
#include "image_filter.h"
#include "ocr_recognition.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// The pipeline's filter step is this stage wherever this library is linked.
CVdxMessageProc* MakeFilterStage(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output) {
  return new CFilterImageProc(driver, input, output);
}
[[maybe_unused]] const bool g_filterStageSet = (VdxSetFilterStageMaker(&MakeFilterStage), true);

// The log's names of the values the stage takes: each case is the id of the name it returns.
#define KT_ID_NAME(id) \
  case id:             \
    return #id;
const char* LongName(int32_t id) {
  switch (id) {
    KT_ID_NAME(VDXP_BRIGHTNESS)
    KT_ID_NAME(VDXP_XRESOLUTION)
    KT_ID_NAME(VDXP_YRESOLUTION)
    KT_ID_NAME(VDXP_AUTOSIZE)
    KT_ID_NAME(VDXP_BITSPERSAMPLE)
    KT_ID_NAME(VDXP_BDOTERASE)
    KT_ID_NAME(VDXP_WDOTERASE)
    KT_ID_NAME(VDXP_NOTCHERASE)
    KT_ID_NAME(VDXP_CTHINLINE)
    KT_ID_NAME(VDXP_NEGATIVE)
    KT_ID_NAME(VDXP_BACKGROUNDERASE)
    KT_ID_NAME(VDXP_SAMPLESPERPIXEL)
    KT_ID_NAME(VDXP_MICR_FONT)
    KT_ID_NAME(VDXP_DITHER)
    KT_ID_NAME(VDXP_IMAGEWIDTH)
    KT_ID_NAME(VDXP_IMAGELENGTH)
    KT_ID_NAME(VDXP_WINDOW)
    KT_ID_NAME(VDXP_OCR)
    KT_ID_NAME(VDXP_OCR_FONT)
    KT_ID_NAME(VDXP_OCR_XPOS)
    KT_ID_NAME(VDXP_OCR_YPOS)
    KT_ID_NAME(VDXP_OCR_WIDTH)
    KT_ID_NAME(VDXP_OCR_LENGTH)
    KT_ID_NAME(VDXP_MICR_E13B_POSITION)
    KT_ID_NAME(VDXP_OCR_REMOVE_SPACE)
    KT_ID_NAME(VDXP_DESKEW)
    KT_ID_NAME(VDXP_TEXTENHANCE_BRIGHTNESS)
    KT_ID_NAME(VDXP_OCR_POS_ORIGIN)
    KT_ID_NAME(VDXP_MICR_SYMBOLCHAR)
    KT_ID_NAME(VDXP_CUSTOM_FILTER)
    KT_ID_NAME(VDXP_DOCUMENTNUM)
    KT_ID_NAME(VDXP_OCR_CHARFILTER)
    KT_ID_NAME(VDXP_NEGATIVE2)
    KT_ID_NAME(VDXP_SYNC)
    KT_ID_NAME(VDXP_MIRROR_LEFTRIGHT)
    KT_ID_NAME(VDXP_MIRROR_UPDOWN)
    KT_ID_NAME(VDXP_BINALIZE)
    KT_ID_NAME(VDXP_TO4BITGRAY)
    KT_ID_NAME(VDXP_ROTATE_DEGREE)
    KT_ID_NAME(VDXP_TEXTENHANCED)
    KT_ID_NAME(VDXP_ADVANCEDTEXTENHANCED)
    KT_ID_NAME(VDXP_THRESHOLD)
    KT_ID_NAME(VDXP_PHOTOMETRIC)
    KT_ID_NAME(VDXP_DETECTSIZE_METHOD)
    KT_ID_NAME(VDXP_DETECTSIZE_DREG)
    KT_ID_NAME(VDXP_OCRDLL_SELECT)
    KT_ID_NAME(VDXP_DETECT_IMAGE_SLICE)
    KT_ID_NAME(VDXP_DESKEW_ROTATE_POINT)
    KT_ID_NAME(VDXP_BINALIZE_NIT)
    KT_ID_NAME(VDXP_BINALIZE_TKBKG)
    KT_ID_NAME(VDXP_BINALIZE_SOBELEDGE)
    KT_ID_NAME(VDXP_ERASEBACKGROUNDINNERMARGIN)
    KT_ID_NAME(VDXP_BACKGROUNDCOLOR)
    default: return nullptr;
  }
}
#undef KT_ID_NAME

// The block-mode length limit of a window whose output length is not known.
const int32_t kNoLengthLimit = 0x40000000;

// The rows hold the same symbols in three notations with matching columns, so a symbol is
// converted by keeping its index and changing the row.
const char* const kE13bSets[3] = {"-#$%", ":;<=", "ABCD"};
const char* const kSymbolSets[3] = {"-#$%?", ":;<=>", "ABCDE"};

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop. from must not be empty, as it would match without end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// A 5-byte head is followed by 142 bytes per candidate: 71 characters, then their 71 confidences.
// Candidate 1 thus has its characters at 147 and its confidences at 218. An index past the count
// gives null.
const uint8_t* CMicrCfg::GetCharacters(uint32_t i) const {
  return i < GetCandidateCount() ? GetData() + 5 + size_t(i) * 142 : nullptr;
}

const uint8_t* CMicrCfg::GetConfidences(uint32_t i) const {
  return i < GetCandidateCount() ? GetData() + 5 + size_t(i) * 142 + 71 : nullptr;
}

// Writes the two counts as 32-bit numbers, then for each candidate its characters paired with
// their confidences. 10 characters and 2 candidates take 8 + 2 * 10 * 2 = 48 bytes. With no
// characters or no candidates it returns false and leaves info as it was.
bool CMicrCfg::BuildCharInfo(CBuffer& info) const {
  // At most 71 characters per candidate are held.
  const uint32_t n = GetCharCount() > 71 ? 71 : GetCharCount(), k = GetCandidateCount();
  if (n == 0 || k == 0) return false;
  if (!info.SetSize(8 + 2 * n * k)) throw int(VDX_NOMEM);
  uint8_t* p = info.GetData();
  std::memcpy(p, &n, 4);
  std::memcpy(p + 4, &k, 4);
  p += 8;
  for (uint32_t c = 0; c < k; ++c) {
    const uint8_t *chars = GetCharacters(c), *conf = GetConfidences(c);
    // The top bit of a character is dropped and the confidence is inverted, so a stored 0 goes out
    // as 255.
    for (uint32_t i = 0; i < n; ++i) {
      *p++ = uint8_t(chars[i] & 0x7F);
      *p++ = uint8_t(~conf[i]);
    }
  }
  return true;
}

// Works in two passes whose order matters: the first brings a symbol from any of the rows into row
// e13bSet, the second converts from the ":;<=>" row only. With font 13, e13bSet 2 and symbolSet 3,
// '#' becomes ';' and then 'B'; with e13bSet 1 it would stay '#'. A set number outside 1 to 3
// skips its pass.
std::string RewriteMicrText(const std::string& text, int32_t micrFont, int32_t e13bSet, int32_t symbolSet) {
  std::string out = text;
  for (char& c : out) {
    if (micrFont == 13 && e13bSet >= 1 && e13bSet <= 3) {
      for (const char* set : kE13bSets) {
        // strchr also finds the closing zero of a set, so a zero byte in the text must not be
        // looked up.
        const char* at = c ? std::strchr(set, c) : nullptr;
        if (at) {
          c = kE13bSets[e13bSet - 1][at - set];
          break;
        }
      }
    }
  }
  if (symbolSet >= 1 && symbolSet <= 3) {
    for (char& c : out) {
      const char* at = c ? std::strchr(kSymbolSets[1], c) : nullptr;
      if (at) c = kSymbolSets[symbolSet - 1][at - kSymbolSets[1]];
    }
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) & 0x80) c = '@';
  return out;
}

// Turns one-byte control codes into the tags that an imprint format uses: "A", 0x1E, "1" reads
// "A<R>1".
std::string RewriteImprintedString(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case 0x7F: out += '\\'; break;
      case 0x1C: out += "<U>"; break;
      case 0x1D: out += "<D>"; break;
      case 0x1E: out += "<R>"; break;
      case 0x1F: out += "<L>"; break;
      default: out += c;
    }
  }
  return out;
}

// Finds the counter by position: the format is expanded to a layout that lines up with the printed
// text, with '#' where counter digits stand. Format "No<C4>" gives "No####", so from "No0012" four
// characters are cut at index 2, giving "0012". Empty when the format has no counter or the text
// ends before it.
std::string ImprintCounterText(const std::string& received, const std::string& format) {
  int32_t width = 0;
  char tag[16];
  if (format.find("<C>") != std::string::npos) {
    width = 9;
  } else {
    for (int n = 1; n <= 32 && !width; ++n) {
      snprintf(tag, sizeof tag, "<C%d>", n);
      if (format.find(tag) != std::string::npos) width = n;
    }
  }
  if (!width) return std::string();
  std::string layout = format;
  // Must come first: a literal '#' in the format would otherwise be taken for the counter's place.
  Replace(layout, "#", " ");
  Replace(layout, "<C>", std::string(9, '#'));
  for (int n = 1; n <= 32; ++n) {
    snprintf(tag, sizeof tag, "<C%d>", n);
    Replace(layout, tag, std::string(size_t(n), '#'));
  }
  Replace(layout, "<YMD>", "YYYY/MM/DD");
  Replace(layout, "<MDY>", "MM/DD/YYYY");
  Replace(layout, "<DMY>", "DD/MM/YYYY");
  Replace(layout, "<TIME>", "hh:mm:ss");
  // One space per mark, since a mark is a single control byte in the received text.
  for (const char* mark : {"<U>", "<D>", "<L>", "<R>"}) Replace(layout, mark, " ");
  const size_t at = layout.find('#');
  if (at == std::string::npos || at >= received.size()) return std::string();
  return received.substr(at, size_t(width));
}

int32_t ImprintCounterValue(const std::string& counter) {
  int64_t value = 0;
  for (char c : counter) {
    if (c < '0' || c > '9') break;  // a counter ends at its first non-digit
    // The remainder keeps the last nine digits, so the value stays within 32 bits: 1234567890
    // gives 234567890. Text without a leading digit gives 0.
    value = (value % 100000000) * 10 + (c - '0');
  }
  return int32_t(value);
}

// The remainder keeps the sign in C++, so a negative one gets a full turn added: -90 gives 270,
// 450 gives 90. The result is 0 to 359.
int32_t NormalizeRotation(int32_t degrees) {
  int32_t r = degrees % 360;
  return r < 0 ? r + 360 : r;
}

CFilterImageProc::CFilterImageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output)
    : CVdxMessageProc(driver, input, output) {
  m_rizur.LoadBesideModule(GetDriverModule(), "RIZUR.DLL");
  ResetFilterParams();
}

CFilterImageProc::~CFilterImageProc() = default;

// Takes over the message and waits without limit for room in the queue. The null check lets
// callers pass the result of a nothrow new directly; a failed allocation ends as VDX_NOMEM.
void CFilterImageProc::Put(CVdxMessage* message) {
  if (!message) throw int(VDX_NOMEM);
  m_output->Put(message, INFINITE);
}

void CFilterImageProc::PutLong(int32_t id, int32_t value) { Put(new (std::nothrow) CVdxMessageValLong(id, value)); }

void CFilterImageProc::SendFilterResults(const FILTERPARAM& p) {
  PutLong(VDXP_XRESOLUTION, p.output.xResolution);
  PutLong(VDXP_YRESOLUTION, p.output.yResolution);
  // Carries bits per sample in spite of the id: 8-bit colour goes out as 8 with 3 samples, not as
  // 24.
  PutLong(VDXP_BITPERPIXEL, p.output.bitsPerSample);
  PutLong(VDXP_SAMPLESPERPIXEL, p.output.samplesPerPixel);
  PutLong(VDXP_IMAGEWIDTH, p.output.width);
  PutLong(VDXP_IMAGELENGTH, p.output.length);
  PutLong(VDXP_SYNC, p.output.bytesPerLine);
  PutLong(VDXP_PHOTOMETRIC, p.output.bitsPerSample != 1 ? 1 : 0);
}

// Runs at construction and at each page start. It clears the flags that mark received geometry, so
// such records count only when they come after the page start.
void CFilterImageProc::ResetFilterParams() {
  ResetFilterParam();
  current.x = 0;
  current.y = 0;
  current.width = m_imageWidth;
  current.length = m_imageLength;
  m_pageMode = false;
  m_started = false;
  m_outputRecord = false;
  m_scanArea = false;
  // Blocks of a page whose end never came are not part of the next one.
  CImage dropped;
  while (m_pages.RemoveHead(dropped)) dropped.Clear();
  DWORD dump = 0, size = sizeof dump;
  const std::string key = GetDriverGeneralKey();
  if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "FilterImage", RRF_RT_REG_DWORD, nullptr, &dump, &size) !=
      ERROR_SUCCESS)
    dump = 0;
  m_pageFilter.SetDumpSwitch(dump != 0);
  m_ocrFilter.SetDumpSwitch(dump != 0);
}

int32_t CFilterImageProc::PageStart(CVdxMessage*) {
  VdxLogLine("CFilterImageProc::PageStart\n");
  ResetFilterParams();
  return 0;
}

// Copies the values gathered in the extra parameters into the filter and decode settings, then
// loads both filters. The order is fixed: Load has to see the copied values, and CompleteOutput
// depends on the page mode that is asked of the loaded filter.
int32_t CFilterImageProc::WindowStart(CVdxMessage* message) {
  VdxLogLine("CFilterImageProc::WindowStart\n");
  if (!m_scanArea) {  // the page start came before this window's values
    current.width = m_imageWidth;
    current.length = m_imageLength;
  }
  current.bitsPerSample = m_bitsPerSample;
  current.samplesPerPixel = m_samplesPerPixel;
  current.xResolution = m_xResolution;
  current.yResolution = m_yResolution;
  const tagEXTRAFILTERPARAM& e = *this;
  filter.threshold = e.threshold;
  filter.autoSize = e.autoSize;
  filter.deskew = e.deskew;
  filter.deskewRotatePoint = e.deskewRotatePoint;
  filter.negative = e.negative;
  filter.photometric = e.photometric;
  filter.textEnhanceBrightness = e.textEnhanceBrightness;
  filter.customFilter = e.customFilter;
  decode.enable = e.ocrEnable;
  decode.x = e.ocrX;
  decode.y = e.ocrY;
  decode.width = e.ocrWidth;
  decode.length = e.ocrLength;
  decode.font = e.ocrFont;
  decode.removeSpace = e.ocrRemoveSpace;
  decode.positionOrigin = e.ocrPosOrigin;
  decode.charFilter = e.ocrCharFilter;
  decode.librarySelect = e.ocrLibrarySelect;
  m_pageFilter.Load(*this);
  m_ocrFilter.LoadForRecognition(*this);
  m_pageMode = m_pageFilter.IsPageMode();
  m_started = false;
  CompleteOutput();
  if (!m_pageMode) {
    SendFilterResults(*this);
    return 0;
  }
  // Page mode sends its own window start from PageFinish, once the size of the filtered page is
  // known.
  delete message;
  return 1;
}

// A received output record wins over what is worked out here. Without one, both copies of the
// output are filled: output for the values sent on, m_pageFilter.output for the filtering itself.
void CFilterImageProc::CompleteOutput() {
  if (m_outputRecord) return;
  const tagIMAGEFILTERPARAM& f = filter;
  auto scaled = [](int32_t v, const tagRATVAL& r) {
    // The 64-bit product avoids overflow, and a zero denominator means no stretch. 300 dpi by 2/3
    // gives 200.
    return r.denominator ? int32_t(int64_t(v) * r.numerator / r.denominator) : v;
  };
  tagOUTPUTPARAM o;
  o.xResolution = scaled(current.xResolution, f.stretchX);
  o.yResolution = scaled(current.yResolution, f.stretchY);
  if (!m_pageMode) {
    o.x = current.x;
    o.y = current.y;
    o.width = m_imageWidth;
    o.length = m_imageLength;
    o.bytesPerLine = m_sync;
    o.bitsPerSample = m_bitsPerSample;
    o.samplesPerPixel = m_samplesPerPixel;
    // Binarising gives 1-bit lines padded to 32 bits: a width of 1000 needs 125 bytes and gets
    // 128.
    if (f.binarize && m_bitsPerSample == 8 && m_samplesPerPixel != 3) {
      o.bitsPerSample = o.samplesPerPixel = 1;
      o.bytesPerLine = PaddedLineBytes(o.width, 1);
    }
  }
  output = o;
  m_pageFilter.output = o;
  // Lines pass as they come: no cut, and FlushWindow adds none.
  if (!m_pageMode) m_pageFilter.output.length = kNoLengthLimit;
}

int32_t CFilterImageProc::ValImage(CVdxMessageImage* message) {
  if (IsEmptyImage(*message)) {
    delete message;
    return 1;
  }
  if (!m_pageMode) {
    FilterBlock(message);
    return 1;
  }
  // A handler that raises keeps nothing: the message is the base's to delete then.
  CImage copy;
  if (!copy.CopyFrom(*message) || !m_pages.Add(copy)) throw int(VDX_NOMEM);
  delete message;
  return 1;
}

void CFilterImageProc::FilterBlock(CVdxMessageImage* message) {
  if (!m_started) {
    // True means that the block is used up here. m_started stays false then, so the following
    // block is put to the same test.
    if (BlockFirstImage(*message)) {
      delete message;
      return;
    }
    m_started = true;
  }
  m_pageFilter.FilterBlock(*message);
  if (message->HasLines() && message->GetHeight() > 0)
    Put(message);
  else
    delete message;
}

// Fills a window up to the length promised by the output record: with 1000 lines promised and 990
// passed, 10 lines of zeros follow.
void CFilterImageProc::FlushWindow() {
  // Without a record the length is kNoLengthLimit, and the difference would ask for about a
  // billion lines.
  if (!m_outputRecord) return;
  const int32_t missing = m_pageFilter.output.length - m_pageFilter.GetLinesPassed();
  if (missing <= 0) return;
  const tagOUTPUTPARAM& o = m_pageFilter.output;
  CVdxMessageImage* pad = new (std::nothrow) CVdxMessageImage;
  if (!pad || !pad->CreateSamples(o.width, missing, o.bitsPerSample, o.samplesPerPixel)) {
    delete pad;
    throw int(VDX_NOMEM);
  }
  std::memset(pad->GetImage(), 0, pad->GetImageSize());
  pad->SetResolution(o.xResolution, o.yResolution);
  Put(pad);
}

// After a failure nothing is padded. In page mode the message ends here, because PageFinish puts
// its own window end behind the merged page.
int32_t CFilterImageProc::WindowFinish(CVdxMessage* message) {
  VdxLogLine("CFilterImageProc::WindowFinish\n");
  if (m_iStatus != 0) return 0;
  if (!m_pageMode) {
    FlushWindow();
    return 0;
  }
  delete message;
  return 1;
}

int32_t CFilterImageProc::PageFinish(CVdxMessage*) {
  VdxLogLine("CFilterImageProc::PageFinish\n");
  if (m_iStatus != 0 || !m_pageMode) return 0;
  // Loaded again to take in what was stored since WindowStart, a skew result for instance.
  m_pageFilter.Load(*this);
  m_ocrFilter.LoadForRecognition(*this);
  CompleteOutput();
  CVdxMessageImage* page = new (std::nothrow) CVdxMessageImage;
  if (!page) throw int(VDX_NOMEM);
  if (!m_pages.MergeInto(*page)) {
    delete page;
    throw int(VDX_NOMEM);
  }
  try {
    // Recognition runs first because FilterPage changes the page in place, while recognition
    // applies its own filter settings to the merged page.
    if (!DecodeWithPageFilter(page)) throw int(VDX_NOMEM);
    FilterPage(page);
  } catch (...) {
    delete page;
    throw;
  }
  const CImage& im = *page;
  // Read from the filtered page, so these values match the lines sent even where an output record
  // says otherwise.
  PutLong(VDXP_WIDTH, im.GetWidth());
  PutLong(VDXP_IMAGEWIDTH, im.GetWidth());
  PutLong(VDXP_LENGTH, im.GetHeight());
  PutLong(VDXP_IMAGELENGTH, im.GetHeight());
  PutLong(VDXP_SYNC, im.GetSync());
  PutLong(VDXP_BITPERPIXEL, im.GetBitsPerSample());
  PutLong(VDXP_SAMPLESPERPIXEL, im.GetSamplesPerPixel());
  CVdxMessage* start = new (std::nothrow) CVdxMessageWindowStart;
  if (!start) {
    delete page;
    throw int(VDX_NOMEM);
  }
  Put(start);
  Put(page);
  Put(new (std::nothrow) CVdxMessageWindowEnd);
  return 0;
}

// Filters in place, then reports the geometry held by m_pageFilter, not by *this, since only the
// former is brought up to date with the result.
void CFilterImageProc::FilterPage(CVdxMessageImage* message) {
  m_pageFilter.FilterPage(*message);
  if (!m_outputRecord) {  // the page put out is the output
    tagOUTPUTPARAM& o = m_pageFilter.output;
    o.width = message->GetWidth();
    o.length = message->GetHeight();
    o.bytesPerLine = message->GetSync();
    o.bitsPerSample = message->GetBitsPerSample();
    o.samplesPerPixel = message->GetSamplesPerPixel();
  }
  SendFilterResults(m_pageFilter);
  AfterFilterPage(message);
}

// Returns 1 when done or when recognition is off, and 0 when the copy or the queue cannot be made,
// which PageFinish turns into VDX_NOMEM. The copy keeps the recognition filter away from the page
// that is sent.
int32_t CFilterImageProc::DecodeWithPageFilter(CVdxMessageImage* message) {
  if (!m_ocrFilter.decode.enable) return 1;
  CImage copy;
  if (!copy.CopyFrom(*message)) return 0;
  m_ocrFilter.SetPageCounter(m_pageFilter.GetPageCounter() + 10000);
  m_ocrFilter.FilterPage(copy);
  // Results collect in a local queue and move to the output only after the lock is released, so
  // waiting for room in the output does not hold up others that need the lock.
  CVdxMessageQueue results;
  if (!results.Create(65535)) return 0;
  CQelOcrLock lock;
  lock.Load();
  VdxLogLine("CFilterImageProc::DecodeWithPageFilter enter critical section....");
  lock.Enter();
  DecodeRecognition(m_ocrFilter, copy, results);
  lock.Leave();
  VdxLogLine("CFilterImageProc::DecodeWithPageFilter leave critical section.");
  m_output->PutAll(&results, INFINITE);
  return 1;
}

// Stores the setting that belongs to the id. flag reduces a nonzero value to 1, while ids that
// carry a number keep v. With consumed true the message is finished here; the window and the
// document number are noted and then left to the base by returning 0.
int32_t CFilterImageProc::ValLong(CVdxMessageValLong* message) {
  const int32_t id = message->GetId(), v = message->GetValue();
  const int32_t flag = v != 0 ? 1 : 0;
  bool consumed = true;
  switch (id) {
    case VDXP_BRIGHTNESS: brightness = v; break;
    case VDXP_XRESOLUTION: case VDXP_YRESOLUTION: case VDXP_BITPERPIXEL: case VDXP_SAMPLESPERPIXEL: case VDXP_IMAGEWIDTH: case VDXP_IMAGELENGTH: case VDXP_SYNC:
      CVdxMessageProc::ValLong(message);
      break;
    case VDXP_AUTOSIZE: autoSize = flag; break;
    case VDXP_BDOTERASE: filter.dotErase = flag; break;
    case VDXP_WDOTERASE: break;
    case VDXP_NOTCHERASE: filter.notchErase = flag; break;
    case VDXP_CTHINLINE: filter.thinLineCut = flag; break;
    case VDXP_NEGATIVE: negative = flag; break;
    case VDXP_BACKGROUNDERASE: filter.backgroundErase = flag; break;
    case VDXP_MICR_FONT: micrFont = v; break;
    case VDXP_DITHER: dither = v; break;
    case VDXP_WINDOW:
      filter.windowNotNegative = v >= 0 ? 1 : 0;
      CVdxMessageProc::ValLong(message);
      consumed = false;
      break;
    case VDXP_OCR: ocrEnable = flag; break;
    case VDXP_OCR_FONT: ocrFont = v; break;
    case VDXP_OCR_XPOS: ocrX = v; break;
    case VDXP_OCR_YPOS: ocrY = v; break;
    case VDXP_OCR_WIDTH: ocrWidth = v; break;
    case VDXP_OCR_LENGTH: ocrLength = v; break;
    case VDXP_MICR_E13B_POSITION: e13bSymbolSet = v; break;
    case VDXP_OCR_REMOVE_SPACE: ocrRemoveSpace = flag; break;
    case VDXP_DESKEW: deskew = flag; break;
    case VDX_TEXTENHANCE_BRIGHTNESS: textEnhanceBrightness = v; break;
    case VDXP_OCR_POS_ORIGIN: ocrPosOrigin = v; break;
    case VDXP_MICR_SYMBOLCHAR: symbolCharSet = v; break;
    case VDXP_CUSTOM_FILTER: customFilter = v; break;
    case VDXP_DOCUMENTNUM:
      documentNumber = v;
      consumed = false;
      break;
    case VDXP_OCR_CHARFILTER: ocrCharFilter = v; break;
    // Toggles, so order counts: after VDXP_NEGATIVE with 1 it gives 0, and a later VDXP_NEGATIVE
    // overwrites the toggle.
    case VDXP_NEGATIVE2:
      if (v) negative = negative ? 0 : 1;
      break;
    case VDXP_MIRROR_LEFTRIGHT: filter.mirrorLeftRight = flag; break;
    case VDXP_MIRROR_UPDOWN: filter.mirrorUpDown = flag; break;
    case VDXP_BINALIZE:
      filter.binarize = flag;
      // Looks at the dither value already stored, so VDXP_DITHER has to come before this id.
      if (flag && dither == 1) filter.errorDiffusion = 1;
      break;
    case VDXP_TO4BITGRAY: filter.to4BitGray = flag; break;
    case VDXP_ROTATE_DEGREE: filter.rotation = NormalizeRotation(v); break;
    case VDXP_TEXTENHANCED: filter.textEnhanced = flag; break;
    case VDXP_ADVANCEDTEXTENHANCED: filter.advancedTextEnhanced = flag; break;
    case VDXP_THRESHOLD_VALUE: threshold = v; break;
    case VDXP_PHOTOMETRIC:
      // Kept twice: WindowStart copies photometric over filter.photometric, so a value held only
      // in filter would be lost at the next window.
      photometric = v;
      filter.photometric = v;
      break;
    case VDXP_DETECTSIZE_METHOD: filter.sizeMethod1 = v == 1 ? 1 : 0; break;
    case VDXP_DETECTSIZE_DREG: filter.detectThreshold = v; break;
    case VDXP_OCRDLL_SELECT: ocrLibrarySelect = v; break;
    case VDXP_DETECT_IMAGE_SLICE: filter.detectSlice = v; break;
    case VDXP_DESKEW_ROTATE_POINT: deskewRotatePoint = v; break;
    case VDXP_BINALIZE_NIT: filter.nit = flag; break;
    case VDXP_BINALIZE_TKBKG: filter.tkBkg = flag; break;
    case VDXP_BINALIZE_SOBELEDGE: filter.sobelEdge = flag; break;
    case VDXP_ERASEBACKGROUNDINNERMARGIN: filter.innerMargin = v; break;
    case VDXP_BACKGROUNDCOLOR: filter.backgroundColor = v; break;
    default: return CVdxMessageProc::ValLong(message);
  }
  if (const char* name = LongName(id)) VdxLogLine("%s = %d\n", name, int(v));
  if (!consumed) return 0;
  if (KeepDecision(message, 1)) delete message;
  return 1;
}

// The stretch values enter the output resolution in CompleteOutput, so in block mode they must
// arrive before the window start.
int32_t CFilterImageProc::ValRat(CVdxMessageValRat* message) {
  CRat r = message->GetValue();
  r.Normalize();
  tagRATVAL* target = nullptr;
  switch (message->GetId()) {
    case VDXP_STRETCH_X: target = &filter.stretchX; break;
    case VDXP_STRETCH_Y: target = &filter.stretchY; break;
    case VDXP_UPPER_INVALID: target = &filter.upperInvalid; break;
    case VDXP_LOWER_INVALID: target = &filter.lowerInvalid; break;
    default: return CVdxMessageProc::ValRat(message);
  }
  *target = r;
  delete message;
  return 1;
}

int32_t CFilterImageProc::ValRect(CVdxMessageValRect* message) {
  const CRectangle& r = message->GetRect();
  switch (message->GetId()) {
    case VDXP_CUTOUT_RECT:
      current.x = r.x;
      current.y = r.y;
      current.width = r.width;
      current.length = r.height;
      // Stops WindowStart from replacing this area with the full image size.
      m_scanArea = true;
      return 0;
    case VDXP_FIRST_RECT: filter.firstRect = r; return 0;
    case VDXP_SECOND_RECT:
      filter.secondRect = r;
      delete message;
      return 1;
    default: return 0;
  }
}

int32_t CFilterImageProc::ValBuffer(CVdxMessageBuffer* message) {
  const int32_t id = message->GetId();
  const uint8_t* data = message->GetData();
  const uint32_t size = message->GetSize();
  switch (id) {
    case VDXP_MICR_CONFIG: {
      // The configuration itself is not passed on; a character table built from it takes its
      // place. message is deleted only after the steps that can raise, since until then the base
      // still has to delete it.
      CMicrCfg cfg;
      if (!cfg.Assign(data, size)) throw int(VDX_NOMEM);
      CVdxMessageBuffer* info = new (std::nothrow) CVdxMessageBuffer(VDXP_MICR_CHAR_INFO);
      if (!info) throw int(VDX_NOMEM);
      bool built;
      try {
        built = cfg.BuildCharInfo(*info);
      } catch (...) {
        delete info;
        throw;
      }
      delete message;
      if (built)
        Put(info);
      else
        delete info;
      return 1;
    }
    case VDXP_SCAN_GEOMETRY:
    case VDXP_OUTPUT_GEOMETRY: {
      // Ten words: window, x, y, width, length, bytes per line, bits, samples, X and Y resolution.
      int32_t w[10] = {};
      // Needs at least 40 bytes; a shorter record is logged and still deleted, and the geometry
      // stays as it was.
      if (size >= sizeof w) std::memcpy(w, data, sizeof w);
      else VdxLogLine("CFilterImageProc::ValBuffer geometry record of %u bytes ignored\n", unsigned(size));
      if (size >= sizeof w) {
        if (id == VDXP_SCAN_GEOMETRY) {
          m_scanArea = true;
          current.x = w[1];
          current.y = w[2];
          current.width = w[3];
          current.length = w[4];
          current.bitsPerSample = w[6];
          current.samplesPerPixel = w[7];
          current.xResolution = w[8];
          current.yResolution = w[9];
        } else {
          output.x = w[1];
          output.y = w[2];
          output.width = w[3];
          output.length = w[4];
          output.bytesPerLine = w[5];
          output.bitsPerSample = w[6];
          output.samplesPerPixel = w[7];
          output.xResolution = w[8];
          output.yResolution = w[9];
          // From here CompleteOutput leaves output alone and FlushWindow may pad, until the next
          // page start clears the flag.
          m_outputRecord = true;
        }
      }
      delete message;
      return 1;
    }
    case VDXP_SKEW_RESULT:
      filter.skewResult.assign(data, data + size);
      filter.skewDetected = 1;
      break;
    case VDXP_OUTLINE_RESULT:
      filter.outlineResult.assign(data, data + size);
      filter.outlineDetected = 1;
      break;
    case VDXP_RESULT_FOURPOINT:
      filter.fourPointResult.assign(data, data + size);
      filter.fourPointDetected = 1;
      break;
    case VDXP_RESULT_OUTLINE_FOURPOINT:
      filter.outlineFourPointResult.assign(data, data + size);
      filter.outlineFourPointDetected = 1;
      break;
    default: return CVdxMessageProc::ValBuffer(message);
  }
  delete message;
  return 1;
}

int32_t CFilterImageProc::ValStr(CVdxMessageStr* message) {
  const std::string text = static_cast<const char*>(message->GetText());
  switch (message->GetId()) {
    case VDXP_IMPSTRING: filter.imprintFormat = text; return 0;
    case VDXP_MICRDATA:
      if (m_window != 0 && m_window != 1) {
        delete message;
        return 1;
      }
      return Replace(message, RewriteMicrText(text, micrFont, e13bSymbolSet, symbolCharSet));
    case VDXP_IMPRINTED_STRING: {
      const std::string shown = RewriteImprintedString(text);
      VdxLogLine("PutQueue VDXP_IMPRINTED_STRING = \"%s\"\n", shown.c_str());
      // Uses text, not shown: the tags in shown are three characters long and would shift the
      // counter's position. VDXP_IMPSTRING must have set the format before.
      const std::string counter = ImprintCounterText(text, filter.imprintFormat);
      if (!counter.empty()) {
        // Sent as number and as text, because the number loses leading zeros: "0012" gives 12.
        // Both go out ahead of the string.
        PutLong(VDXP_IMPRINTED_COUNTER1, ImprintCounterValue(counter));
        Put(new (std::nothrow) CVdxMessageStr(VDXP_IMPRINTED_COUNTERS1, counter.c_str()));
      }
      return Replace(message, shown);
    }
    default: return 0;
  }
}

// Hides the text helper of the same name inside this class. The new message is made before the old
// one is deleted, so when memory runs out the old one is still the base's.
int32_t CFilterImageProc::Replace(CVdxMessageStr* message, const std::string& text) {
  CVdxMessageStr* rewritten = new (std::nothrow) CVdxMessageStr(message->GetId(), text.c_str());
  if (!rewritten) throw int(VDX_NOMEM);
  delete message;
  Put(rewritten);
  return 1;
}

int32_t FilterImageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output) {
  VdxLogLine("FilterImageProc Start\n");
  {
    // The inner block destroys the stage before the end is logged.
    CFilterImageProc stage(driver, input, output);
    stage.ProcLoop();
  }
  VdxLogLine("FilterImageProc End\n");
  return 1;
}
