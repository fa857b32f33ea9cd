// Feeding and the document flow of the older plug-in: the host's feed request started on the hidden
// window, each document announced from the driver's decision thread, its upstream data and images
// sent and its finish reported from the host's thread while the driver thread waits, and the code
// lines translated into the host's symbols.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plugin_main.h"
#include "VdxParamIds.h"
#include "vdx_status_codes.h"

namespace {

// The code line limits leave room for a terminator: 127 characters need 128 bytes, and 1023 need
// the 1024 that m_rawOcr must hold at least.
const int kMaxMicrCharacters = 127;
const int kMaxOcrCharacters = 1023;
// The status reported when the host leaves the driver thread waiting beyond the bound.
const int32_t kHostTimeoutStatus = VDX_TIMEOUT;

// The longest time, in milliseconds, that the driver's thread waits for one answer of the host:
// 60000 is one minute.
std::atomic<DWORD> g_WaitBoundMs{60000};

}  // namespace

void PluginMain::SetWaitBoundForTests(DWORD ms) { g_WaitBoundMs.store(ms); }

// Lets the driver's thread wait for the host, but not for ever. True means the handle was
// signalled and no shutdown is under way. A timeout outside a shutdown is logged and posted as an
// exception, so the host hears of it while the thread carries on; during a shutdown the method
// just returns false.
bool PluginMain::WaitForHost(HANDLE handle, const char* what) {
  if (WaitForSingleObject(handle, g_WaitBoundMs.load()) == WAIT_OBJECT_0) return !m_shuttingDown;
  if (m_shuttingDown) return false;
  ErrorLog(FormatText("Waiting for %s timed out.", what));
  if (m_hWnd) Post(UM_CallbackExceptionDetected, WPARAM(kHostTimeoutStatus), 0);
  return false;
}

// True means that the request was accepted, not that the scanner runs: the scan starts in
// OnStartFeedingRequest, after this host call has returned, and a failure there reaches the host
// as an exception.
bool PluginMain::StartFeeding(AString device, int32_t source, int32_t count) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::StartFeeding(\"%s\", ...)", device.c_str());
  if (!PluginBase::StartFeeding(device, source, count)) return false;
  NoDeviceCheck();
  m_stopRequested = false;
  m_itemCount = count;
  m_transportState = TransportFeeding;
  MessageLog("PostMessage(UM_StartFeedingRequest)");
  Post(UM_StartFeedingRequest, 0, 0);
  return true;
}

// Asks the driver to stop but does not report the end itself. That comes with the driver's
// no-paper report, where m_stopRequested turns the reason from 1 into 4.
bool PluginMain::StopFeeding(AString device) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::StopFeeding(\"%s\")", device.c_str());
  if (!PluginBase::StopFeeding(device)) return false;
  NoDeviceCheck();
  MessageLog("Calling VdxStopScan...");
  if (m_wrapper) m_wrapper->VdxStopScan();
  m_stopRequested = true;
  return true;
}

bool PluginMain::ProcessItem(AString device, AString xml) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ProcessItem(\"%s\")", device.c_str());
  return PluginBase::ProcessItem(device, xml);
}

bool PluginMain::SuspendItem(AString device, int32_t item) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::SuspendItem(\"%s\", ItemNumber: %ld)", device.c_str(), long(item));
  return PluginBase::SuspendItem(device, item);
}

// The host's answer to NewItem. The reference is attached before the event is set, because CbrMicr
// looks it up as soon as it wakes. The ExtraItemInfo belongs to the item from here on and is
// released in ItemCompleted.
bool PluginMain::ItemCreated(AString device, int32_t item) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ItemCreated(\"%s\",%d)", device.c_str(), int(item));
  PluginBase::ItemCreated(device, item);
  if (m_host) m_host->SetItemReference(device, new ExtraItemInfo, item);
  MessageLog("SetEvent(m_hNewItemCreated)");
  SetEvent(m_events[0]);
  return true;
}

// Releases what ItemCreated and CbrMicr attached: the two record arrays come from calloc and go to
// free, the structure comes from new and goes to delete. The reference is then set to null so that
// no later lookup finds the released structure.
bool PluginMain::ItemCompleted(AString device, int32_t item) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::ItemCompleted(\"%s\",%d)", device.c_str(), int(item));
  if (!PluginBase::ItemCompleted(device, item)) return false;
  if (m_host) {
    void* reference = nullptr;
    m_host->GetItemReference(device, &reference, item);
    if (ExtraItemInfo* info = static_cast<ExtraItemInfo*>(reference)) {
      free(info->MicrCharInfo);
      free(info->OcrCharPositions);
      delete info;
    }
    m_host->SetItemReference(device, nullptr, item);
  }
  return true;
}

