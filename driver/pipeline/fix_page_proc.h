// The page-assembly stage: turns the device's raw data blocks into image strips of whole lines,
// and holds back everything of a page until its first image data has arrived, so that a page
// without data leaves nothing downstream.
#pragma once
#include <cstdint>

#include "buffer_list.h"
#include "rectangle.h"
#include "vdx_message_proc.h"

// A line collector whose line length can change per window.
class CLineCollector : public CFixBufferList {
 public:
  CLineCollector() : CFixBufferList(1) {}
  void SetLineBytes(uint32_t bytes) { m_dwUnit = bytes ? bytes : 1; }
  uint32_t GetLineBytes() const { return m_dwUnit; }
};

class CTarnFixPageProc : public CVdxMessageProc {
 public:
  CTarnFixPageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  ~CTarnFixPageProc() override;

  int32_t BatchStart(CVdxMessage* message) override;
  int32_t PageStart(CVdxMessage* message) override;
  int32_t WindowStart(CVdxMessage* message) override;
  int32_t Data(CVdxMessageData* message) override;
  int32_t WindowFinish(CVdxMessage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t Error(CVdxMessageError* message) override;
  int32_t BatchFinish(CVdxMessage* message) override;
  int32_t Forward(CVdxMessage* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t ValRect(CVdxMessageValRect* message) override;
  int32_t PutParams(CVdxMessageQueue* queue) override;
  int32_t IsBackWindow() override { return m_front ? 0 : 1; }

  // The per-window values the driver gives page assembly, after the geometry.
  virtual void FixForwardParm(CVdxMessageQueue* queue);

 private:
  void FirstData();
  void Put(CVdxMessageQueue* queue, CVdxMessage* message);
  void PutLong(CVdxMessageQueue* queue, int32_t id, int32_t value);
  // A copy of a held queue, put whole into the output; the held messages stay.
  void Replay(CVdxMessageQueue& held);

  CLineCollector m_fixBuf;
  CVdxMessageQueue m_copies;
  CVdxMessageQueue m_preData;
  CVdxMessageQueue m_postData;
  int32_t m_front = 1;
  int32_t m_pending = 0;
  int32_t m_firstDataExpected = 0;
  int32_t m_afterFirstData = 0;
  int32_t m_windowStartSent = 0;
  int32_t m_completedPages = 0;
  int32_t m_totalLines = 0;
  int32_t m_windowInPage = 0;
  int32_t m_outputWindows = 1;
  CRectangle m_cutout;
};
