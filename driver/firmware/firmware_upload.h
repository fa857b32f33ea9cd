// The firmware upload of the driver: an application's VdxUploadFirmware and the probe's automatic
// update. A worker thread reads the ".mot" file into the flash regions and writes them with the
// flash commands; the calling thread turns its progress messages into callbacks and, optionally,
// the "UPLOADPROGRESS" dialog.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vdx_message_proc.h"
#include "vdx_message_queue.h"
#include "flash_map.h"
#include "srecord.h"
#include "vdx_api.h"

class VdxOsprin;

typedef void(__stdcall* UPLOADCALLBACK)(LPARAM userData, int reason, int percent, int reserved);

// The caller's record: every field 32 bits wide in the 32-bit build.
struct tagUPLOADINFO {
  DWORD cbSize;
  const char* lpszFileName;
  DWORD dwFlags;  // bit 0: the progress dialog; bit 1: progress to the callback
  HWND hwndOwner;
  UPLOADCALLBACK pfnCallback;
  LPARAM lUserData;  // read only when cbSize covers it
};
#if defined(__i386__)
static_assert(sizeof(tagUPLOADINFO) == 24, "tagUPLOADINFO is six 32-bit fields");
static_assert(offsetof(tagUPLOADINFO, lUserData) == 20, "the user data is the sixth field");
#endif

enum : int32_t {
  CBR_UPLOADPROGRESS = 6,
  VDXP_UPLOAD_TOTAL = 1039,     // bytes of the regions to write
  VDXP_UPLOAD_WRITTEN = 1040,   // bytes written, per block
  VDXP_UPLOAD_VERIFIED = 1041,  // bytes read back, per block
};

enum : DWORD { UPLOAD_SHOWDIALOG = 1, UPLOAD_CALLBACK = 2 };

class CVdxUploadQueue : public CVdxMessageQueue {};

// The stage on the calling thread: progress values become callbacks.
class CUploadProc : public CVdxMessageProc {
 public:
  CUploadProc(VdxOsprin* driver, CVdxMessageQueue* input, const tagUPLOADINFO& info);
  ~CUploadProc() override;

  int32_t BatchFinish(CVdxMessage* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;
  int32_t ProcLoop() override;

  // Dispatches what the input holds now (the dialog's timer); a failure ends the stage as the
  // loop's would.
  void DispatchPending();
  // bytes written × 100 ÷ total (0 while the total is 0); -1 once stopped.
  int Percent() const;
  const tagUPLOADINFO& Info() const { return m_info; }

 private:
  void ReportProgress();

  uint64_t m_total = 0, m_written = 0, m_verified = 0;
  tagUPLOADINFO m_info;
};

// The driver's upload operations.
class CFirmwareUpload {
 public:
  explicit CFirmwareUpload(VdxOsprin* driver) : m_driver(driver) {}

  // The whole upload on the calling thread: 0 or the status code.
  int UploadFirmware(const tagUPLOADINFO& info);
  // The worker's part: every step, its progress and the end message put into `queue`.
  void UploadFirmwareWorker(const tagUPLOADINFO& info, CVdxMessageQueue* queue);
  // The loader, ready for the flash commands: 1 (device errors are thrown).
  int PreUploadScannerFirmware();
  void WriteFlashRegion(const CFlashRegion& region);
  // After the write: the scanner restarted and asked whether it runs the new firmware; throws 4
  // when it stays in its loader.
  void RestartFromTheNewFirmware();
  void VerifyFlashRegion(const CFlashRegion& region);

  // The probe's update: 1 when an upload ran and the scanner was reset.
  int AutoFirmwareUpdate();
  // Waits (bounded) for the automatic upload's end.
  void FirmwareUpdateFinish();

  // The bound of that wait (tests shorten it).
  static void SetFinishWait(DWORD ms);

 private:
  void Put(CVdxMessage* message);

  VdxOsprin* m_driver;
  CVdxMessageQueue* m_queue = nullptr;
};

// A whole ".mot" file read into memory (at most 64 MiB); false when it cannot be read.
bool ReadFirmwareFile(const char* path, std::string& text);

extern "C" {
int __stdcall UPLOADPROGRESS_OnInitDialog(void* setting, HWND window, const char* name, WPARAM focus, LPARAM user);
int __stdcall UPLOADPROGRESS_OnOK(void* setting, HWND window, const char* name);
int __stdcall UPLOADPROGRESS_OnCancel(void* setting, HWND window, const char* name);
}
