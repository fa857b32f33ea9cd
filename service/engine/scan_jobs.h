// The worker threads of a scan job and their queues: the scan thread takes the requests, sends
// the scan commands through the device and posts the image blocks to the scan data queue; the
// image thread cuts them into images for the image queue.
#pragma once
#include <windows.h>

#include "message.h"
#include "msg_queue.h"
#include "scan_setting.h"

class CScannerDevice;

class CScanJobs {
 public:
  // The device the scan thread commands and the scan setting it scans with; both outlive the
  // jobs.
  CScanJobs(CScannerDevice& device, CSetting& setting);
  // A job still waiting for requests is ended, and both threads are joined.
  virtual ~CScanJobs();
  CScanJobs(const CScanJobs&) = delete;
  CScanJobs& operator=(const CScanJobs&) = delete;

  // The image thread, then the scan thread, started suspended and then resumed. IsBusy is 1
  // while either runs; once both have ended it joins them and gives 0. WaitForThreads waits for
  // both to end (it does not poll). The image thread works with a copy of the setting taken
  // here; changes for a running job travel as parameter messages.
  int StartThreads();
  int IsBusy();
  void WaitForThreads();
  // Ends a job that waits for requests and waits for both threads.
  void EndThreads();
  // Waits for the worker threads and empties the image, scan data and request queues.
  void StopScanWorkers();
  CMsgQueue& GetRequestQueue() { return m_requests; }
  CMsgQueue& GetScanDataQueue() { return m_scanData; }
  CMsgQueue& GetImageQueue() { return m_images; }
  // A request between pages: 59 shows its text in a message box, 60 feeds a sheet.
  virtual void HandleUserMessage(CUserRequestMessage* request);

 protected:
  // The bodies of the worker threads. A class that overrides them joins its threads in its own
  // destructor.
  virtual void RunScanThread();
  virtual void RunImageThread();

 private:
  static DWORD WINAPI ScanThreadEntry(void* self);
  static DWORD WINAPI ImageThreadEntry(void* self);
  void CloseThreads();

  CScannerDevice& m_device;
  CSetting& m_scanSetting;
  CMsgQueue m_requests, m_scanData, m_images;
  int m_threads = 0;
  CSetting m_jobSetting;  // the image thread's copy
  HANDLE m_scanThread = nullptr;
  HANDLE m_imageThread = nullptr;
};
