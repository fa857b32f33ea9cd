/*
 * Writes a firmware file to the scanner's flash, either through VdxUploadFirmware or from the
 * automatic update. A worker thread sends the device commands and queues messages about its
 * progress, while the calling thread handles those messages in CUploadProc, from a dialog's timer
 * or a plain loop. The worker checks the whole file before it switches the scanner to its loader,
 * then erases, writes, verifies and restarts. Steps fail by throwing; the worker turns that into a
 * code, queues it as an error message and then queues the end message.
 */
#include "firmware_upload.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "command_blocks.h"
#include "device_commands.h"
#include "driver_module.h"
#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_exports.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"
#include "vdx_dialog.h"

namespace {

// Largest piece sent or read back in one flash command, in bytes.
const uint32_t kBlock = 1024;
const DWORD kWorkerStack = 1048576;
const UINT kProgressTimer = 1;
const int kProgressBar = 1044, kFileNameText = 1045, kWarningIcon = 1047;
// Ten minutes; SetFinishWait changes it, and a value of 0 there brings this default back.
DWORD g_finishWaitMs = 600000;

// The status code of whatever a step threw.
int CodeOf(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (CVdxError* error) {
    const int code = error ? error->GetErrorCode() : int(VDX_UNKNOWN);
    // Errors are thrown as heap pointers that the catcher owns, so this function also frees them.
    // AutoFirmwareUpdate calls it once for that alone and ignores the code.
    delete error;
    return code;
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    return VDX_NOMEM;
  } catch (...) {
    return VDX_UNKNOWN;
  }
}

// The fields of a caller's record that its size covers.
tagUPLOADINFO CopyRecord(const tagUPLOADINFO& info) {
  tagUPLOADINFO copy = {};
  // A caller's record may end before lUserData, so only the part in front of it is copied
  // unconditionally. cbSize must have been checked to reach that far, as VdxUploadFirmware does.
  std::memcpy(&copy, &info, offsetof(tagUPLOADINFO, lUserData));
  copy.cbSize = info.cbSize;
  if (info.cbSize >= sizeof(tagUPLOADINFO)) copy.lUserData = info.lUserData;
  return copy;
}

}  // namespace

bool ReadFirmwareFile(const char* path, std::string& text) {
  text.clear();
  if (!path) return false;
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // The limit is 64 MiB, 67108864 bytes; a file of exactly that size still passes. After a
    // failure the text may hold part of the file.
    if (text.size() + n > (64u << 20)) {
      ok = false;
      break;
    }
    text.append(chunk, n);
  }
  // fread returns 0 both at the end and on an error, so the error flag tells them apart.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

// ---- The stage on the calling thread

CUploadProc::CUploadProc(VdxOsprin* driver, CVdxMessageQueue* input, const tagUPLOADINFO& info)
    : CVdxMessageProc(driver, input, nullptr), m_info(info) {}

CUploadProc::~CUploadProc() = default;

int32_t CUploadProc::BatchFinish(CVdxMessage* message) {
  const int32_t result = CVdxMessageProc::BatchFinish(message);
  // Reported after the base class has handled the message, so that a stage stopped by it is
  // reported as -1.
  ReportProgress();
  return result;
}

int32_t CUploadProc::ValLong(CVdxMessageValLong* message) {
  const int32_t value = message->GetValue();
  switch (message->GetId()) {
    // The total arrives once and is stored; the other two messages carry the size of one block and
    // are added up.
    case VDXP_UPLOAD_TOTAL: m_total = uint32_t(value); break;
    case VDXP_UPLOAD_WRITTEN: m_written += uint32_t(value); break;
    case VDXP_UPLOAD_VERIFIED: m_verified += uint32_t(value); break;
    default: break;
  }
  ReportProgress();
  return CVdxMessageProc::ValLong(message);
}

int CUploadProc::Percent() const {
  // -1 stands for a stopped stage; DriverUploadProgress takes it as the end of the upload.
  if (m_stop) return -1;
  // With a total of 4096 and 1024 written this gives 25. Verified bytes do not count, so 100 is
  // reached before the verification. Until the total arrives the result is 0.
  return m_total ? int(m_written * 100 / m_total) : 0;
}

