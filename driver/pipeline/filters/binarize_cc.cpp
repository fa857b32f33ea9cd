// The text-enhancing binarizer and its companion program. The driver starts the companion once
// and keeps its process handle for the life of the library: a later binarizer finds it running
// and starts nothing. It never ends the companion.
#include <mutex>
#include <string>

#include "binarizers.h"
#include "driver_module.h"
#include "shared_files.h"

namespace {

// Holds the handle and id of the one companion. The mutex covers the check and the start together,
// so two threads calling Ensure at once cannot both start a process.
class CompanionProcess {
 public:
  ~CompanionProcess() {
    if (m_process) CloseHandle(m_process);
  }

  // Starts the companion unless the one started before still runs. Not finding it is no error.
  void Ensure() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_process) {
      // A wait of 0 only asks: WAIT_TIMEOUT means the process still runs. Otherwise its handle is
      // closed and a new companion is started below.
      if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) return;
      CloseHandle(m_process);
      m_process = nullptr;
      m_id = 0;
    }
    char path[MAX_PATH + 1] = {};
    if (!SearchSharedFilesPath(TRSL_COMPANION, GetDriverModule(), path, sizeof path)) {
      FilterTrace("%s not found\n", TRSL_COMPANION);
      return;
    }
    // The quotes keep a path with spaces together as the first argument of the command line.
    std::string command = std::string("\"") + path + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(path, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      FilterTrace("Cannot start %s: %lu\n", path, static_cast<unsigned long>(GetLastError()));
      return;
    }
    // Only the process handle is kept, for the later checks whether the companion still runs.
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_id = pi.dwProcessId;
    // Allows up to 5 seconds for the companion to become idle, so that its window can exist before
    // it is looked up; without a window nothing is hidden.
    WaitForInputIdle(m_process, 5000);
    if (HWND tray = FindWindowA(TRSL_COMPANION_CLASS, TRSL_COMPANION_TITLE)) ShowWindow(tray, SW_HIDE);
  }

  DWORD Id() {
    std::lock_guard<std::mutex> hold(m_lock);
    // An ended companion gives 0, since Windows may reuse its id and a caller could then act on
    // another process.
    if (m_process && WaitForSingleObject(m_process, 0) != WAIT_TIMEOUT) return 0;
    return m_id;
  }

 private:
  std::mutex m_lock;
  HANDLE m_process = nullptr;
  DWORD m_id = 0;
};

CompanionProcess& Companion() {
  static CompanionProcess companion;
  return companion;
}

const TRSL_PARAMETERS kParameters = {{8, 1, 1, 1, 1, 0}, 0.1f, 1.5f, 21.0f, 245, 25, 64, 64};

}  // namespace

DWORD CBinalizeCC::CompanionProcessId() { return Companion().Id(); }

CBinalizeCC::~CBinalizeCC() { End(); }

void CBinalizeCC::Bind() {
  // A companion that is not found or does not start is only traced, and the binding goes on.
  Companion().Ensure();
  m_engine.Bind(m_start, "StartTRSLJOB32");
  m_engine.Bind(m_set, "SetTRSLParameter32");
  m_engine.Bind(m_binarize, "TRSLBinarize32");
  m_engine.Bind(m_end, "EndTRSLJOB32");
  m_engine.Bind(m_version, "TRSLVersion32");
}

void CBinalizeCC::End() {
  // The pointers lead into the library, so they are cleared together with it; the next Bind
  // fetches them again.
  m_start = nullptr;
  m_set = nullptr;
  m_binarize = nullptr;
  m_end = nullptr;
  m_version = nullptr;
  m_engine.Free();
}

int CBinalizeCC::IpFuncEx(CImage& target, CImage& source) {
  // The engine is given addresses, a width and a height but no line length, so the padding of the
  // source lines must be fixed beforehand.
  if (!source.SetLineAlignment(4, 0)) return VDX_NOMEM;
  int status = CatchFilterError([&] {
    Bind();
    const int32_t job = m_start();
    if (job == 0) {
      FilterTrace("StartTRSLJOB32 failed\n");
      return int(VDX_UNKNOWN);
    }
    m_set(job, &kParameters);
    TRSL_IMAGE image = {source.GetImage(), target.GetImage(), source.GetWidth(), target.GetHeight()};
    const int result = m_binarize(job, &image);
    // The job is ended before the result is tested, so a failed binarization does not leave it
    // open.
    m_end(job);
    if (result < 0) return int(VDX_UNKNOWN);
    // Inverting the bits and marking the minimum as white belong together; one without the other
    // would turn the page into its negative.
    target.Invert();
    target.SetMinIsWhite(1);
    return 0;
  });
  // After a failure the library is freed and the next call binds afresh; after a success it stays
  // loaded until the destructor.
  if (status != 0) End();
  return status;
}
