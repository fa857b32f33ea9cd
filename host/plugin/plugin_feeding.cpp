// Feeding and the document flow of the plug-in object: the batch start on the worker, the
// announcement of each document from the driver's decision callback, its images and upstream
// data, its finish, the end of the paper, and the driver's errors as host exceptions.
#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

#include "log_setup.h"
#include "plugin_main.h"
#include "text_ops.h"
#include "VdxParamIds.h"

namespace {

// Declared at file scope because the free helpers below and the PluginMain methods write to the
// same log; SendExceptionXML also flushes its held records before the host hears of an exception.
LogContext g_Log(LogSetupKind::Plain);
Logger& L() { return g_Log.GetLogger(); }

std::string Dec(long long v) { return std::to_string(v); }

// The report of one driver status.
struct ExceptionRow {
  // Severity, transport exception type, transport device and exception kind, in the order in which
  // ExceptionRowOf fills them by position and SendExceptionXML takes them.
  int severity, type, device, kind;
  const char* description;
  const char* instructions;
};

// Maps a driver status to the texts and codes for the host. For example VDX_JAM gives severity 1
// with kind ExceptionJam, while a status without a case gets the default row with severity 9.
// Several statuses may share a row, as VDX_POWERON, VDX_ABORTED and VDX_NOTREADY do.
ExceptionRow ExceptionRowOf(int status) {
  const int transport = TransportExceptionDeviceTransport;
  const int softwareError = TransportExceptionInternalSoftwareError;
  switch (status) {
    case VDX_NODEVICE:
      return {7, TransportExceptionTransportOffLine, transport, ExceptionDisconnected, "Scanner is not recognized",
              "Scanner is not recognized:\nEnsure the device is connected properly, and the driver is installed correctly."};
    case VDX_BADPARMNO:
      return {6, softwareError, transport, ExceptionDisconnected, "Incorrect parameter number",
              "Incorrect parameter number:\nPlease contact your software vendor."};
    case VDX_BADFILE:
      return {7, softwareError, transport, DriverExceptionBadFile, "File cannot be accessed",
              "File cannot be accessed:\nEnsure read and write permission are enabled."};
    case VDX_BADPARM:
      return {6, softwareError, transport, ExceptionDisconnected, "Incorrect parameter",
              "Incorrect parameter:\nPlease contact your software vendor."};
    case VDX_JAM:
      return {1, TransportExceptionJam, transport, ExceptionJam, "Document jam",
              "Document jam:\nPlease remove the document from the scanner and reprocess it."};
    case VDX_COVEROPEN:
      return {1, TransportExceptionCoverOpen, transport, ExceptionCoverOpen, "Cover is open",
              "Cover is open:\nPlease cover the scanner and continue."};
    case VDX_POWERON: case VDX_ABORTED: case VDX_NOTREADY:
      return {4, TransportExceptionDeviceError, transport, ExceptionDisconnected, "Scanner is not ready",
              "Scanner is not ready:\nPlease reset the scanner."};
    case VDX_NOTSELECTED:
      return {6, softwareError, transport, ExceptionDisconnected, "Driver not loaded correctly",
              "Driver not loaded correctly:\nPlease contact your software vendor."};
    case VDX_DOUBLEFEED:
      return {1, TransportExceptionDoubleFeed, TransportExceptionDeviceMainHopper, ExceptionDoubleFeed,
              "Double feed has occurred",
              "Double feed has occurred:\nPlease remove the document from the scanner and reprocess it."};
    case VDX_SKEWFEED:
      return {1, TransportExceptionMisfeed, transport, ExceptionJam, "Skewed document",
              "Skewed document:\nPlease remove the document from the scanner and reprocess it."};
    case VDX_NOCARTRIDGE:
      return {1, TransportExceptionEndorserInkCartridgeMissing, TransportExceptionDeviceRearEndorser,
              DriverExceptionCartridgeMissing, "Ink cartridge not detected",
              "Ink cartridge not detected:\nPlease insert ink cartridge or disable endorsements."};
    case VDX_DRIVERBUSY:
      return {6, softwareError, transport, ExceptionDisconnected, "Driver is busy performing another operation",
              "Driver is busy performing another operation:\nPlease contact your software vendor."};
    default:
      // The type TransportExceptionUnknown also serves as a marker: FireDeviceException compares
      // against it to find statuses without a report of their own. Another row given this type
      // would also trigger its check for a lost scanner.
      return {9, TransportExceptionUnknown, transport, ExceptionKindUnknown, "Scanner software error",
              "Scanner software error:\nPlease contact the scanner manufacturer."};
  }
}

// Returns a static string and never null, so SendExceptionXML can build a std::string from the
// result for its trace.
const char* ExceptionKindName(int kind) {
  // Indexed by the kind's value, so the order must follow the enumeration. The null entry at index
  // 15 keeps the later names in place, and a lookup of 15 ends in the unknown text like a value
  // out of range.
  static const char* const names[] = {
      "ExceptionNone", "ExceptionDocumentLost", "ExceptionJam", "ExceptionDoubleFeed", "ExceptionFreeTrack",
      "ExceptionImageCompression", "ExceptionFeedFailure", "ExceptionPrinterError", "ExceptionTooLateTooPocket",
      "ExceptionSoftwareOverload", "ExceptionDisconnected", "ExceptionDisconnectedFeeding",
      "ExceptionDocumentLostCover", "ExceptionCoverOpen", "ExceptionPocketFull", nullptr, "ExceptionFrankingFailed",
      "ExceptionEndorsementTooLong", "DriverExceptionCartridgeMissing", "DriverExceptionBadFile"};
  // Stops the build when a kind is added before DriverExceptionBadFile without a name here; with
  // 20 entries, DriverExceptionBadFile must be 19.
  static_assert(sizeof names / sizeof names[0] == DriverExceptionBadFile + 1, "one name per kind from 0");
  if (kind < 0 || kind >= int(sizeof names / sizeof names[0]) || !names[kind]) return "(exception unknown)";
  return names[kind];
}

// Frees a record together with the two arrays it owns. A null record is accepted, and so is a
// record without one of the arrays, since delete[] on null does nothing. The caller must drop its
// pointer afterwards, as ItemCompleted does by clearing the host's reference.
void DeleteItemInfo(ExtraItemInfo* info) {
  if (!info) return;
  delete[] info->MicrCharInfo;
  delete[] info->OcrCharPositions;
  delete info;
}

}  // namespace

