// The scan job's two worker threads. The scan thread takes the dialog's requests, starts each
// page and reads its image blocks into the scan data queue; the image thread cuts the blocks
// into images for the image queue. The reader of the image queue always sees an end message.
#include "scan_jobs.h"

#include <memory>

#include "scan_image.h"
#include "scanner_device.h"

namespace P = setting_param;

namespace {

// How the scan thread goes on after the requests it has taken.
enum class Next { Page, End };

}  // namespace

CScanJobs::CScanJobs(CScannerDevice& device, CSetting& setting) : m_device(device), m_scanSetting(setting) {}

CScanJobs::~CScanJobs() { EndThreads(); }

void CScanJobs::EndThreads() {
  // No thread that uses the device or the setting outlives them: a job waiting for requests is
  // ended.
  if (IsBusy()) m_requests.Post(new CEndMessage);
  WaitForThreads();
}

DWORD WINAPI CScanJobs::ScanThreadEntry(void* self) {
  static_cast<CScanJobs*>(self)->RunScanThread();
  return 0;
}

DWORD WINAPI CScanJobs::ImageThreadEntry(void* self) {
  static_cast<CScanJobs*>(self)->RunImageThread();
  return 0;
}

int CScanJobs::StartThreads() {
  WaitForThreads();  // a job still running ends first
  m_jobSetting = m_scanSetting;
  m_imageThread = CreateThread(nullptr, 0, &CScanJobs::ImageThreadEntry, this, CREATE_SUSPENDED, nullptr);
  m_scanThread = m_imageThread ? CreateThread(nullptr, 0, &CScanJobs::ScanThreadEntry, this, CREATE_SUSPENDED, nullptr)
                               : nullptr;
  if (!m_imageThread || !m_scanThread) {
    if (m_imageThread) {  // never resumed: it has not run any of the job
      TerminateThread(m_imageThread, 0);
      CloseHandle(m_imageThread);
      m_imageThread = nullptr;
    }
    return 0;
  }
  ResumeThread(m_imageThread);
  ResumeThread(m_scanThread);
  m_threads = 1;
  return 1;
}