void CUploadProc::ReportProgress() {
  const int percent = Percent();
  if ((m_info.dwFlags & UPLOAD_CALLBACK) && m_info.pfnCallback)
    m_info.pfnCallback(m_info.lUserData, CBR_UPLOADPROGRESS, percent, 0);
  const VdxParameterCache& cache = GetParameterCache();
  if (cache.loadCallback) cache.loadCallback(cache.ownerWindow, CBR_UPLOADPROGRESS, percent, 0);
}

void CUploadProc::DispatchPending() {
  while (!m_stop) {
    CVdxMessage* message = m_input->Get(0);
    if (!message) return;
    try {
      DispatchMessage(message);
    } catch (...) {
      // This runs inside UploadTimer, a window callback that an exception must not cross, so a
      // handler's failure becomes a failed batch.
      FailBatch(CodeOf(std::current_exception()));
    }
  }
}

int32_t CUploadProc::ProcLoop() {
  if (m_info.dwFlags & UPLOAD_SHOWDIALOG) {
    CVdxDialog dialog;
    // The stage travels as the dialog's user value; the init handler and UploadTimer cast it back.
    tagDLGLAUNCHINFO launch = {24, m_info.hwndOwner, m_driver, intptr_t(this), nullptr};
    dialog.DoModal(GetDriverModule(), "UPLOADPROGRESS", &launch);
    // Once the stage has stopped, the timer has dispatched the messages and no loop is needed.
    if (m_stop) return 1;
    // Without a dialog (none could be shown) the loop below dispatches the rest.
    VdxLogLine("CUploadProc::ProcLoop the dialog ended before the upload\n");
  }
  return CVdxMessageProc::ProcLoop();
}

// ---- The progress dialog

namespace {

void CALLBACK UploadTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  if (id != kProgressTimer) return;
  CVdxDialog* dialog = GetDialogFromWindow(window);
  CUploadProc* stage = dialog ? reinterpret_cast<CUploadProc*>(dialog->GetUserValue()) : nullptr;
  if (!stage) return;
  stage->DispatchPending();
  const int percent = stage->Percent();
  // A stopped stage gives -1, which leaves the bar where it was.
  if (percent >= 0) SendDlgItemMessageA(window, kProgressBar, PBM_SETPOS, WPARAM(percent), 0);
  if (stage->IsStopped()) {
    // The timer goes first so that it does not tick again for a finished stage; EndDialog then
    // lets DoModal return to ProcLoop.
    KillTimer(window, kProgressTimer);
    EndDialog(window, IDOK);
  }
}

}  // namespace

