// The filter stage of the scan pipeline: applies the page filters to every window image (block
// by block, or to the merged page), recognises a document area, rewrites the MICR text and the
// imprinted string passing by, and tells the later stages the geometry it puts out.
#pragma once
#include <cstdint>
#include <string>

#include "buffer.h"
#include "image_list.h"
#include "library.h"
#include "page_filter.h"
#include "vdx_message_proc.h"

struct tagEXTRAFILTERPARAM {
  int32_t dither = 0;
  int32_t threshold = 128;
  int32_t brightness = 128;
  int32_t textEnhanceBrightness = 128;
  int32_t customFilter = 0;
  int32_t autoSize = 0;
  int32_t deskew = 0;
  int32_t negative = 0;
  int32_t photometric = 1;
  int32_t ocrEnable = 0;
  int32_t ocrX = 0, ocrY = 0, ocrWidth = 0, ocrLength = 0;
  int32_t ocrFont = 0;
  int32_t ocrRemoveSpace = 0;
  int32_t ocrPosOrigin = 0;
  int32_t ocrCharFilter = 0;
  int32_t ocrLibrarySelect = 0;
  int32_t micrFont = 0;
  int32_t e13bSymbolSet = 2;
  int32_t symbolCharSet = 2;
  int32_t deskewRotatePoint = 5;
  int32_t documentNumber = -1;
};
static_assert(sizeof(tagEXTRAFILTERPARAM) == 24 * 4, "24 words");

class CExtraFilterParam : public tagEXTRAFILTERPARAM {};

// The MICR configuration block: valid flag, count of characters, then records of 71 character
// bytes and 71 confidence bytes per candidate.
class CMicrCfg : public CBuffer {
 public:
  virtual bool IsValid() const { return GetSize() > 0 && GetData()[0] != 0; }
  virtual uint32_t GetCharCount() const { return GetSize() > 4 ? GetData()[4] : 0; }
  virtual uint32_t GetCandidateCount() const { return GetSize() < 5 ? 0 : (GetSize() - 5) / 142; }
  // Character and confidence bytes of candidate i (null past the end).
  virtual const uint8_t* GetCharacters(uint32_t i) const;
  virtual const uint8_t* GetConfidences(uint32_t i) const;
  // The character-information block {n, k, k x n pairs}; false when there is nothing to build.
  virtual bool BuildCharInfo(CBuffer& info) const;
};

// Rewrites of the texts that pass the stage.
std::string RewriteMicrText(const std::string& text, int32_t micrFont, int32_t e13bSet, int32_t symbolSet);
std::string RewriteImprintedString(const std::string& text);
// The counter text of an imprinted string as received, located by the imprint format; empty when
// the format has no counter tag.
std::string ImprintCounterText(const std::string& received, const std::string& format);
int32_t ImprintCounterValue(const std::string& counter);
// A rotation brought into 0..359.
int32_t NormalizeRotation(int32_t degrees);

class CFilterImageProc : public CVdxMessageProc, public CExtraFilterParam, public FILTERPARAM {
 public:
  CFilterImageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  ~CFilterImageProc() override;

  int32_t WindowStart(CVdxMessage* message) override;
  int32_t WindowFinish(CVdxMessage* message) override;
  int32_t PageStart(CVdxMessage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t ValImage(CVdxMessageImage* message) override;
  int32_t ValStr(CVdxMessageStr* message) override;
  int32_t ValBuffer(CVdxMessageBuffer* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t ValRat(CVdxMessageValRat* message) override;
  int32_t ValRect(CVdxMessageValRect* message) override;

  virtual void ResetFilterParams();
  virtual bool IsEmptyImage(const CImage& image) const { return image.GetImageSize() == 0; }
  virtual bool BlockFirstImage(CImage& image) { return m_pageFilter.BlockFirstImage(image); }
  virtual void FilterBlock(CVdxMessageImage* message);
  virtual void FlushWindow();
  virtual void FilterPage(CVdxMessageImage* message);
  virtual int32_t DecodeWithPageFilter(CVdxMessageImage* message);
  virtual int32_t AfterFilterPage(CVdxMessageImage*) { return 1; }
  virtual int32_t KeepDecision(CVdxMessage*, int32_t handled) { return handled; }

  bool IsPageModeWindow() const { return m_pageMode; }
  const FILTERPARAM& GetFilterParam() const { return *this; }
  const tagEXTRAFILTERPARAM& GetExtraParam() const { return *this; }
  CFilterImage& GetPageFilter() { return m_pageFilter; }

 protected:
  void Put(CVdxMessage* message);
  void PutLong(int32_t id, int32_t value);
  void SendFilterResults(const FILTERPARAM& params);
  // Forwards the text in place of the message's own.
  int32_t Replace(CVdxMessageStr* message, const std::string& text);
  // A window without an output geometry record keeps its own geometry: in block mode the output
  // is the window as it arrived (1-bit when binarized), with no cut and no padding; in page mode
  // the output resolution follows the stretch and the rest is the filtered page's own.
  void CompleteOutput();

  CQelImageList m_pages;
  bool m_pageMode = false;
  bool m_started = false;
  bool m_outputRecord = false;  // an output geometry record arrived for this page
  bool m_scanArea = false;      // a cut-out rectangle or scan geometry record arrived for this page
  CFilterImage m_pageFilter;
  COcrFilterImage m_ocrFilter;
  CQelLibrary m_rizur;
};

// The driver's thread body of the stage.
int32_t FilterImageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