// Checks and records the host's request, then posts UM_StartFeedingRequest; the driver is started
// later in OnStartFeedingRequest. True therefore means that the request was accepted, not that the
// scan runs: a failed start reaches the host afterwards as an exception or as the end of the
// batch.
bool PluginMain::StartFeeding(std::string deviceId, FeedSource source, int count) {
  auto trace = L().TraceReturning("PluginMain::StartFeeding", deviceId, source, count);
  // Nothing can feed without a driver library, and no batch has a negative number of items: the
  // request is refused before the device is reported feeding.
  {
    // The lock covers this check alone and is released before the base class is called. The driver
    // can still go away before the worker handles the request, which is why OnStartFeedingRequest
    // tests m_Driver again.
    std::lock_guard<std::mutex> lock(m_DriverLock);
    if (!m_Driver || !m_Driver->IsLoaded()) {
      L().Log("ERROR: StartFeeding() without a driver library. Ignoring request.");
      return trace.SetReturn(false);
    }
  }
  // Zero is let through. OnNewItemReady compares the item number with the count only when the
  // count is above zero, so a batch with count 0 has no last item and ends for another reason,
  // such as a stop or an empty hopper.
  if (count < 0) {
    L().Log("ERROR: StartFeeding() with the item count ", count, ". Ignoring request.");
    return trace.SetReturn(false);
  }
  if (!PluginBase::StartFeeding(deviceId, source, count)) return trace.SetReturn(false);
  // Read once, so that both comparisons judge the same state even if another thread changes it in
  // between.
  const TransportState state = m_TransportState;
  if (state == TransportFeeding || state == TransportExceptionInProgress) {
    const char* name = LogEnumName(LogEnum::DeviceState, GetDeviceState(deviceId));
    L().Log("StartFeeding() attempted in incorrect state of: ", name ? name : "Unknown", ". Ignoring request.");
    return trace.SetReturn(false);
  }
  // The source, the count and the state are stored before the message is posted, because the
  // handler reads them and may run as soon as the message is queued. VdxNoPaperCallBack also
  // ignores an end of paper unless the state is already TransportFeeding.
  m_FeedSource = source;
  m_FeedingStopRequested = false;
  m_RequestedItemCount = count;
  SetTransportState(TransportFeeding);
  L().Log("PluginMain::PutMessage(UM_StartFeedingRequest)");
  PostMessage(UM_StartFeedingRequest, 0, 0);
  return trace.SetReturn(true);
}

void PluginMain::OnStartFeedingRequest(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnStartFeedingRequest");
  // The three counters number the same documents at three stages: announced, upstream data sent,
  // finished. They restart together, so the third document is item 3 at each stage. This pairing
  // holds as long as the documents pass the stages in the same order.
  m_NewItemCounter = 0;
  m_UpstreamCounter = 0;
  m_FinishedCounter = 0;
  m_LastItemReached = false;
  // Zero means that no item of this batch is held back, which is what ItemHeldBack tests.
  m_FirstUnconfirmedItem = 0;
  // A unique_lock, because the failure paths release it before the host may be called. The host
  // can call back into methods that take m_DriverLock, such as StartFeeding, and a std::mutex
  // can't be locked twice by one thread.
  std::unique_lock<std::mutex> lock(m_DriverLock);
  if (!m_Driver) {
    // Shut down meanwhile: nothing feeds, and the host hears the end of the batch it started.
    lock.unlock();
    L().Log("ERROR: The driver library wrapper is gone: the batch ends at once.");
    PostMessage(UM_FeedingStopped, ExceptionDetected, 0);
    return;
  }
  m_Driver->SetNoPaperReportCount(0);
  m_Driver->SetExceptionReportCount(0);
  m_Driver->VdxParSet(VDXP_MAXDOCUMENT, m_RequestedItemCount);
  m_Driver->VdxParSet(VDXP_FEEDINGOPTION, m_FeedSource == FeedSourceManualDrop ? 2 : 0);
  const int status = m_Driver->VdxStartScan(nullptr, 0, 0);
  if (status == 0) {
    // Clears the image map before the first document is requested, just as CbrDocRead does between
    // documents. RequestNextItem then runs with the lock still held.
    m_Driver->ResetImageMapData();
    RequestNextItem();
    return;
  }
  lock.unlock();
  // The host was told feeding started: it hears the failure as it would a read error (an empty
  // hopper as the end of the paper).
  L().Log("ERROR: VdxStartScan failed: ", ErrorCodeToString(status));
  if (status == VDX_NOPAPER && m_FeedSource == FeedSourceMainHopper) {
    VdxNoPaperCallBack(0, 0, VDX_NOPAPER, 0);
    return;
  }
  FireDeviceException(status);
}

// The caller holds m_DriverLock, as both OnStartFeedingRequest and CbrDocRead do. The method takes
// no lock itself, and a start that fails comes back through ReadStartFailed while the caller still
// holds it.
void PluginMain::RequestNextItem() {
  auto trace = L().Trace("PluginMain::RequestNextItem");
  if (m_Driver) m_Driver->WrapperVdxReadPageStart();
}

// Inside RequestNextItem, with m_DriverLock held.
void PluginMain::ReadStartFailed(int32_t status, int32_t) {
  auto trace = L().Trace("PluginMain::ReadStartFailed", status);
  // With no read thread started, nothing of this document will ever report: the host hears the
  // failure as it would a read error (the end of the paper as such), or the batch would wait for ever.
  if (!m_Driver || m_Driver->GetStartedReadThreads() != 0) return;
  // Both ways out post a message and leave the host call to the handler, since m_DriverLock is
  // held here.
  if (status == VDX_NOPAPER) {
    VdxNoPaperCallBack(0, 0, VDX_NOPAPER, 0);
    return;
  }
  L().Log("PluginMain::PutMessage(UM_CallbackExceptionDetected)");
  // Widening through intptr_t keeps the sign of the status. A status of -5 travels as a large
  // unsigned value, and OnCallbackException casts it back to -5.
  PostMessage(UM_CallbackExceptionDetected, uintptr_t(intptr_t(status)), 0);
}

// Requests the stop without ending the batch itself. The host hears the end when
// VdxNoPaperCallBack next runs in the feeding state, finds m_FeedingStopRequested and posts the
// reason FeedStopRequested.
bool PluginMain::StopFeeding(std::string deviceId) {
  auto trace = L().TraceReturning("PluginMain::StopFeeding", deviceId);
  if (!PluginInterface::StopFeeding(deviceId)) {
    L().Log("ERROR: ", "PluginBase::StopFeeding() error");
    return trace.SetReturn(false);
  }
  L().Log("Calling VdxStopScan...");
  if (m_Driver) m_Driver->VdxStopScan();
  m_FeedingStopRequested = true;
  return trace.SetReturn(true);
}

bool PluginMain::ProcessItem(std::string deviceId, std::string xml) {
  auto trace = L().TraceReturning("PluginMain::ProcessItem", deviceId, xml);
  PluginInterface::ProcessItem(deviceId, xml);
  return trace.SetReturn(true);
}

bool PluginMain::SuspendItem(std::string deviceId, int item) {
  auto trace = L().TraceReturning("PluginMain::SuspendItem", deviceId, item);
  PluginInterface::SuspendItem(deviceId, item);
  return trace.SetReturn(true);
}

