// The scan job's two worker threads. The scan thread takes the dialog's requests, starts each
// page and reads its image blocks into the scan data queue; the image thread cuts the blocks
// into images for the image queue. The reader of the image queue always sees an end message.
#include <windows.h>

#include <memory>

#include "ScanImage.h"
#include "Scanner.h"

namespace {

// How the scan thread goes on after the requests it has taken.
enum class Next { Page, End };

}  // namespace

void CScanner::HandleUserMessage(CUserRequestMessage* request) {
  if (request->GetId() == 59) {
    HWND owner = GetActiveWindow();
    MessageBoxA(owner ? GetLastActivePopup(owner) : nullptr, request->GetText().c_str(), request->GetCaption().c_str(),
                MB_OK);
  } else if (request->GetId() == 60) {
    FeedPaper();
  }
}

void CScanner::RunScanThread() {
  try {
    for (;;) {
      // The page's start request (or the end of the job).
      Next next = Next::Page;
      while (!m_setting.noWait) {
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
        if (type == kMsgParam) SetParameter(*static_cast<CParamMessage*>(m.get()));
        m_scanData.Post(m.release());
      }
      if (next == Next::End) break;

      if (!m_setting.noWait) {
        DefineScanModePage32();
        SetWindow(0);
        SetWindow(1);
        const uint32_t side = m_setting.sideCode;
        if (side == 254 || side == 255) {
          Scan(m_setting.bothSidesInLine != 0, int(side));
        } else if (side == 253 || (side >= 509 && side <= 511)) {
          CMsgBuffer page;
          BuildAdjustBlock(page);
          SetAdjustData(page);
          Scan(m_setting.bothSidesInLine != 0, int(side));
          m_scanData.Post(new CParamMessage(12, m_setting.scanOption));
        } else {
          StartScan();
        }
      }
      const uint32_t announced[][2] = {
          {11, m_setting.sideCode},     {2, m_setting.xResolution},   {3, m_setting.yResolution},
          {4, m_setting.pixelWidth},    {5, m_setting.lineCount},     {8, m_setting.bitsPerSample},
          {9, m_setting.samplesPerPixel}, {10, GetBytesPerLine(m_setting.pixelWidth)}, {53, uint32_t(GetSideCode())},
      };
      for (const auto& p : announced) m_scanData.Post(new CParamMessage(p[0], p[1]));

      // The page's data, block by block, until the device ends the image.
      ResetImageEnd();
      while (!IsImageEnd()) {
        std::unique_ptr<CMsgBuffer> block(ReadImageBlock());
        if (block->GetSize()) m_scanData.Post(block.release());
      }
      ResetImageEnd();
      m_scanData.Post(new CPageEndMessage);
      if (m_setting.noWait) break;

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
    ResetImageEnd();
    m_scanData.Post(error);
  }
  m_scanData.Post(new CEndMessage);
}

void CScanner::RunImageThread() {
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
        m_images.Post(new CParamMessage(8, uint32_t(image->GetImage().lBps)));
        m_images.Post(new CParamMessage(10, uint32_t(image->GetImage().GetLineStride())));
        announce = false;
      }
      m_images.Post(image);
      if (pending->GetSize() == 0) pending.reset();
    } else if (type == kMsgParam) {
      const CParamMessage* p = static_cast<CParamMessage*>(m);
      setting.SetParameter(*p);
      if (p->GetId() == 8 || p->GetId() == 10) {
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
