// The per-document callback's view of the scan: while the application's callback runs on the
// assurance thread, its parameter reads, page reads and aborts made on that thread are answered
// by the stage that called it.
#pragma once
#include <windows.h>

#include <cstdint>

class CImage;

class CallBackHandler {
 public:
  virtual ~CallBackHandler() = default;
  virtual int IsInCall() = 0;
  virtual int GetImage(CImage* image) = 0;
  virtual int GetParam(int32_t id, void* destination) = 0;
  // A result value of the document being offered, as VdxGetFinalPageInformation gives the last
  // page's: 0, 5 (bad record) or 27 (no such value).
  virtual int GetPageValue(int32_t id, void* destination) = 0;
  virtual int SetParam(int32_t id, intptr_t value) = 0;
  virtual int Abort() = 0;
};

// The routing: the thread that runs the callback and its handler.
void VdxSetCallbackRoute(DWORD threadId, CallBackHandler* handler);
DWORD VdxGetCallbackThreadId();
// The handler when the calling thread is the callback thread and the handler is free, else null.
CallBackHandler* VdxRoutedCallbackHandler();
// The lock taken around every call into the application.
void VdxEnterCallbackLock();
void VdxLeaveCallbackLock();