// Collects what the driver knows about the document, such as its code line, thickness, character
// records, OCR text and image quality, into an ExtraItemInfo, and hands it to OnNewItemReady,
// which takes over ownership.
void PluginMain::CbrMicr() {
  auto trace = L().Trace("PluginMain::CbrMicr");
  L().Log("Callback reason: CBR_MICR");
  // Held over the whole series of driver reads, so that the driver can't be taken away between
  // them; released before the host is involved.
  std::unique_lock<std::mutex> lock(m_DriverLock);
  if (!m_Driver) return;
  char codeLine[128] = {};
  int32_t micrLength = 0;
  int status = m_Driver->VdxParGet(VDXP_MICRDATALEN, &micrLength);
  L().Log("VdxParGet(VDXP_MICRDATALEN, \"", micrLength, "\") = ", ErrorCodeToString(status, VDXP_MICRDATALEN));
  // A negative length would turn into a huge size_t in the allocations below, so it counts as no
  // code line.
  if (micrLength < 0) micrLength = 0;
  if (micrLength != 0) {
    // Room for twice the reported length plus one: a length of 30 gives 61 bytes. The buffer
    // starts zeroed and its last byte is set to zero again after the read, so strlen finds an end
    // within it.
    std::vector<char> text(size_t(micrLength) * 2 + 1, 0);
    status = m_Driver->VdxParGet(VDXP_MICRDATA, text.data());
    text.back() = 0;
    L().Log("VdxParGet(VDXP_MICRDATA, \"", text.data(), "\") = ", ErrorCodeToString(status, VDXP_MICRDATA, -1));
    const size_t length = strlen(text.data());
    // A mismatch is logged and nothing more. The code line follows the text that was read, while
    // the number of character records follows the reported length.
    if (length != size_t(micrLength))
      L().Log("ERROR: (VDXP_MICRDATALEN == ", micrLength, ") != (strlen(VDXP_MICRDATA) == ", length, ")");
    // The code line holds 127 characters; a longer text keeps its first 127.
    strncpy(codeLine, text.data(), sizeof codeLine - 1);
  }
  std::string translated;
  TranslateDriverToVarrowMicrCodeLine(codeLine, translated);
  ExtraItemInfo* info = new (std::nothrow) ExtraItemInfo();
  if (!info) {
    L().Log("ERROR: Unable to allocate new item info memory!");
    return;
  }
  // The exchange reads and clears the flag in one step, so the thickness is fetched once per
  // document; CbrDocRead sets the flag again after the document's upstream stage.
  if (m_ReadThickness.exchange(false)) {
    status = m_Driver->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS, &info->Thickness);
    L().Log("VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS) = ", ErrorCodeToString(status, VDXP_LAST_DOCUMENT_THICKNESS));
    status = m_Driver->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MAX, &info->ThicknessMax);
    L().Log("VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MAX) = ",
            ErrorCodeToString(status, VDXP_LAST_DOCUMENT_THICKNESS_MAX));
    status = m_Driver->VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MIN, &info->ThicknessMin);
    L().Log("VdxParGet(VDXP_LAST_DOCUMENT_THICKNESS_MIN) = ",
            ErrorCodeToString(status, VDXP_LAST_DOCUMENT_THICKNESS_MIN));
  }
  info->MicrCharCount = micrLength;
  // With a length of 0 one element is still allocated, so an empty code line yields a valid
  // pointer with a count of 0. A null pointer therefore means that the allocation failed.
  info->MicrCharInfo = new (std::nothrow) MicrCharRecord[size_t(micrLength) + (micrLength == 0 ? 1 : 0)]();
  ReadMicrCharRecords(*m_Driver, info->MicrCharInfo, micrLength);
  // Keeps the count in step with the array, so that nobody who goes by the count indexes a null
  // pointer.
  if (!info->MicrCharInfo) info->MicrCharCount = 0;
  if (m_ReadOcr && m_GenericOptions.GetBool("OptionalDevices", "NeedOcr", false)) {
    const int current = m_Driver->GetCurrentMappedImage();
    if (current >= 0 && m_Driver->GetMappedImageSide(current) == 0) {
      // Cleared only once the current mapped image has passed the side test, so a callback that
      // comes while no suitable image is mapped leaves the OCR text to a later one.
      m_ReadOcr = false;
      int32_t ocrLength = 0;
      status = m_Driver->VdxParGet(VDXP_OCRDATALEN, &ocrLength);
      L().Log("VdxParGet(VDXP_OCRDATALEN, \"", ocrLength, "\") = ", ErrorCodeToString(status, VDXP_OCRDATALEN));
      if (ocrLength > 0) {
        std::vector<char> text(size_t(ocrLength) + 1, 0);
        status = m_Driver->VdxParGet(VDXP_OCRDATA, text.data());
        text.back() = 0;
        L().Log("VdxParGet(VDXP_OCRDATA, \"", text.data(), "\") = ", ErrorCodeToString(status, VDXP_OCRDATA, -1));
        if (text[0]) {
          // Kept in a member because DoEndOfUpstreamData needs the text after this callback has
          // returned. The terminator is written separately, since strncpy adds none when the text
          // fills the space.
          strncpy(m_OcrText, text.data(), sizeof m_OcrText - 1);
          m_OcrText[sizeof m_OcrText - 1] = 0;
          if (ocrLength >= 1024)
            L().Log("WARNING: OCR data truncated. Length exceeds the maximum of ", 1024, " characters.");
        }
        info->OcrCharPositions = new (std::nothrow) OcrCharRecord[size_t(ocrLength)]();
        // When the allocation fails the count becomes 0, and the loop below then makes no pass.
        info->OcrCharCount = info->OcrCharPositions ? ocrLength : 0;
        for (int32_t i = 0; i < info->OcrCharCount; ++i) {
          OcrCharRecord& r = info->OcrCharPositions[i];
          // The size and the index are filled in before the record's address goes to the driver,
          // so each call gets a record that names the character it is for.
          r.size = sizeof(OcrCharRecord);
          r.index = i;
          m_Driver->VdxParGet(VDXP_OCRCHARPOSITION, &r);
        }
      }
    }
  }
  if (m_GenericOptions.GetBool("OptionalDevices", "NeedIQA", false)) GetQelIQA(info);
  // OnNewItemReady calls the host and may wait for its answer. With the lock still held, a host
  // thread in StartFeeding or the worker in ProvideImages would be blocked for that time.
  lock.unlock();
  OnNewItemReady(translated, info);
}

// The caller must hold m_DriverLock and have checked both m_Driver and the record, as CbrMicr
// does; nothing is tested here.
void PluginMain::GetQelIQA(ExtraItemInfo* info) {
  auto trace = L().Trace("PluginMain::GetQelIQA");
  const struct {
    int id;
    int32_t* value;
  } reads[] = {{VDXP_IQA_BRIGHTNESS_RESULT, &info->IqaBrightnessResult},
               {VDXP_IQA_BRIGHTNESS_VALUE, &info->IqaBrightnessValue},
               {VDXP_IQA_FILESIZE_RESULT, &info->IqaFileSizeResult},
               {VDXP_IQA_FILESIZE_VALUE, &info->IqaFileSizeValue}};
  for (const auto& r : reads) {
    const int status = m_Driver->VdxParGet(r.id, r.value);
    L().Log("VdxParGet(", GetParameterName(r.id), ") = ", ErrorCodeToString(status, r.id));
  }
}

