// The base of every pipeline stage: reads messages from its input queue, handles each by type
// through one virtual handler per type and passes on what it does not consume. A handler returns
// nonzero when it has taken care of the message and 0 to have it forwarded; a handler that throws
// a status code has kept nothing, and the message is deleted.
#pragma once
#include <atomic>
#include <cstdint>

#include "vdx_message_queue.h"

class VdxDriver;

// The window values a stage keeps from the value messages of the window passing it.
struct tagSCANPARAM {
  int32_t m_window = 0;
  int32_t m_xPos = 0;
  int32_t m_yPos = 0;
  int32_t m_imageWidth = 0;
  int32_t m_imageLength = 0;
  int32_t m_sync = 0;
  int32_t m_bitsPerSample = 0;
  int32_t m_samplesPerPixel = 0;
  int32_t m_xResolution = 0;
  int32_t m_yResolution = 0;
};

class CScanParam : public tagSCANPARAM {};

class CVdxMessageProc : public CScanParam {
 public:
  // Without an output queue the stage's own sink takes the output.
  CVdxMessageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  virtual ~CVdxMessageProc();
  CVdxMessageProc(const CVdxMessageProc&) = delete;
  CVdxMessageProc& operator=(const CVdxMessageProc&) = delete;

  virtual int32_t WindowStart(CVdxMessage* message);
  virtual int32_t WindowFinish(CVdxMessage* message);
  virtual int32_t PageStart(CVdxMessage* message);
  virtual int32_t DocFinish(CVdxMessage* message);
  virtual int32_t DocStart(CVdxMessage* message);
  virtual int32_t PageFinish(CVdxMessage* message);
  virtual int32_t BatchStart(CVdxMessage* message);
  virtual int32_t BatchFinish(CVdxMessage* message);
  virtual int32_t Data(CVdxMessageData* message);
  virtual int32_t Error(CVdxMessageError* message);
  virtual int32_t Handle(VdxMessageEventHandle* message);
  virtual int32_t Forward(CVdxMessage* message);
  virtual int32_t ValImage(CVdxMessageImage* message);
  virtual int32_t ValStr(CVdxMessageStr* message);
  virtual int32_t ValBuffer(CVdxMessageBuffer* message);
  virtual int32_t ValLong(CVdxMessageValLong* message);
  virtual int32_t ValRat(CVdxMessageValRat* message);
  virtual int32_t ValRect(CVdxMessageValRect* message);
  // The geometry as seven long values: width, length, bytes per line, bits per sample,
  // samples per pixel, x and y resolution.
  virtual int32_t PutParams(CVdxMessageQueue* queue);
  virtual int32_t Dispatch();
  virtual int32_t ProcLoop();
  virtual int32_t IsBackWindow();
  virtual int32_t DispatchIfEnd(DWORD time);

  // Runs the stage's loop on a thread of the driver's registry; the thread deletes the stage when
  // the loop has ended, and its record deletes itself. False when no thread could be started (the
  // stage is then deleted at once).
  static bool StartThread(CVdxMessageProc* stage, int priority);

  // The scan's aborted flag: after a failure the stage stops waiting for the end marker once the
  // scan is aborted and nothing more arrives.
  void SetAbortFlag(const std::atomic<bool>* aborted) { m_aborted = aborted; }
  // The poll of that wait and the empty polls that end it (100 ms and 50; tests shorten them).
  static void SetDrainWait(DWORD pollMs, int idlePolls);

  int32_t GetStatus() const { return m_iStatus; }
  bool IsStopped() const { return m_stop != 0; }
  int32_t GetWindow() const { return m_window; }
  int32_t GetImageWidth() const { return m_imageWidth; }
  int32_t GetImageLength() const { return m_imageLength; }
  int32_t GetSync() const { return m_sync; }
  int32_t GetBitsPerSample() const { return m_bitsPerSample; }
  int32_t GetSamplesPerPixel() const { return m_samplesPerPixel; }
  int32_t GetXResolution() const { return m_xResolution; }
  int32_t GetYResolution() const { return m_yResolution; }
  CVdxMessageQueue* GetInput() const { return m_input; }
  CVdxMessageQueue* GetOutput() const { return m_output; }

 protected:
  // Handles one message already taken from the input.
  int32_t DispatchMessage(CVdxMessage* message);
  // After a failure: an error message, the input discarded up to its end marker, which is passed on.
  void FailBatch(int32_t code);

  VdxDriver* m_driver;
  CVdxMessageQueue* m_input;
  CVdxMessageQueue* m_output;
  CGarbageQueue m_garbage;
  int32_t m_iStatus = 0;
  int32_t m_messageType = -1;
  int32_t m_stop = 0;

 private:
  // The error message sent when a failure happens, made beforehand so that it can always be sent.
  CVdxMessageError* m_failure = nullptr;
  const std::atomic<bool>* m_aborted = nullptr;
};

// The maker of the pipeline's filter stage. The pipeline owns this seam; the filter library
// (filters/) sets its maker when it is linked into a program, and the driver library always links
// it. Without a maker the filter step is a plain stage that passes every message on.
typedef CVdxMessageProc* (*VdxFilterStageMaker)(VdxDriver* driver, CVdxMessageQueue* input,
                                                CVdxMessageQueue* output);
void VdxSetFilterStageMaker(VdxFilterStageMaker maker);
// A new filter stage between the two queues, made by the maker set (or a plain stage).
CVdxMessageProc* VdxMakeFilterStage(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