extern "C" int __stdcall UPLOADPROGRESS_OnInitDialog(void*, HWND window, const char*, WPARAM, LPARAM user) {
  CUploadProc* stage = reinterpret_cast<CUploadProc*>(user);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SendDlgItemMessageA(window, kWarningIcon, STM_SETICON, WPARAM(LoadIconA(nullptr, IDI_WARNING)), 0);
  if (stage) {
    const char* path = stage->Info().lpszFileName ? stage->Info().lpszFileName : "";
    // Only the part after the last backslash is shown: fw\a.mot appears as a.mot. A path without
    // one is shown whole.
    const char* name = std::strrchr(path, '\\');
    SetDlgItemTextA(window, kFileNameText, name ? name + 1 : path);
  }
  SendDlgItemMessageA(window, kProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  // While the dialog is up, this tick is what takes the worker's messages from the queue, ten
  // times a second at best.
  SetTimer(window, kProgressTimer, 100, &UploadTimer);
  return 0;
}

// The user cannot close the dialog: it ends itself with the upload.
extern "C" int __stdcall UPLOADPROGRESS_OnOK(void*, HWND, const char*) { return VDX_DRIVERBUSY; }
extern "C" int __stdcall UPLOADPROGRESS_OnCancel(void*, HWND, const char*) { return VDX_DRIVERBUSY; }

// ---- The upload

namespace {

// Lives on the stack of UploadFirmware, which waits for the worker to end before it returns.
struct WorkerJob {
  CFirmwareUpload* upload;
  tagUPLOADINFO info;
  CVdxMessageQueue* queue;
};

DWORD UploadWorkerThread(void* argument) {
  WorkerJob* job = static_cast<WorkerJob*>(argument);
  job->upload->UploadFirmwareWorker(job->info, job->queue);
  return 0;
}

}  // namespace

int CFirmwareUpload::UploadFirmware(const tagUPLOADINFO& info) {
  CVdxUploadQueue queue;
  if (!queue.Create(32)) return VDX_NOMEM;
  WorkerJob job = {this, info, &queue};
  // Started suspended so that the stage and the uploading flag exist before the first message. The
  // record is not self-deleting, because its handle is needed for the wait below.
  CVdxThread* worker =
      VdxCreateThread(&UploadWorkerThread, &job, THREAD_PRIORITY_NORMAL, kWorkerStack, CREATE_SUSPENDED, nullptr, false);
  // A record without a handle means that the thread could not be started; deleting a null record
  // does nothing.
  if (!worker || !worker->GetHandle()) {
    delete worker;
    return VDX_NOMEM;
  }
  CUploadProc stage(m_driver, &queue, info);
  m_driver->SetUploading(true);
  worker->Resume();
  stage.ProcLoop();
  // The worker's end message was its last act.
  WaitForSingleObject(worker->GetHandle(), INFINITE);
  delete worker;
  m_driver->SetUploading(false);
  return stage.GetStatus();
}

void CFirmwareUpload::Put(CVdxMessage* message) {
  // Callers allocate with nothrow and pass the result on unchecked; a failed allocation becomes an
  // out-of-memory code here.
  if (!message) throw int(VDX_NOMEM);
  m_queue->Put(message, INFINITE);
}

void CFirmwareUpload::UploadFirmwareWorker(const tagUPLOADINFO& info, CVdxMessageQueue* queue) {
  // While this is set, WriteFlashRegion and VerifyFlashRegion report each block; without a queue
  // they work silently.
  m_queue = queue;
  int code = 0;
  try {
    Put(new (std::nothrow) CVdxMessageStart);
    std::string text;
    if (!ReadFirmwareFile(info.lpszFileName, text)) throw int(VDX_BADFILE);
    std::vector<CFlashRegion> regions;
    if (BuildFlashRegions(OsprinFlashMap(), regions, kFlashProgrammable)) {
      // Every record is checked before anything is sent: a bad file changes nothing.
      SRecordFileFault fault;
      if (!PourSRecordFile(text, regions, &fault)) {
        VdxLogLine("UploadFirmwareWorker: line %d: %s\n", fault.line, fault.what.c_str());
        throw int(VDX_BADFILE);
      }
      std::vector<CFlashRegion> touched;
      uint32_t total = 0;
      for (CFlashRegion& r : regions) {
        // Regions the file has no data for are neither written nor counted in the total. If none
        // is left, no command is sent and the code stays 0.
        if (r.untouched) continue;
        total += r.length;
        touched.push_back(std::move(r));
      }
      if (!touched.empty()) {
        Put(new (std::nothrow) CVdxMessageValLong(VDXP_UPLOAD_TOTAL, int32_t(total)));
        if (!PreUploadScannerFirmware()) {
          VdxLogLine("VDX_UNKNOWN !PreUploadScannerFirmware()\n");
          throw int(VDX_UNKNOWN);
        }
        std::vector<CFlashRegion> erase;
        if (BuildFlashRegions(OsprinFlashMap(), erase, kFlashErase)) {
          bool overlaps = false;
          for (const CFlashRegion& t : touched)
            for (const CFlashRegion& e : erase)
              if (t.start < e.end && e.start < t.end) overlaps = true;
          // A single overlap is enough to have all the erase regions erased.
          if (overlaps)
            for (const CFlashRegion& e : erase) m_driver->CmdNone(FlashEraseCDB(e.start));
        }
        // Writing finishes for all regions before the first is read back, and the restart comes
        // last, so a failed comparison keeps the new image from being started.
        for (const CFlashRegion& r : touched) WriteFlashRegion(r);
        for (const CFlashRegion& r : touched) VerifyFlashRegion(r);
        RestartFromTheNewFirmware();
      }
    }
  } catch (...) {
    code = CodeOf(std::current_exception());
  }
  if (code) {
    VdxLogLine("UploadFirmwareWorker Error (%d)\n", code);
    // Queued ahead of the end message, so the stage learns the code before it finishes.
    queue->Put(new (std::nothrow) CVdxMessageError(code), INFINITE);
  }
  CVdxMessage* end = new (std::nothrow) CVdxMessageEnd;
  while (!end) {  // the stage waits for it
    Sleep(10);
    end = new (std::nothrow) CVdxMessageEnd;
  }
  queue->Put(end, INFINITE);
  m_queue = nullptr;
}

int CFirmwareUpload::PreUploadScannerFirmware() {
  // The flash commands go straight to the scanner.
  m_driver->RemoveLayer();
  // The flag spares a scanner already in its loader a second switch, for example after an upload
  // that failed midway.
  if (!m_driver->IsLoaderRunning()) {
    m_driver->CmdNone(ServiceLoadModeCDB());
    m_driver->SetLoaderRunning(true);
  }
  // Up to two tries; an error in both is dropped and the result is still 1, so the worker goes on
  // to the flash commands.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      m_driver->CmdNone(TestUnitReadyCDB());
      break;
    } catch (CVdxError* error) {
      delete error;
    } catch (int) {
    }
  }
  return 1;
}