LRESULT PluginMain::OnStartFeedingRequest(WPARAM, LPARAM) {
  PluginCallLogger scope("PluginMain::OnStartFeedingRequest()");
  // Items are numbered from 1 within each feed. Three counters follow the same documents at
  // different stages: announced, upstream data sent, finished. They must start together, since
  // each stage derives the item number from its own counter.
  m_newItemCounter = 0;
  m_upstreamCounter = 0;
  m_finishedCounter = 0;
  m_lastItem = false;
  if (!m_wrapper) return 0;
  m_wrapper->SetNoPaperReportCount(0);
  m_wrapper->SetExceptionReportCount(0);
  m_wrapper->VdxParSet(VDXP_MAXDOCUMENT, m_itemCount);
  // Only feed source 2 selects option 2; all other sources use 0.
  m_wrapper->VdxParSet(VDXP_FEEDINGOPTION, m_feedSource == 2 ? 2 : 0);
  m_documentDrawnIn = false;  // the scan reads the document a status read drew in
  const int status = m_wrapper->VdxStartScan(nullptr, 0, 0);
  if (status == 0) {
    m_wrapper->ResetImageMapData();
    RequestNextItem();
  } else {
    // The host was told feeding started: the failure reaches it as an exception, not as silence.
    FireDeviceException(status);
  }
  return 0;
}

// Starts the reading of one page. It is called once after a successful scan start and then at the
// end of CbrDocRead, so the next page is not requested until the host has been given the last one
// or the waits have run out.
void PluginMain::RequestNextItem() {
  PluginCallLogger scope("PluginMain::RequestNextItem()");
  if (m_wrapper) m_wrapper->WrapperVdxReadPageStart();
}

void PluginMain::SetImageMapInUse(int32_t inUse) { m_imageMapping = inUse != 0; }

void PluginMain::SendOEMLogLine(const char* source, int32_t, const char* text) {
  if (m_host) m_host->DriverLog("%s : %s", source ? source : "", text ? text : "");
}

