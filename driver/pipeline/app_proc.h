// The application end of the pipeline: no thread of its own; the page-reading calls run its
// loop on the caller's thread. It collects a page's image strips into one image, keeps the page's
// values for the final-page-information reads, counts usage over the batch and sends the usage
// record to the scanner at the batch end.
#pragma once
#include <cstdint>
#include <string>

#include "buffer_list.h"
#include "vdx_message_proc.h"

class VdxScanPipeline;

enum { VDX_USAGE_COUNTERS = 68, VDX_USAGE_RECORD_BYTES = 544 };

class CAppProc : public CVdxMessageProc {
 public:
  CAppProc(VdxDriver* driver, CVdxMessageQueue* input, VdxScanPipeline* pipeline = nullptr);
  ~CAppProc() override;

  // The next page as one image: 0, 6 at the batch end, 26, 1000 for a page under 10 x 10, or the
  // recorded error code.
  int GetImage(CImage* image);
  // The next bytes of the page data: 0, 28 at the page end, 6, or the recorded error code.
  int GetData(void* destination, uint32_t* length);
  int GetNextPage();
  // A value of the last page: 1, or 0 with the code left in `code`.
  int GetFinalPageInformation(int32_t id, void* destination, int32_t* code);
  // The same value as a number or a text (whichever the page holds): 1, or 0 when it has none.
  int GetFinalPageValue(int32_t id, int32_t* number, std::string* text);
  // The window of the page handed out last: 1 the document's first front window, negative a back one.
  int32_t GetCurrentWindow() const { return m_currentWindow; }

  int32_t BatchStart(CVdxMessage* message) override;
  int32_t PageStart(CVdxMessage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t ValImage(CVdxMessageImage* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t ValStr(CVdxMessageStr* message) override;
  int32_t BatchFinish(CVdxMessage* message) override;

  int32_t GetPageCounter() const { return m_pageCounter; }
  bool SawEnd() const { return m_sawEnd; }
  // The usage record as it would be sent now (544 bytes).
  void BuildUsageRecord(uint8_t* record) const;
  uint32_t GetUsageCounter(uint8_t code) const;

 private:
  // Dispatches one message; the type it had.
  int32_t Step();
  void Count(uint8_t code, uint32_t n = 1);
  int32_t Par(int32_t id);
  void CountImage();
  // One log line per message of the value store (the driver's "WriteLog" switch).
  void DumpValues();

  VdxScanPipeline* m_pipeline;
  CExceptDataAndMessage m_values;
  CBufferList m_collector;
  int32_t m_pageCounter = 0;
  int32_t m_currentWindow = 0;
  uint32_t m_counters[VDX_USAGE_COUNTERS] = {};
  bool m_pageEnded = false;
  bool m_sawEnd = false;
};