void CFirmwareUpload::RestartFromTheNewFirmware() {
  // The scanner starts from what was written. One that stays in its loader does not run that
  // image (its data is not a firmware the scanner accepts): the upload fails.
  m_driver->CmdNone(ServiceResetCDB());
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      m_driver->CmdNone(TestUnitReadyCDB());
      break;
    } catch (CVdxError* error) {
      delete error;
    } catch (int) {
    }
  }
  // A nonzero answer means that the loader is still running, whether or not one of the tries above
  // succeeded.
  if (m_driver->ServiceInquiry()) {
    VdxLogLine("UploadFirmwareWorker: the scanner stays in its loader: the file's firmware does not run\n");
    throw int(VDX_BADFILE);
  }
  // Cleared only after a confirmed restart; when the check above throws, the flag stays set for
  // the next upload.
  m_driver->SetLoaderRunning(false);
}

void CFirmwareUpload::WriteFlashRegion(const CFlashRegion& region) {
  if (!region.length) return;
  m_driver->CmdNone(FlashEraseCDB(region.start));
  for (uint32_t at = 0; at < region.length; at += kBlock) {
    // The last block may be short: a region of 2500 bytes goes out as 1024, 1024 and 452.
    const uint32_t n = region.length - at < kBlock ? region.length - at : kBlock;
    // Queued before the block is sent, so the reported progress runs up to one block ahead of the
    // device.
    if (m_queue) Put(new (std::nothrow) CVdxMessageValLong(VDXP_UPLOAD_WRITTEN, int32_t(n)));
    m_driver->CmdWriteCdb(FlashWriteCDB(region.start + at, n), region.data.data() + at, n);
  }
}

void CFirmwareUpload::VerifyFlashRegion(const CFlashRegion& region) {
  std::vector<uint8_t> block(kBlock);
  for (uint32_t at = 0; at < region.length; at += kBlock) {
    const uint32_t n = region.length - at < kBlock ? region.length - at : kBlock;
    if (m_queue) Put(new (std::nothrow) CVdxMessageValLong(VDXP_UPLOAD_VERIFIED, int32_t(n)));
    m_driver->CmdReadCdb(FlashReadCDB(region.start + at, n), block.data(), n);
    if (std::memcmp(block.data(), region.data.data() + at, n) != 0) {
      VdxLogLine("VerifyFlashRegion: a difference in 0x%X-0x%X\n", unsigned(region.start + at), unsigned(region.start + at + n));
      // The first difference ends the verification, and the exception skips the restart.
      throw int(VDX_HARDERROR);
    }
  }
}