// Handles the code line report on the driver's thread in three stages: read the MICR line,
// announce the item and wait for the host to create it, then attach thickness, character records
// and OCR to the item's ExtraItemInfo. The quality values at the end go into a member and are set
// even when the item has no reference.
void PluginMain::CbrMicr() {
  MessageLog("Callback reason: CBR_MICR");
  BrenvikApiWrapper* w = m_wrapper.get();
  if (!w || m_shuttingDown) return;
  int32_t count = 0;
  int status = w->VdxParGet(VDXP_MICRDATALEN, &count);
  MessageLog(FormatText("VdxParGet(VDXP_MICRDATALEN, \"%d\") = %s", int(count), GetStatusName(status).c_str()));
  AString raw;
  if (count > 0) {
    // Sized from the reported length, with a floor; the code line keeps at most 127 characters.
    const size_t size = count < 128 ? 256 : size_t(count) * 2 + 2;
    // A length of 40 gives 256 bytes and a length of 200 gives 402.
    char* buffer = static_cast<char*>(calloc(size, 1));
    if (buffer) {
      status = w->VdxParGet(VDXP_MICRDATA, buffer);
      // Guarantees an end for strlen below, whatever the driver wrote. A length that differs from
      // the reported one is logged, and the text actually received is used.
      buffer[size - 1] = '\0';
      MessageLog(FormatText("VdxParGet(VDXP_MICRDATA, \"%s\") = %s", buffer, GetStatusName(status).c_str()));
      const int length = int(strlen(buffer));
      if (length != count) {
        ErrorLog(FormatText("(VDXP_MICRDATALEN == %i) != (strlen(VDXP_MICRDATA) == %i)", int(count), length));
      }
      if (length > kMaxMicrCharacters) buffer[kMaxMicrCharacters] = '\0';
      raw = buffer;
      free(buffer);
    }
  }
  // Called with an empty code line too: a document without MICR data still becomes an item. The
  // reference lookup below relies on the wait inside this call.
  NewItemReady(TranslateDriverToVarrowMicrCodeLine(raw));

  const int32_t item = m_newItemCounter;
  void* reference = nullptr;
  if (m_host) m_host->GetItemReference(m_deviceName, &reference, item);
  ExtraItemInfo* info = static_cast<ExtraItemInfo*>(reference);
  // A null reference is expected when the wait ran out before the host created the item; the
  // thickness, the records and the OCR of this document are then skipped.
  if (!info) {
    if (m_host) m_host->SetItemReference(m_deviceName, nullptr, item);
  } else {
    // The pending flags let thickness and OCR be read once per document; CbrDocRead sets them
    // again for the next one.
    if (m_thicknessPending) {
      m_thicknessPending = false;
      w->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS, &info->Thickness);
      w->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MAX, &info->ThicknessMax);
      w->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MIN, &info->ThicknessMin);
    }
    const int characters = raw.GetLength() < kMaxMicrCharacters ? raw.GetLength() : kMaxMicrCharacters;
    if (characters > 0) {
      MicrCharRecord* records = static_cast<MicrCharRecord*>(calloc(size_t(characters), sizeof(MicrCharRecord)));
      if (records) {
        ReadMicrCharRecords(*w, records, characters);
        // The item owns its array, so an earlier one is freed before it is replaced; free accepts
        // null for the first.
        free(info->MicrCharInfo);
        info->MicrCharInfo = records;
        info->MicrCharCount = characters;
      }
    }
    // OCR needs the option switched on, no earlier OCR read for this document, image mapping in
    // use and a mapped image at hand.
    if (Value("/GenericOptions/OptionalDevices/NeedOcr").CompareNoCase("true") == 0 && m_ocrPending &&
        m_imageMapping && w->GetCurrentMappedImage() >= 0) {
      m_ocrPending = false;
      int32_t length = 0;
      status = w->VdxParGet(VDXP_OCRDATALEN, &length);
      MessageLog(FormatText("VdxParGet(VDXP_OCRDATALEN, \"%d\") = %s", int(length), GetStatusName(status).c_str()));
      if (length > 0) {
        // Room for the reported length and a terminator, but never less than 1024 bytes: a length
        // of 10 allocates 1024, a length of 2000 allocates 2001.
        char* buffer = static_cast<char*>(calloc(size_t(length) + 1 < 1024 ? 1024 : size_t(length) + 1, 1));
        if (buffer) {
          status = w->VdxParGet(VDXP_OCRDATA, buffer);
          buffer[length] = '\0';
          MessageLog(FormatText("VdxParGet(VDXP_OCRDATA, \"%s\") = %s", buffer, GetStatusName(status).c_str()));
          if (buffer[0]) {
            if (strlen(buffer) > size_t(kMaxOcrCharacters)) {
              MessageLog(FormatText("WARNING: OCR data truncated. Length exceeds the maximum of %d characters.", 1024));
            }
            // strncpy writes no terminator when the text fills the limit, so the next line sets
            // one at index 1023.
            strncpy(m_rawOcr, buffer, kMaxOcrCharacters);
            m_rawOcr[kMaxOcrCharacters] = '\0';
          }
          free(buffer);
        }
        // Counted from the kept text, not from the reported length, so the records match m_rawOcr
        // after a cut.
        const int ocrCharacters = int(strlen(m_rawOcr));
        if (ocrCharacters > 0) {
          OcrCharRecord* records = static_cast<OcrCharRecord*>(calloc(size_t(ocrCharacters), sizeof(OcrCharRecord)));
          if (records) {
            for (int i = 0; i < ocrCharacters; ++i) {
              // Size and index are filled in before the call because the record goes to the driver
              // with them: the index tells which character is asked for.
              records[i].size = sizeof(OcrCharRecord);
              records[i].index = i;
              w->VdxParGet(VDXP_OCRCHARPOSITION, &records[i]);
            }
            free(info->OcrCharPositions);
            info->OcrCharPositions = records;
            info->OcrCharCount = ocrCharacters;
          }
        }
      }
    }
  }

  // The image quality values of this document, renewed field by field.
  int32_t values[4] = {0, 0, 0, 0};
  if (Value("/GenericOptions/OptionalDevices/NeedIQAUpstream").CompareNoCase("true") == 0) {
    const int ids[4] = {VDXP_IQA_BRIGHTNESS_RESULT, VDXP_IQA_BRIGHTNESS_VALUE, VDXP_IQA_FILESIZE_RESULT,
                        VDXP_IQA_FILESIZE_VALUE};
    for (int i = 0; i < 4; ++i) {
      // A failed read counts as 0, and with the option off all four stay 0, so no value of the
      // previous document is carried over.
      if (w->VdxParGet(ids[i], &values[i]) != 0) values[i] = 0;
    }
  }
  m_imageQuality.IqaBrightnessResult = values[0];
  m_imageQuality.IqaBrightnessValue = values[1];
  m_imageQuality.IqaFileSizeResult = values[2];
  m_imageQuality.IqaFileSizeValue = values[3];
  m_imageQuality.valid = true;
}