// Announces the item and waits until the host confirms it, then attaches the record to the host's
// item. The record is owned here until then. If the plug-in stops first it is freed; otherwise
// ItemCompleted later fetches it back from the host and frees it.
void PluginMain::OnNewItemReady(const std::string& codeLine, ExtraItemInfo* info) {
  auto trace = L().Trace("PluginMain::OnNewItemReady", codeLine);
  // Raised before use, so the first item of a batch is number 1 and 0 stays free to mean "none" in
  // m_FirstUnconfirmedItem.
  const int32_t item = ++m_NewItemCounter;
  XmlFileInfo document;
  std::string path, xml;
  document.AddElement("/NewItemData", path);
  document.AddChildElement(path, "ItemNumber", Dec(item), false);
  document.AddChildElement(path, "MICR1", codeLine, true);
  document.ToString(xml);
  // Counted before the host is called, so that DeleteAllActiveItems covers the item from the
  // moment the host may know of it.
  ++m_ActiveItems;
  VarrowInterface* host = GetVarrowInterface();
  if (host) host->NewItemEx(GetDeviceId(), xml);
  // With 3 items requested, item 3 sets the flag, and the next end of paper is reported as
  // FeedRequestFinished instead of MainHopperEmpty.
  if (m_RequestedItemCount > 0 && m_RequestedItemCount == item) m_LastItemReached = true;
  CountStep();
  // After an item the host did not confirm in time, the items still coming are deleted when the
  // exception ends: none of them waits for the host.
  const bool heldBack = ItemHeldBack(item);
  L().Log("Waiting for m_hNewItemCreated...");
  // The order matters: when several handles are signalled, WaitForMultipleObjects returns the
  // lowest index. A confirmation that has arrived thus wins over a stop or shutdown that comes at
  // the same time.
  const HANDLE waits[] = {m_hNewItemCreated.Handle(), m_hStopping.Handle(), m_hShutdownStarted.Handle()};
  // An item held back doesn't wait at all. It takes the result of the shutdown event, which leads
  // past the stop and timeout branches, and heldBack is tested first below to tell the two cases
  // apart.
  const DWORD waited = heldBack ? WAIT_OBJECT_0 + 2 : WaitForMultipleObjects(3, waits, FALSE, m_ItemCreatedBoundMs);
  if (waited == WAIT_OBJECT_0 + 1) {
    // The plug-in goes away: the host never gets the record.
    L().Log("ERROR: The plug-in shuts down before the host confirmed item ", item, ".");
    DeleteItemInfo(info);
    return;
  }
  if (heldBack) {
    L().Log("Item ", item, " is held back: it goes on without the host's confirmation.");
  } else if (waited == WAIT_OBJECT_0 + 2) {
    L().Log("The plug-in shuts down: item ", item, " goes on without the host's confirmation.");
  } else if (waited == WAIT_TIMEOUT) {
    // The driver's image thread may not wait for ever. The host caused it: the scan is stopped,
    // the host hears its own fault, and this item and the ones after it are deleted, not sent on.
    L().Log("ERROR: The host did not confirm item ", item, " in time.");
    int32_t none = 0;
    // Stores the number only while the field is still 0, so the first unconfirmed item stays the
    // limit. If item 4 is stored, a later timeout for item 6 leaves it at 4.
    m_FirstUnconfirmedItem.compare_exchange_strong(none, item);
  } else if (waited != WAIT_OBJECT_0) {
    L().Log("ERROR: Waiting for m_hNewItemCreated failed: ", GetLastError());
  }
  // Comes after the wait, because the reference is attached to an item which the host normally has
  // created by then. It also runs after a timeout, which leaves the record with the host.
  if (host) host->SetItemReference(GetDeviceId(), info, item);
  if (waited == WAIT_TIMEOUT && !heldBack) {
    // The item's record goes to the host before the exception does: nothing of the item follows
    // the exception while the host handles it.
    L().Log("PluginMain::PutMessage(UM_CallbackExceptionDetected)");
    // The second argument carries the item number, which OnCallbackException passes to
    // OnItemNotConfirmed for the text of the report.
    PostMessage(UM_CallbackExceptionDetected, uintptr_t(intptr_t(kItemNotConfirmed)), uintptr_t(item));
  }
  L().Log("ResetEvent(m_hNewItemCreated)");
  // Clears a confirmation that has arrived by now, even one that came just after the timeout, so
  // that the next item doesn't take it for its own.
  ResetEvent(m_hNewItemCreated.Handle());
}

// True for the first unconfirmed item and those after it: with 5 stored, items 5 and 6 are held
// back and item 4 is not. With 0 stored, no item is.
bool PluginMain::ItemHeldBack(int32_t item) const {
  // Copied once, so that both tests use the same value although another thread may set the field
  // meanwhile.
  const int32_t first = m_FirstUnconfirmedItem;
  return first != 0 && item >= first;
}

// The host's answer to NewItemEx. It sets the event on which OnNewItemReady waits on another
// thread, or may set it from inside the NewItemEx call itself, since the event stays set until the
// wait sees it.
bool PluginMain::ItemCreated(std::string deviceId, int item) {
  auto trace = L().TraceReturning("PluginMain::ItemCreated", deviceId, item);
  L().Log("SetEvent(m_hNewItemCreated)");
  SetEvent(m_hNewItemCreated.Handle());
  return trace.SetReturn(true);
}

// Closes one document on the read thread. Once its images are complete, the worker sends the
// upstream data and then the finish while this thread waits for each, and only afterwards are the
// images released and the next document requested. That order keeps one document's image pointers
// valid until the host has been given them.
void PluginMain::CbrDocRead() {
  auto trace = L().Trace("PluginMain::CbrDocRead");
  {
    std::lock_guard<std::mutex> lock(m_DriverLock);
    if (!m_Driver) return;
    // The lock ends with this block. It must not be held over the waits below: the worker takes it
    // in ProvideImages, so both threads would wait for each other.
    if (m_ImageMapInUse) {
      m_Driver->MarkNextMappedImageComplete();
      // Called again as further images arrive; all but the call that completes the map return
      // here.
      if (!m_Driver->ImageMapIsComplete()) return;
    }
  }
  if (!ProcessNewItem()) return;
  m_ReadThickness = true;
  m_ReadOcr = true;
  // Cleared after ProcessNewItem has returned, because DoEndOfUpstreamData reads the text during
  // that call. This way a document without OCR text doesn't show its predecessor's.
  m_OcrText[0] = 0;
  // Starts at 0 with a maximum of 1, so the wait below lasts until DoItemFinished has released it.
  // The handle travels in the message, and it is closed here, not by the worker.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  if (semaphore) {
    L().Log("PluginMain::PutMessage(UM_DoItemFinished,...)");
    PostMessage(UM_DoItemFinished, 0, reinterpret_cast<uintptr_t>(semaphore));
    L().Log("Waiting for ItemFinishedSem...");
    const HANDLE waits[] = {semaphore, m_hStopping.Handle()};
    // The stop event is part of the wait because a stopped worker would never release the
    // semaphore, and the wait has no time limit.
    const bool stopping = WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    L().Log("Waiting for ItemFinishedSem... complete");
    CloseHandle(semaphore);
    if (stopping) return;  // the worker has stopped: nothing of the plug-in is touched any more
  } else {
    L().Log("ERROR: CreateSemaphore error: ", GetLastError(), "\n");
  }
  std::lock_guard<std::mutex> lock(m_DriverLock);
  if (!m_Driver) {
    // The plug-in was shut down meanwhile: its driver is ending and hears nothing more from here.
    L().Log("The driver library wrapper is gone: no image released, no next document requested.");
    return;
  }
  if (m_ImageMapInUse) {
    // The host was handed pointers to the driver's image memory, so the release has to follow
    // DoItemFinished. The map is reset before the next request, or the next document would be
    // counted into the old entries.
    m_Driver->ReleaseAllImages();
    m_Driver->ResetImageMapData();
  }
  RequestNextItem();
}