void CFirmwareUpload::SetFinishWait(DWORD ms) { g_finishWaitMs = ms ? ms : 600000; }

void CFirmwareUpload::FirmwareUpdateFinish() {
  VdxLogLine("VdxOsprin::FirmwareUpdateFinish Wait Start\n");
  // DriverUploadProgress sets this event when it receives -1. A timeout is only logged, and the
  // update carries on.
  if (WaitForSingleObject(m_driver->GetFirmwareFinishEvent(), g_finishWaitMs) != WAIT_OBJECT_0)
    VdxLogLine("VdxOsprin::FirmwareUpdateFinish Wait Timeout\n");
  VdxLogLine("VdxOsprin::FirmwareUpdateFinish Wait Finish\n");
}

// ---- The automatic update

namespace {

// The driver's own progress callback of the automatic update (the driver is the user data).
void __stdcall DriverUploadProgress(LPARAM user, int reason, int percent, int) {
  VdxOsprin* driver = reinterpret_cast<VdxOsprin*>(user);
  const VdxParameterCache& cache = GetParameterCache();
  if (cache.loadCallback) cache.loadCallback(cache.ownerWindow, reason, percent, 0);
  if (percent == -1) {
    VdxLogLine("__FirmwareUpdate Finish Upload\n");
    if (driver && driver->GetFirmwareFinishEvent()) SetEvent(driver->GetFirmwareFinishEvent());
  }
}

std::string Trimmed(const char* bytes, size_t n) {
  std::string s(bytes, n);
  // Trailing blanks go first, then everything from the first null on. A field of nothing but
  // blanks finds no last character and becomes empty.
  const size_t last = s.find_last_not_of(" \t", std::string::npos);
  s.erase(last == std::string::npos ? 0 : last + 1);
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.erase(nul);
  return s;
}

}  // namespace