// Gives the document the next item number, announces it and blocks the driver's thread until
// ItemCreated sets the event. The active count goes up before the host is called, so
// DeleteAllActiveItems can close the item if an exception ends the feed.
void PluginMain::NewItemReady(const AString& micr) {
  PluginCallLogger scope("PluginMain::OnNewItemReady()");
  const int32_t item = ++m_newItemCounter;
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/NewItemData", path);
  document.AddElement(path, "ItemNumber", "%ld", long(item));
  document.AddElement(path, "MICR1", "%s", micr.c_str());
  AString text;
  document.GetXmlText(text);
  ++m_activeItems;
  if (m_host) m_host->NewItem(m_deviceName, text);
  // Decides whether OnItemInPocket ends the feed. Numbers start at 1, so a requested count of 0
  // matches no item and the feed runs until another stop.
  if (item == m_itemCount) m_lastItem = true;
  MessageLog("Waiting for m_hNewItemCreated...");
  WaitForHost(m_events[0], "m_hNewItemCreated");
  MessageLog("ResetEvent(m_hNewItemCreated)");
  // Reset after the wait, so that the next document waits for its own ItemCreated and does not
  // pass on this one's signal.
  ResetEvent(m_events[0]);
}

// Takes a read document through the host's thread while the driver's thread waits.
// UM_SetItemOutputReady leads to UM_DoEndOfUpstreamData and that to UM_ItemInPocket, which sets
// the pocket event; then UM_DoItemFinished releases the semaphore. Only after that are the images
// released and the next page requested, so the mapped memory stays in place while the host is
// served in time.
void PluginMain::CbrDocRead() {
  PluginCallLogger scope("PluginMain::cbrDocRead()");
  BrenvikApiWrapper* w = m_wrapper.get();
  if (!w || m_shuttingDown) return;
  if (m_imageMapping) {
    w->MarkNextMappedImageComplete();
    // One read report comes per window: the document is whole with its last window.
    if (!w->ImageMapIsComplete()) return;
  }
  {
    // The same lock covers the sending of the images in OnDoEndOfUpstreamData, so they cannot be
    // released in the middle of it.
    std::lock_guard<std::mutex> g(m_imageLock);
    m_imagesValid = true;
  }
  {
    PluginCallLogger item("PluginMain::ProcessNewItem()");
    MessageLog("PostMessage(UM_SetItemOutputReady)");
    Post(UM_SetItemOutputReady, 0, 0);
    MessageLog("Waiting for m_hPocketEventFired...");
    WaitForHost(m_events[1], "m_hPocketEventFired");
    MessageLog("ResetEvent(m_hPocketEventFired)");
    ResetEvent(m_events[1]);
  }
  // Done after the pocket wait, not before: OnDoEndOfUpstreamData reads m_rawOcr while this thread
  // waits, and clearing it earlier would send an empty OCR line.
  m_thicknessPending = true;
  m_ocrPending = true;
  m_rawOcr[0] = '\0';
  if (m_itemFinishedSem) {
    MessageLog("PostMessage(UM_DoItemFinished,...)");
    // The semaphore travels in the message, so OnDoItemFinished releases exactly the handle that
    // is waited for here.
    Post(UM_DoItemFinished, 0, reinterpret_cast<LPARAM>(m_itemFinishedSem));
    MessageLog("Waiting for ItemFinishedSem...");
    WaitForHost(m_itemFinishedSem, "ItemFinishedSem");
    MessageLog("Waiting for ItemFinishedSem... complete");
  } else {
    ErrorLog(FormatText("CreateSemaphore error: %d\n", int(GetLastError())));
  }
  {
    // A late upstream message of this document finds its images gone, not released memory.
    std::lock_guard<std::mutex> g(m_imageLock);
    m_imagesValid = false;
    if (m_imageMapping) {
      w->ReleaseAllImages();
      w->ResetImageMapData();
    }
  }
  if (!m_shuttingDown) RequestNextItem();
}