// Starts a chain on the worker: OnSetItemOutputReady, DoEndOfUpstreamData and OnItemInPocket, the
// last of which sets the event awaited here. Returns false when the worker has stopped, and the
// caller must then leave without touching the plug-in.
bool PluginMain::ProcessNewItem() {
  auto trace = L().Trace("PluginMain::ProcessNewItem");
  L().Log("PluginMain::PutMessage(UM_SetItemOutputReady)");
  PostMessage(UM_SetItemOutputReady, 0, 0);
  L().Log("Waiting for m_hPocketEventFired...");
  const HANDLE waits[] = {m_hPocketEventFired.Handle(), m_hStopping.Handle()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return false;
  L().Log("ResetEvent(m_hPocketEventFired)");
  // Reset for the next document, whose wait would otherwise end before its own upstream data has
  // gone out.
  ResetEvent(m_hPocketEventFired.Handle());
  return true;
}

void PluginMain::OnSetItemOutputReady(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnSetItemOutputReady");
  L().Log("PluginMain::PutMessage(UM_DoEndOfUpstreamData)");
  PostMessage(UM_DoEndOfUpstreamData, 0, 0);
}

void PluginMain::DoEndOfUpstreamData(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::DoEndOfUpstreamData");
  // The message carries no item number, so the counter supplies it. It has to be raised for items
  // held back too, or the following items would get wrong numbers.
  const int32_t number = ++m_UpstreamCounter;
  const std::string item = Dec(number);
  CountStep();
  if (ItemHeldBack(number)) {
    // Deleted when the exception ends: nothing of it goes to the host, the read thread goes on.
    L().Log("Item ", number, " is held back: no images, no upstream data.");
    // Still posted for an item held back: OnItemInPocket must set the event, or ProcessNewItem
    // would wait on the read thread until the plug-in stops.
    PostMessage(UM_ItemInPocket, 0, 0);
    return;
  }
  XmlFileInfo document;
  std::string path, xml;
  document.AddElement("/ItemUpstreamData", path);
  document.AddChildElement(path, "ItemNumber", item, false);
  if (m_GenericOptions.GetBool("OptionalDevices", "NeedOcr", false) &&
      m_GenericOptions.GetBool("OptionalDevices", "NeedOcrReader1", false)) {
    std::string ocr;
    // Takes m_DriverLock itself to ask for the font, so the lock must not be held here.
    TranslateDriverToVarrowOcrCodeLine(m_OcrText, ocr);
    document.AddChildElement(path, "OCR1", ocr, true);
  }
  document.ToString(xml);
  // The images go first, so the host has them when EndOfUpstreamData tells it that the item's data
  // is complete.
  ProvideImages(item);
  if (VarrowInterface* host = GetVarrowInterface()) host->EndOfUpstreamData(GetDeviceId(), xml);
  L().Log("PluginMain::PutMessage(UM_ItemInPocket)");
  PostMessage(UM_ItemInPocket, 0, 0);
}

void PluginMain::OnItemInPocket(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnItemInPocket");
  if (m_UpstreamCounter != 0) {
    L().Log("SetEvent(m_hPocketEventFired)");
    SetEvent(m_hPocketEventFired.Handle());
  } else {
    L().Log("ERROR: ", "Unable to find item for OnItemInPocket.");
  }
}

// Reports the item as finished and then releases the semaphore on which CbrDocRead waits. Each
// path has to release it, since the read thread has no time limit there.
void PluginMain::DoItemFinished(uintptr_t, uintptr_t lparam) {
  auto trace = L().Trace("PluginMain::DoItemFinished");
  const int32_t number = ++m_FinishedCounter;
  const std::string item = Dec(number);
  CountStep();
  HANDLE semaphore = reinterpret_cast<HANDLE>(lparam);
  // Returns without lowering m_ActiveItems, so that DeleteAllActiveItems reports the item as
  // deleted when the exception ends. Reporting it here as well would finish it twice.
  if (ItemHeldBack(number)) {
    L().Log("Item ", number, " is held back: it stays active until it is deleted.");
    if (semaphore && !ReleaseSemaphore(semaphore, 1, nullptr)) L().Log("ReleaseSemaphore error: ", GetLastError(), "\n");
    return;
  }
  // The image map is still the one of this document, because CbrDocRead resets it only after the
  // semaphore below is released.
  ProvideImages(item);
  XmlFileInfo document;
  std::string path, xml;
  document.AddElement("/ItemFinishedData", path);
  document.AddChildElement(path, "ItemNumber", item, false);
  document.AddChildElement(path, "ItemState", "VarrowItemInPocket", false);
  document.AddChildElement(path, "ItemState#", "2", false);
  document.ToString(xml);
  // Lowered before the host is called, so the item no longer counts among those which
  // DeleteAllActiveItems would report as deleted.
  --m_ActiveItems;
  if (VarrowInterface* host = GetVarrowInterface()) host->ItemFinished(GetDeviceId(), xml);
  // Released last, after the host's call has returned: the read thread then gives the images back
  // to the driver.
  if (semaphore && !ReleaseSemaphore(semaphore, 1, nullptr))
    L().Log("ReleaseSemaphore error: ", GetLastError(), "\n");
}

// Ends the life of the record that OnNewItemReady attached to the item: it is fetched from the
// host, freed, and the reference replaced by null. A repeated call would then find null, which
// DeleteItemInfo ignores.
bool PluginMain::ItemCompleted(std::string deviceId, int item) {
  auto trace = L().TraceReturning("PluginMain::ItemCompleted", deviceId, item);
  PluginInterface::ItemCompleted(deviceId, item);
  VarrowInterface* host = GetVarrowInterface();
  void* reference = nullptr;
  if (!host || !host->GetItemReference(deviceId, reference, item)) {
    L().Log("ERROR: ", "Unable to GetItemReference. Returning");
    return trace.SetReturn(false);
  }
  DeleteItemInfo(static_cast<ExtraItemInfo*>(reference));
  host->SetItemReference(deviceId, nullptr, item);
  return trace.SetReturn(true);
}

// Turns the end of the paper into the reason the batch ended. The arguments are merely traced, so
// the other methods here can call it with zeros. It takes no driver lock itself, as
// ReadStartFailed calls it with that lock held.
void PluginMain::VdxNoPaperCallBack(uint32_t reason, uint32_t page, uint32_t status, uint32_t expected) {
  auto trace = L().Trace("PluginMain::VdxNoPaperCallBack", reason, page, status, expected);
  // An end of paper that comes during an exception is dropped; the batch is then ended by
  // OnEndedExceptionHandling.
  if (m_TransportState != TransportFeeding) {
    L().Log("NOPAPER ignored; Varrow is not in feeding state.");
    return;
  }
  // The order of the tests sets the priority: a stop asked for by the host wins over a reached
  // count, and that over an empty hopper. With a manual drop and neither of the first two, nothing
  // is posted and the batch goes on waiting for a document.
  if (m_FeedingStopRequested) {
    L().Log("PluginMain::PutMessage(UM_FeedingStopped,FeedStopRequested)");
    PostMessage(UM_FeedingStopped, FeedStopRequested, 0);
    m_FeedingStopRequested = false;
  } else if (m_LastItemReached) {
    L().Log("PluginMain::PutMessage(UM_FeedingStopped,FeedRequestFinished)");
    PostMessage(UM_FeedingStopped, FeedRequestFinished, 0);
  } else if (m_FeedSource == FeedSourceMainHopper) {
    L().Log("PluginMain::PutMessage(UM_FeedingStopped, MainHopperEmpty)");
    PostMessage(UM_FeedingStopped, MainHopperEmpty, 0);
  }
}

void PluginMain::OnFeedingStopped(uintptr_t wparam, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnFeedingStopped", FeedingStoppedReason(int32_t(wparam)));
  // Ready before the host hears of it: a host that starts the next batch from DeviceIsIdle is
  // not refused.
  SetTransportState(TransportReadyToFeed);
  FeedingStopped(FeedingStoppedReason(int32_t(wparam)));
}

void PluginMain::OnDeviceIsIdle(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnDeviceIsIdle");
  // The state is changed before the host is told, so a host that asks from inside DeviceIsIdle
  // already sees the device idle.
  SetDeviceState(GetDeviceId(), DeviceState_Idle);
  if (VarrowInterface* host = GetVarrowInterface()) host->DeviceIsIdle(GetDeviceId());
}

// Reports each item that was announced but not finished as deleted, oldest first, so that the host
// can close it. The count of active items falls with each pass, which ends the loop.
void PluginMain::DeleteAllActiveItems() {
  auto trace = L().Trace("PluginMain::DeleteAllActiveItems");
  while (m_ActiveItems > 0) {
    // Relies on items finishing in the order they were announced, so the active ones are the
    // newest. With 7 announced and 2 active, the first pass gives 7 - 2 + 1 = 6 and the second 7 -
    // 1 + 1 = 7.
    const int32_t item = m_NewItemCounter - m_ActiveItems + 1;
    XmlFileInfo document;
    std::string path, xml;
    document.AddElement("/ItemFinishedData", path);
    document.AddChildElement(path, "ItemNumber", Dec(item), false);
    document.AddChildElement(path, "ItemState", "VarrowItemDeleted", false);
    document.AddChildElement(path, "ItemState#", "4", false);
    document.ToString(xml);
    --m_ActiveItems;
    if (VarrowInterface* host = GetVarrowInterface()) host->ItemFinished(GetDeviceId(), xml);
  }
}

// Images and code lines.

void PluginMain::ProvideImages(const std::string& itemNumber) {
  auto trace = L().Trace("PluginMain::ProvideImages", itemNumber);
  VarrowInterface* host = GetVarrowInterface();
  // The images are taken from the wrapper under its lock; the host gets them after (they stay the
  // driver's until the read thread releases them once the item is finished).
  struct Image {
    const uint8_t* data;
    int size;
    std::string xml;
  };
  std::vector<Image> images;
  std::unique_lock<std::mutex> lock(m_DriverLock);
  if (!m_Driver) return;
  // Walks through the image map: the wanted front images come first, then the rear ones. The order
  // of the two tables below must match the order of the map's entries, or an image would be sent
  // with another one's description.
  int index = 0;
  int frontEntries = 0;
  auto send = [&](TransportSide side, ImageColorType color) {
    // Stores the pointer and size, not a copy of the pixels, so the data must stay mapped until
    // the host's calls below have returned.
    images.push_back({static_cast<const uint8_t*>(m_Driver->GetMappedImageData(index)),
                      int(m_Driver->GetMappedImageSize(index)), CreateNewImageXmlString(itemNumber, side, color)});
    ++index;
  };
  const struct {
    bool wanted;
    ImageColorType color;
  } front[] = {{m_NeedFrontImage1, ImageColorTypeBitonal},
               {m_NeedFrontImage2, ImageColorTypeGrayscale},
               {m_NeedFrontImage3, ImageColorTypeColor},
               {m_NeedFrontUVBitonalImage, ImageColorTypeBitonalUV},
               {m_NeedFrontUVGrayscaleImage, ImageColorTypeGrayscaleUV}};
  for (const auto& f : front) {
    // Only the first three wanted front images have an entry in the map.
    if (!f.wanted || frontEntries >= 3) continue;
    ++frontEntries;
    send(TransportFront, f.color);
  }
  // With no front image needed, entry 0 is passed over and the first rear image is taken from
  // entry 1.
  if (!m_FrontImagesNeeded) ++index;  // the front window 1 the map holds anyway
  const struct {
    bool wanted;
    ImageColorType color;
  } rear[] = {{m_NeedRearImage1, ImageColorTypeBitonal},
              {m_NeedRearImage2, ImageColorTypeGrayscale},
              {m_NeedRearImage3, ImageColorTypeColor}};
  for (const auto& r : rear)
    if (r.wanted) send(TransportRear, r.color);
  // The host is called without the lock, since its handling of an image may take time or lead back
  // into the plug-in.
  lock.unlock();
  if (host)
    for (const Image& image : images) host->NewImage(GetDeviceId(), image.data, image.size, image.xml);
}

// Replaces the driver's symbol characters by the host's and leaves digits and other characters
// alone. The Font option picks the table, E13B unless it says CMC7: "12:34<" becomes "12d34c" with
// E13B and "12c34-" with CMC7.
void PluginMain::TranslateDriverToVarrowMicrCodeLine(const std::string& driverText, std::string& result) {
  auto trace = L().Trace("PluginMain::TranslateDriverToVarrowMicrCodeLine", driverText);
  result = driverText;
  const bool cmc7 = Zor::Util::EqualsIgnoreCase(m_UniqueOptions.GetString("Micr", "Font", "E13B"), "CMC7");
  // The three tables are read by position and must stay equally long: the character found at one
  // place here is replaced by the one at the same place in the font's table.
  static const char kDriver[] = ".:;<=>?@";
  static const char kCmc7[] = ".cb-ed?!";
  static const char kE13b[] = " dbc-e!!";
  for (char& c : result) {
    const char* at = strchr(kDriver, c);
    // strchr also finds the terminating zero, so a zero character would match at the table's end;
    // the test of c keeps it out.
    if (c && at) c = (cmc7 ? kCmc7 : kE13b)[at - kDriver];
  }
  L().Log("Translated to: ", result);
}

// Translates only when the driver reports font 13, for example "12A3D" to "12d3-". With another
// font, or when the font can't be read, the driver's text is passed on as it is. Takes
// m_DriverLock itself, so the caller must not hold it.
void PluginMain::TranslateDriverToVarrowOcrCodeLine(const std::string& driverText, std::string& result) {
  auto trace = L().Trace("PluginMain::TranslateDriverToVarrowOcrCodeLine", driverText);
  result = driverText;
  int32_t font = 0;
  std::unique_lock<std::mutex> lock(m_DriverLock);
  // A missing driver is treated like a failed read, so both take the same way out below.
  const int status = m_Driver ? m_Driver->VdxParGet(VDXP_OCR_FONT, &font) : VDX_NODEVICE;
  lock.unlock();
  if (status != 0) {
    L().Log("ERROR: ", "Could not determine the OCR font so the Raw OCR is not translated.");
  } else if (font == 13) {
    static const char kDriver[] = "ABCD=?@";
    static const char kHost[] = "dbc--!!";
    for (char& c : result) {
      const char* at = strchr(kDriver, c);
      if (c && at) c = kHost[at - kDriver];
    }
  }
  L().Log("Translated to: ", result);
}

// Exceptions.

void PluginMain::VdxExceptionCallBack(uint32_t value) {
  const int status = int(int32_t(value));
  auto trace = L().Trace("PluginMain::VdxExceptionCallBack", status);
  if (status == 0) return;
  if (status == VDX_NOCARTRIDGE) m_NoInkCartridge = true;
  L().Log("PluginMain::PutMessage(UM_CallbackExceptionDetected)");
  PostMessage(UM_CallbackExceptionDetected, uintptr_t(intptr_t(status)), 0);
}

// Receives both driver statuses and kItemNotConfirmed, which comes from OnNewItemReady and uses
// the second argument for the item number. It is sorted out first, as it has its own report and no
// row in the status table.
void PluginMain::OnCallbackException(uintptr_t wparam, uintptr_t lparam) {
  const int status = int(intptr_t(wparam));
  auto trace = L().Trace("PluginMain::OnCallbackException", ErrorCodeToString(status));
  if (status == kItemNotConfirmed) {
    OnItemNotConfirmed(int32_t(lparam));
    return;
  }
  if (status != 0) FireDeviceException(status);
}

void PluginMain::OnItemNotConfirmed(int32_t item) {
  auto trace = L().Trace("PluginMain::OnItemNotConfirmed", item);
  {
    // Held just for the stop call, so it is free again before SendExceptionXML calls the host.
    std::lock_guard<std::mutex> lock(m_DriverLock);
    L().Log("Calling VdxStopScan...");
    if (m_Driver) m_Driver->VdxStopScan();
  }
  SetTransportState(TransportExceptionInProgress);
  // One exception at a time is shown to the host. The scan is stopped in any case, and the item is
  // deleted along with the others when the exception in progress ends.
  if (m_ExceptionInProgress) {
    L().Log("Warning: The host did not confirm item ", item, " while handling a previous exception.");
    return;
  }
  m_ExceptionInProgress = true;
  const std::string text = "The application did not accept the new item " + Dec(item) + " in time";
  // The last argument turns off the message file, so the text with the item number reaches the
  // host unchanged.
  SendExceptionXML(GetDeviceId(), 6, TransportExceptionInternalSoftwareError, TransportExceptionDeviceTransport,
                   ExceptionSoftwareOverload, kItemNotConfirmed, text,
                   text + ":\nPlease restart the application; if it happens again, contact your software vendor.",
                   false);
}

// Decides what a status means for the host: a report, or simply the end of the batch. The
// transport leaves the feeding state first, so an end of paper that follows is ignored by
// VdxNoPaperCallBack.
void PluginMain::FireDeviceException(int status) {
  auto trace = L().Trace("PluginMain::FireDeviceException", status);
  L().Log("Error string: ", ErrorCodeToString(status), ".");
  SetTransportState(TransportExceptionInProgress);
  if (m_ExceptionInProgress) {
    L().Log("Warning: Received WMPAR_SORTER_EXCEPTION while handling a previous exception.");
    return;
  }
  // A status without a report of its own (a read that lost the scanner ends with VDX_UNKNOWN) is
  // the scanner's absence when the scanner no longer answers: the operator is told so.
  if (status != VDX_NODEVICE && status != VDX_CANCEL && status != VDX_DELIVERYFULL &&
      ExceptionRowOf(status).type == TransportExceptionUnknown && m_Driver &&
      m_Driver->VdxParGet(VDXP_SCANNER_STATUS, nullptr) == VDX_NODEVICE) {
    L().Log("The scanner is gone: ", ErrorCodeToString(status), " reported as ", ErrorCodeToString(VDX_NODEVICE), ".");
    status = VDX_NODEVICE;
  }
  if (status == VDX_OK || status == VDX_NOPAPER || status == VDX_CANCEL || status == VDX_DELIVERYFULL) {
    // Nothing goes to the host for these; without an exception document the batch ends as the
    // end of the paper would end it, or the transport would stay blocked.
    PostMessage(UM_FeedingStopped, ExceptionDetected, 0);
    return;
  }
  ReportException(status, GetDeviceId(), true);
}

// Marks the exception as in progress and, if asked to, tells the host. ExceptionProcessing passes
// false for send: the host is already handling an exception and gets its answer through the flag,
// not as a second report.
void PluginMain::ReportException(int status, const std::string& deviceId, bool send) {
  auto trace = L().Trace("PluginMain::ReportException", status, deviceId, send);
  if (status == VDX_OK || status == VDX_NOPAPER || status == VDX_CANCEL || status == VDX_DELIVERYFULL) return;
  const ExceptionRow row = ExceptionRowOf(status);
  SetTransportState(TransportExceptionInProgress);
  m_ExceptionInProgress = true;
  if (send)
    SendExceptionXML(deviceId, row.severity, row.type, row.device, row.kind, status, row.description,
                     row.instructions);
}

// Builds the exception document, puts the device and the transport into their exception states and
// then informs the host. The caller sets m_ExceptionInProgress beforehand.
void PluginMain::SendExceptionXML(const std::string& deviceId, int severity, int type, int device, int kind,
                                  int status, std::string description, std::string instructions,
                                  bool useMessageFile) {
  auto trace = L().Trace("PluginMain::SendExceptionXML", deviceId, severity, type, device,
                         std::string(ExceptionKindName(kind)), status, description, instructions);
  const std::string name = GetStatusName(status);
  const std::string message = useMessageFile ? GetExceptionMessage("MessagesText", name) : std::string();
  if (!message.empty()) {
    // A text from the file is split after its first full stop: "Jam. Remove it." gives the
    // description "Jam." and the instructions " Remove it.", with the space kept. Without a full
    // stop the whole text becomes the instructions and the description is empty.
    const size_t dot = message.find('.');
    if (dot == std::string::npos) {
      description.clear();
      instructions = message;
    } else {
      description = message.substr(0, dot + 1);
      instructions = message.substr(dot + 1);
    }
  }
  const char* typeName = LogEnumName(LogEnum::TransportException, type);
  // The range is checked before the lookup; a value outside 0 to 22 gets the unknown name below,
  // while its number is still sent.
  const char* deviceName = device >= 0 && device <= 22 ? LogEnumName(LogEnum::TransportExceptionDevice, device) : nullptr;
  XmlFileInfo document;
  std::string path, oemPath, xml;
  document.AddElement("/Exception", path);
  document.AddChildElement(path, "Severity", Dec(severity), false);
  document.AddChildElement(path, "Type", typeName ? typeName : "TransportExceptionUnknown", false);
  document.AddChildElement(path, "Type#", Dec(type), false);
  document.AddChildElement(path, "Device", deviceName ? deviceName : "TransportExceptionDeviceUnknown", false);
  document.AddChildElement(path, "Device#", Dec(device), false);
  document.AddChildElement(path, "Description", description, true);
  document.AddChildElement(path, "Instructions", instructions, true);
  // The driver's own status travels in a nested element, so the host can show it even where
  // several statuses share one type.
  document.AddElement(path + "/OEM_Error", oemPath);
  document.AddChildElement(oemPath, "Name", name, false);
  document.AddChildElement(oemPath, "Number", Dec(status), false);
  document.ToString(xml);
  // Both states change before the host is called, so a host that queries the device from its
  // handler finds it handling an exception.
  ChangeDeviceState(deviceId, DeviceState_HandlingException);
  SetTransportState(TransportExceptionInProgress);
  // The log up to the exception goes to disk before the host hears of it, whatever becomes of the
  // process then.
  g_Log.GetContext().GetLogger().DumpHeldRecords();
  if (VarrowInterface* host = GetVarrowInterface()) host->StartedExceptionHandling(deviceId, xml);
}

// Looks up a replacement text in exception.msg. An empty result means that the file is absent or
// the entry is empty; when the file has no such entry, the key itself comes back, as it is passed
// as the default.
std::string PluginMain::GetExceptionMessage(const std::string& section, const std::string& key) {
  auto trace = L().TraceReturning("PluginMain::GetExceptionMessage", section, key);
  const std::string file = GetLocalDataDirectory() + "\\exception.msg";
  // Opened just to learn whether the file is there, because the profile call would return the
  // default for a missing file too.
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return trace.SetReturn(std::string());
  fclose(f);
  char buffer[512] = {};
  // At most 511 characters fit with the terminator; a longer entry is cut off.
  GetPrivateProfileStringA(section.c_str(), key.c_str(), key.c_str(), buffer, sizeof buffer, file.c_str());
  std::string text = buffer;
  // A profile entry is a single line, so a line break is written there as a backslash followed by
  // n. The two characters become one newline, and the search goes on behind it.
  for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
  return trace.SetReturn(text);
}

// Answers the host's question whether the exception can end. If the scanner still reports a fault
// such as an open cover, the flag is set to false and the exception stays in progress.
bool PluginMain::ExceptionProcessing(std::string deviceId, bool& flag, std::string& xml) {
  auto trace = L().TraceReturning("PluginMain::ExceptionProcessing", deviceId);
  if (!PluginInterface::ExceptionProcessing(deviceId, flag, xml)) return trace.SetReturn(false);
  const int state = m_Driver ? m_Driver->VdxParGet(VDXP_SCANNER_STATUS, nullptr) : VDX_NODEVICE;
  GetExceptionMessage("MessagesText", ErrorCodeToString(state));
  switch (state) {
    // These states leave the flag as the base class set it. Those that mean a lost scanner are
    // dealt with in OnEndedExceptionHandling, which checks the status once more.
    case VDX_OK: case VDX_NODEVICE: case VDX_NOPAPER: case VDX_HARDERROR: case VDX_NOTSELECTED: case VDX_UNKNOWN:
      break;
    default:
      flag = false;
      ReportException(state, deviceId, false);
      break;
  }
  return trace.SetReturn(true);
}

bool PluginMain::ExceptionProcessed(std::string deviceId) {
  auto trace = L().TraceReturning("PluginMain::ExceptionProcessed", deviceId);
  if (!PluginInterface::ExceptionProcessed(deviceId)) return trace.SetReturn(false);
  L().Log("PluginMain::PutMessage(UM_EndedExceptionHandling)");
  // Posted, so that the closing steps run in OnEndedExceptionHandling and not inside the host's
  // own call.
  PostMessage(UM_EndedExceptionHandling, 0, 0);
  return trace.SetReturn(true);
}

void PluginMain::OnEndedExceptionHandling(uintptr_t, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnEndedExceptionHandling");
  // The open items are deleted before the host hears that the exception has ended, so it has no
  // item of the stopped batch left when it goes on.
  DeleteAllActiveItems();
  if (VarrowInterface* host = GetVarrowInterface()) host->EndedExceptionHandling(GetDeviceId());
  // Cleared before the batch is ended below, because the host may start the next one from there,
  // and an error in that batch must be reported and not taken for a second exception.
  m_ExceptionInProgress = false;
  std::unique_lock<std::mutex> lock(m_DriverLock);
  const int state = m_Driver ? m_Driver->VdxParGet(VDXP_SCANNER_STATUS, nullptr) : VDX_NODEVICE;
  lock.unlock();
  // With the scanner gone the transport is declared dead instead of ready. Other states, an open
  // cover among them, end the batch with the reason ExceptionDetected and leave the transport
  // ready to feed.
  if (state == VDX_NODEVICE || state == VDX_HARDERROR || state == VDX_NOTSELECTED || state == VDX_UNKNOWN) {
    OnTransportDead();
  } else {
    OnFeedingStopped(ExceptionDetected, 0);
  }
}

void PluginMain::OnScannerInkCallback(uintptr_t wparam, uintptr_t) {
  auto trace = L().Trace("PluginMain::OnScannerInkCallback");
  XmlFileInfo document;
  std::string path, xml;
  document.AddElement("/PassThroughEvent", path);
  document.AddChildElement(path, "EventName", "CBR_IMP_WARNING", false);
  document.AddChildElement(path, "Arguments", GetImpWarningName(uint32_t(wparam)), false);
  // The warning isn't tied to a document, so it carries the number of the item announced last, or
  // 0 before the first one of the batch.
  document.AddChildElement(path, "ItemId", Dec(m_NewItemCounter), false);
  document.ToString(xml);
  if (VarrowInterface* host = GetVarrowInterface()) host->SendPassThroughMessage(GetDeviceId(), xml);
}

// Accepts the values 1, 2 and 4 and passes them to the worker, where OnScannerInkCallback turns
// them into an event for the host. Others are logged and dropped.
void PluginMain::CbrImpWarning(uint32_t reason, uint32_t value1, uint32_t value2) {
  auto trace = L().Trace("PluginMain::CbrImpWarning", GetImpWarningName(value2));
  if (value2 == 1 || value2 == 2 || value2 == 4) {
    L().Log("CBR_IMP_WARNING callback status: \"", GetImpWarningName(value2), "\"");
    L().Log("PluginMain::PutMessage(UM_ScannerInkCallback)");
    PostMessage(UM_ScannerInkCallback, value2 & 0xffff, value1);
  } else {
    L().Log("ERROR: CBR_IMP_WARNING nStatus == CBR_IMP_WARNING_NONE or unrecognized: ", value2);
  }
}

// Brings the host's view to a proper end: open items are deleted, an exception is closed and a
// running batch is reported as stopped, in the same order as in OnEndedExceptionHandling. The
// driver isn't used here.
void PluginMain::FinishForShutdown() {
  auto trace = L().Trace("PluginMain::FinishForShutdown");
  // Both values are copied before the host is called, so the decisions below rest on the situation
  // at the start and not on what the calls change.
  const TransportState state = m_TransportState;
  const bool exception = m_ExceptionInProgress;
  DeleteAllActiveItems();
  if (exception) {
    if (VarrowInterface* host = GetVarrowInterface()) host->EndedExceptionHandling(GetDeviceId());
    m_ExceptionInProgress = false;
  }
  // A transport that is neither feeding nor in an exception has no batch to end, so no second end
  // is reported. A feeding one without an exception ends as FeedStopRequested, the others as
  // ExceptionDetected.
  if (state == TransportFeeding || state == TransportExceptionInProgress) {
    // The batch's end was not reported: the host hears it now.
    OnFeedingStopped(exception || state == TransportExceptionInProgress ? ExceptionDetected : FeedStopRequested, 0);
  }
}