int CFirmwareUpload::AutoFirmwareUpdate() {
  VdxLogLine("VdxOsprin::AutoFirmwareUpdate Start\n");
  int result = 0;
  // A loop that runs once: each break leads to the common last log line with the result still 0.
  do {
    if (m_driver->GetGeneralValue("CancelAutoUpdate", 0) != 0 || GetParameterCache().preventFirmwareUpdate != 0) {
      VdxLogLine("VdxOsprin::AutoFirmwareUpdate cancelled\n");
      break;
    }
    char modulePath[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(GetDriverModule(), modulePath, MAX_PATH);
    // On truncation GetModuleFileNameA returns the buffer size, so a length of MAX_PATH means the
    // path is incomplete.
    if (!length || length >= MAX_PATH) {
      VdxLogLine("VdxOsrpin::AutoFirmwareUpdate GetModuleFileName Failed\n");
      break;
    }
    std::string folder(modulePath);
    const size_t slash = folder.find_last_of("\\/");
    if (slash != std::string::npos) folder.erase(slash);
    // The short name and the revision of the scanner connected (INQUIRY bytes 8 to 35: vendor,
    // product, revision): as the probe read them, or asked again when the loader runs (a probe
    // of the loader reads no device information).
    std::string identity = m_driver->GetDeviceNameText();
    // 28 bytes are 8 of vendor, 16 of product and 4 of revision.
    if (m_driver->IsLoaderRunning() || identity.size() < 28) {
      uint8_t inquiry[36] = {};
      try {
        m_driver->CmdRead(devcmd::kInquiry36.data(), 6, inquiry, sizeof inquiry);
      } catch (...) {
        // If the read fails and the buffer is still zero, the product comes out empty and the name
        // check below ends the update.
        CodeOf(std::current_exception());
      }
      identity.assign(reinterpret_cast<const char*>(inquiry + 8), 28);
    }
    // Padding makes the fixed offsets valid: product from 8, revision from 24.
    identity.resize(28, ' ');
    const std::string product = Trimmed(identity.data() + 8, 16);
    const std::string revision = Trimmed(identity.data() + 24, 4);
    if (product.compare(0, 3, "KT-") != 0 || product.size() == 3) {
      VdxLogLine("VdxOsprin::AutoFirmwareUpdate GetShortDriverName Failed\n");
      break;
    }
    // The hyphen is dropped: KT-70 gives KT70, so the image is KT70.mot and its version file
    // KT70.mot.ini, both in the driver's folder.
    std::string shortName = "KT" + product.substr(3);
    if (shortName.size() > 15) shortName.resize(15);
    std::string file = folder + "\\" + shortName + ".mot";
    // A scanner in its loader skips the version check and gets the image whatever its revision.
    if (!m_driver->IsLoaderRunning()) {
      char value[16] = {};
      GetPrivateProfileStringA("Firmware Version", "MainController", "", value, sizeof value, (file + ".ini").c_str());
      if (!value[0]) {
        VdxLogLine("VdxOsprin::AutoFirmwareUpdate Version INI file Read Failed\n");
        break;
      }
      // Only a version that compares as higher is installed; an equal one is not written again.
      if (CompareFirmwareVersions(value, revision) <= 0) {
        VdxLogLine("VdxOsprin::AutoFirmwareUpdate not need.\n");
        break;
      }
    }
    const VdxParameterCache& cache = GetParameterCache();
    tagUPLOADINFO info = {};
    info.cbSize = sizeof info;
    // The pointer stays valid because the string outlives UploadFirmware, which returns only after
    // the worker has ended.
    info.lpszFileName = file.c_str();
    info.dwFlags = cache.hideLoading ? UPLOAD_CALLBACK : UPLOAD_SHOWDIALOG | UPLOAD_CALLBACK;
    info.hwndOwner = static_cast<HWND>(cache.ownerWindow);
    info.pfnCallback = &DriverUploadProgress;
    info.lUserData = reinterpret_cast<LPARAM>(m_driver);
    // Must come before the upload, or an event left set by an earlier update would end the wait at
    // once.
    ResetEvent(m_driver->GetFirmwareFinishEvent());
    const int code = UploadFirmware(info);
    if (code) {
      VdxLogLine("VdxOsprin::AutoFirmwareUpdate FirmwareUpload Failed\n");
      // Set here too, so that a failed upload leaves nobody waiting on the event.
      SetEvent(m_driver->GetFirmwareFinishEvent());
      break;
    }
    FirmwareUpdateFinish();
    try {
      // A failure of this reset is logged but does not change the result, since the image has
      // already been written and verified.
      m_driver->CmdNone(ServiceResetCDB());
    } catch (...) {
      VdxLogLine("VdxOsprin::AutoFirmwareUpdate Reset Error %d\n", CodeOf(std::current_exception()));
    }
    result = 1;
  } while (false);
  VdxLogLine("VdxOsprin::AutoFirmwareUpdate Finish\n");
  return result;
}

// ---- The export and the driver's hook

namespace {

int AutoUpdateHook(VdxOsprin* driver) { return CFirmwareUpload(driver).AutoFirmwareUpdate(); }

// The constructor registers the hook during static initialization, so no explicit setup call is
// needed.
struct HookRegistration {
  HookRegistration() { SetAutoFirmwareUpdateHook(&AutoUpdateHook); }
} g_hookRegistration;

}  // namespace

extern "C" int __stdcall VdxUploadFirmware(tagUPLOADINFO* info) {
  return VdxGuard([&] {
    int code;
    VdxOsprin* driver = GetDriver();
    // The size is checked before other fields are read, and the null test on the driver guards the
    // calls after it.
    if (!info || info->cbSize < offsetof(tagUPLOADINFO, lUserData)) code = VDX_BADPARM;
    else if (!driver || !driver->IsStarted()) code = VDX_NOTSELECTED;
    else if (driver->IsBatchRunning() || driver->IsUploading()) code = VDX_DRIVERBUSY;
    else code = CFirmwareUpload(driver).UploadFirmware(CopyRecord(*info));
    if (code) VdxSetLastError(code);
    return code;
  });
}