// Posts a second message instead of sending the data directly, which places the upstream step
// behind the messages already in the queue.
LRESULT PluginMain::OnSetItemOutputReady(WPARAM, LPARAM) {
  PluginCallLogger scope("PluginMain::OnSetItemOutputReady()");
  MessageLog("PostMessage(UM_DoEndOfUpstreamData)");
  Post(UM_DoEndOfUpstreamData, 0, 0);
  return 0;
}

// Sends the OCR line and images of one document and then closes its upstream data. The item number
// comes from this method's own counter, so it has to run exactly once per announced item to stay
// level with m_newItemCounter.
LRESULT PluginMain::OnDoEndOfUpstreamData(WPARAM, LPARAM) {
  PluginCallLogger scope("PluginMain::OnDoEndOfUpstreamData()");
  const int32_t item = ++m_upstreamCounter;
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/ItemUpstreamData", path);
  document.AddElement(path, "ItemNumber", "%ld", long(item));
  // The OCR element is written only when both options are on; with either one off it is left out,
  // not sent empty.
  if (Value("/GenericOptions/OptionalDevices/NeedOcrReader1").CompareNoCase("true") == 0 &&
      Value("/GenericOptions/OptionalDevices/NeedOcr").CompareNoCase("true") == 0) {
    document.AddElement(path, "OCR1", "%s", TranslateDriverToVarrowOcrCodeLine(m_rawOcr).c_str());
  }
  const AString number = FormatText("%ld", long(item));
  {
    std::lock_guard<std::mutex> g(m_imageLock);
    if (m_imagesValid && m_wrapper) {
      int index = 0;
      // The index counts the selected images, not the slots. With front 1, front 3 and rear 1
      // selected, mapped images 0 and 1 are the fronts and 2 is the rear. The slot doubles as the
      // color type: 0 is "Bitonal", 1 "Grayscale" and 2 "Color".
      for (int i = 0; i < 3; ++i) {
        if (!m_frontImage[i]) continue;
        if (m_host) m_host->NewImage(m_deviceName, m_wrapper->GetMappedImageData(index), int32_t(m_wrapper->GetMappedImageSize(index)),
                         CreateNewImageXmlString(number, 0, i));
        ++index;
      }
      // With rear images only, the first of them is taken from mapped image 1 instead of 0.
      if (!m_anyFront) index = 1;
      for (int i = 0; i < 3; ++i) {
        if (!m_rearImage[i]) continue;
        if (m_host) m_host->NewImage(m_deviceName, m_wrapper->GetMappedImageData(index), int32_t(m_wrapper->GetMappedImageSize(index)),
                         CreateNewImageXmlString(number, 1, i));
        ++index;
      }
    }
  }
  AString text;
  document.GetXmlText(text);
  if (m_host) m_host->EndOfUpstreamData(m_deviceName, text);
  MessageLog("PostMessage(UM_ItemInPocket)");
  Post(UM_ItemInPocket, 0, 0);
  return 0;
}

LRESULT PluginMain::OnItemInPocket(WPARAM, LPARAM) {
  PluginCallLogger scope("PluginMain::OnItemInPocket()");
  // Without an upstream step in this feed there is no item to report, so the event stays unset.
  if (m_upstreamCounter == 0) {
    ErrorLog("Unable to find item for OnItemInPocket.");
    return 0;
  }
  MessageLog("SetEvent(m_hPocketEventFired)");
  SetEvent(m_events[1]);
  // With an exception open, its end reports the stop (ExceptionDetected).
  if (m_lastItem && !m_exceptionReported) {
    MessageLog("PostMessage(UM_FeedingStopped,FeedRequestFinished)");
    // The requested count has been reached: reason 0 marks a feed that finished as asked.
    Post(UM_FeedingStopped, 0, 0);
  }
  return 1;
}

namespace {

// The host's document of an item that is finished: its number and its state, named and numbered.
AString ItemFinishedText(int32_t item, const char* state, const char* stateNumber) {
  XmlFileInfo document;
  AString path;
  document.CreateElementPath("/ItemFinishedData", path);
  document.AddElement(path, "ItemNumber", "%ld", long(item));
  document.AddElement(path, "ItemState", "%s", state);
  document.AddElement(path, "ItemState#", "%s", stateNumber);
  AString text;
  document.GetXmlText(text);
  return text;
}

}  // namespace