void CScanJobs::CloseThreads() {
  for (HANDLE* h : {&m_scanThread, &m_imageThread}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  m_threads = 0;
}

int CScanJobs::IsBusy() {
  if (!m_threads) return 0;
  if (WaitForSingleObject(m_scanThread, 0) == WAIT_TIMEOUT || WaitForSingleObject(m_imageThread, 0) == WAIT_TIMEOUT)
    return 1;
  CloseThreads();
  return 0;
}

void CScanJobs::WaitForThreads() {
  if (!m_threads) return;
  HANDLE both[2] = {m_scanThread, m_imageThread};
  WaitForMultipleObjects(2, both, TRUE, INFINITE);
  CloseThreads();
}

void CScanJobs::StopScanWorkers() {
  WaitForThreads();
  m_images.RemoveAll();
  m_scanData.RemoveAll();
  m_requests.RemoveAll();
}

void CScanJobs::HandleUserMessage(CUserRequestMessage* request) {
  if (request->GetId() == CUserRequestMessage::kShowMessage) {
    HWND owner = GetActiveWindow();
    MessageBoxA(owner ? GetLastActivePopup(owner) : nullptr, request->GetText().c_str(), request->GetCaption().c_str(),
                MB_OK);
  } else if (request->GetId() == CUserRequestMessage::kFeedSheet) {
    m_device.FeedPaper();
  }
}

void CScanJobs::RunScanThread() {
  const SettingRecord& s = m_scanSetting.Record();
  try {
    for (;;) {
      // The page's start request (or the end of the job).
      Next next = Next::Page;
      while (!s.noWait) {
        std::unique_ptr<CMessage> m(m_requests.Get(true));
        const int type = m->GetMessageType();
        if (type == kMsgStart) break;
        if (type == kMsgCmdError) throw static_cast<CCmdError*>(m.release());
        if (type == kMsgEnd) {
          next = Next::End;
          break;
        }
        if (type == kMsgUserRequest) {
          HandleUserMessage(static_cast<CUserRequestMessage*>(m.get()));
          continue;
        }
        if (type == kMsgParam) m_scanSetting.SetParameter(*static_cast<CParamMessage*>(m.get()));
        m_scanData.Post(m.release());
      }
      if (next == Next::End) break;

      if (!s.noWait) {
        m_device.DefineScanModePage32();
        m_device.SetWindow(0);
        m_device.SetWindow(1);
        const uint32_t side = s.sideCode;
        if (side == kSideWhiteCapture || side == kSideBlackCapture) {
          m_device.Scan(s.bothSidesInLine != 0, int(side));
        } else if (side == kSideLineCapture ||
                   (side >= kSideLineCapture + kSideCodeHigh && side <= kSideBlackCapture + kSideCodeHigh)) {
          CMsgBuffer page;
          m_device.BuildAdjustBlock(page);
          m_device.SetAdjustData(page);
          m_device.Scan(s.bothSidesInLine != 0, int(side));
          m_scanData.Post(new CParamMessage(setting_param::kScanOption, s.scanOption));
        } else {
          m_device.StartScan();
        }
      }
      const uint32_t announced[][2] = {
          {P::kSideCode, s.sideCode},
          {P::kXResolution, s.xResolution},
          {P::kYResolution, s.yResolution},
          {P::kPixelWidth, s.pixelWidth},
          {P::kLineCount, s.lineCount},
          {P::kBitsPerSample, s.bitsPerSample},
          {P::kSamplesPerPixel, s.samplesPerPixel},
          {P::kBytesPerLine, m_scanSetting.GetBytesPerLine(s.pixelWidth)},
          {P::kSideFlags, uint32_t(m_scanSetting.GetSideCode())},
      };
      for (const auto& p : announced) m_scanData.Post(new CParamMessage(p[0], p[1]));

      // The page's data, block by block, until the device ends the image.
      m_device.ResetImageEnd();
      while (!m_device.IsImageEnd()) {
        std::unique_ptr<CMsgBuffer> block(m_device.ReadImageBlock());
        if (block->GetSize()) m_scanData.Post(block.release());
      }
      m_device.ResetImageEnd();
      m_scanData.Post(new CPageEndMessage);
      if (s.noWait) break;

      // What comes after the page: the next one, or the end.
      for (;;) {
        std::unique_ptr<CMessage> m(m_requests.Get(true));
        const int type = m->GetMessageType();
        if (type == kMsgNextPage) break;
        if (type == kMsgUserRequest) HandleUserMessage(static_cast<CUserRequestMessage*>(m.get()));
        else if (type == kMsgEnd) next = Next::End;
        else if (type == kMsgCmdError) throw static_cast<CCmdError*>(m.release());
        if (next == Next::End) break;
      }
      if (next == Next::End) break;
    }
  } catch (CCmdError* error) {
    m_device.ResetImageEnd();
    m_scanData.Post(error);
  }
  m_scanData.Post(new CEndMessage);
}

void CScanJobs::RunImageThread() {
  CSetting setting = m_jobSetting;
  bool announce = true;  // parameters 8 and 10 go before the next image
  std::unique_ptr<CMsgBuffer> pending;
  for (;;) {
    CMessage* m = m_scanData.Get(true);
    const int type = m->GetMessageType();
    if (type == kMsgBuffer) {
      std::unique_ptr<CMsgBuffer> block(static_cast<CMsgBuffer*>(m));
      if (!pending) pending = std::move(block);
      else pending->Append(*block);
      CImageMessage* image = MakeImageFromBlock(*pending, setting);
      if (!image) {
        m_images.Post(new CCmdError(std::string("no memory")));
        continue;
      }
      if (announce) {
        m_images.Post(new CParamMessage(setting_param::kBitsPerSample, uint32_t(image->GetImage().lBps)));
        m_images.Post(new CParamMessage(setting_param::kBytesPerLine, uint32_t(image->GetImage().GetLineStride())));
        announce = false;
      }
      m_images.Post(image);
      if (pending->GetSize() == 0) pending.reset();
    } else if (type == kMsgParam) {
      const CParamMessage* p = static_cast<CParamMessage*>(m);
      setting.SetParameter(*p);
      if (p->GetId() == setting_param::kBitsPerSample || p->GetId() == setting_param::kBytesPerLine) {
        announce = true;
        delete m;
      } else {
        m_images.Post(m);
      }
    } else {
      m_images.Post(m);
      if (type == kMsgEnd) return;
    }
  }
}