// Tells the host first and releases the semaphore afterwards, so the driver's thread does not go
// on to release images before ItemFinished has returned. A zero lParam means that nobody waits.
LRESULT PluginMain::OnDoItemFinished(WPARAM, LPARAM lParam) {
  PluginCallLogger scope("PluginMain::OnDoItemFinished()");
  const AString text = ItemFinishedText(++m_finishedCounter, "VarrowItemInPocket", "2");
  // The count may already be 0 when an exception has closed the items in the meantime; the test
  // keeps it from going negative.
  if (m_activeItems > 0) --m_activeItems;
  if (m_host) m_host->ItemFinished(m_deviceName, text);
  if (HANDLE semaphore = reinterpret_cast<HANDLE>(lParam)) {
    if (!ReleaseSemaphore(semaphore, 1, nullptr)) {
      ErrorLog(FormatText("ReleaseSemaphore error: %d\n", int(GetLastError())));
    }
  }
  return 0;
}

void PluginMain::DeleteAllActiveItems() {
  PluginCallLogger scope("PluginMain:::DeleteAllActiveItems()");
  while (m_activeItems > 0) {
    // Works from the oldest open item to the newest: with 7 items announced and 2 active, the
    // numbers are 7 - 2 + 1 = 6 and then 7 - 1 + 1 = 7.
    const AString text = ItemFinishedText(m_newItemCounter - m_activeItems + 1, "VarrowItemDeleted", "4");
    --m_activeItems;
    if (m_host) m_host->ItemFinished(m_deviceName, text);
  }
}

// Every stop posted as UM_FeedingStopped, and the end of an exception, come through here. The
// reasons used in this plug-in are 0 for a completed count, 1 for no paper, 4 for a requested stop
// and 8 after an exception. The base class tells the host and queues the idle report; then the
// plug-in is ready for the next feed.
LRESULT PluginMain::OnFeedingStoppedMessage(WPARAM wParam, LPARAM) {
  PluginCallLogger scope("PluginMain::OnFeedingStopped()");
  FeedingStopped(int32_t(wParam));
  m_missingInkCartridge = false;
  m_transportState = TransportReadyToFeed;
  return 0;
}

// Replaces the driver's symbols one for one, so positions in the result match those in the raw
// line. The font option decides the meaning: ":12=3<" becomes "c12e3-" with CMC7 and "d12-3c" with
// any other value. Digits and other characters pass unchanged.
AString PluginMain::TranslateDriverToVarrowMicrCodeLine(const AString& raw) {
  PluginCallLogger scope("PluginMain::TranslateDriverToVarrowMicrCodeLine(%s)", raw.c_str());
  const bool cmc7 = m_uniqueOptions.GetXmlValue("/UniqueOptions/MICR/Font").CompareNoCase("CMC7") == 0;
  AString out;
  for (int i = 0; i < raw.GetLength(); ++i) {
    char c = raw[i];
    switch (c) {
      case '.': if (!cmc7) c = ' '; break;
      case ':': c = cmc7 ? 'c' : 'd'; break;
      case ';': c = 'b'; break;
      case '<': c = cmc7 ? '-' : 'c'; break;
      case '=': c = cmc7 ? 'e' : '-'; break;
      case '>': c = cmc7 ? 'd' : 'e'; break;
      case '?': if (!cmc7) c = '!'; break;
      case '@': c = '!'; break;
      default: break;
    }
    out += c;
  }
  MessageLog(FormatText("Translated to: %s", out.c_str()));
  return out;
}

// Translates only when the driver reports font 13: "A12D3C" becomes "d12-3c". Text in any other
// font is returned as read, and so is the raw line when there is no wrapper or the font cannot be
// read.
AString PluginMain::TranslateDriverToVarrowOcrCodeLine(const AString& raw) {
  PluginCallLogger scope("PluginMain::TranslateDriverToVarrowOcrCodeLine(%s)", raw.c_str());
  int32_t font = 0;
  if (!m_wrapper || m_wrapper->VdxParGet(VDXP_OCR_FONT, &font) != 0) {
    ErrorLog("Could not determine the OCR font so the Raw OCR is not translated.");
    return raw;
  }
  AString out = raw;
  if (font == 13) {
    out.Empty();
    for (int i = 0; i < raw.GetLength(); ++i) {
      char c = raw[i];
      switch (c) {
        case 'A': c = 'd'; break;
        case 'C': c = 'c'; break;
        case 'B': c = 'b'; break;
        case 'D': c = '-'; break;  // the dash; "d" is the transit symbol
        case '=': c = '-'; break;
        case '?': c = '!'; break;
        case '@': c = '!'; break;
        default: break;
      }
      out += c;
    }
  }
  MessageLog(FormatText("Translated to: %s", out.c_str()));
  return out;
}
