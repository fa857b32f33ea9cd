/*
 * Holds back the messages of each page until the page ends, so that a stage can still drop the
 * page, test it or add values to it. Both stages do this by pointing m_output at their own
 * m_holding queue in PageStart and back again in PageFinish, which then moves the held messages on
 * in order. The duplex stage discards back sides in simplex mode. The assurance stage runs the
 * image quality tests, then the application's callback, then the add-on text, before it forwards
 * an image. During the callback, a process-wide route leads calls made on the scan thread back to
 * the stage, whose held values they can read.
 */
#include "osprin_stages.h"

#include <cstring>
#include <new>

#include "addon_setting.h"
#include "driver_module.h"
#include "driver_values.h"
#include "image.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_image.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// Moves every held message, in order, to the output.
void Liberate(CVdxMessageQueue& holding, CVdxMessageQueue* output) {
  VdxLogLine("Liberation\n");
  while (holding.GetCount() > 0) output->Put(holding.Get(0), INFINITE);
  VdxLogLine("Liberation end\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Duplex control

COsprinDuplexContorlProc::COsprinDuplexContorlProc(VdxDriver* driver, CVdxMessageQueue* input,
                                                   CVdxMessageQueue* output)
    : CVdxMessageProc(driver, input, output) {
  if (!m_holding.Create(VDX_QUEUE_HOLDING)) throw int(VDX_NOMEM);
}

void COsprinDuplexContorlProc::RestoreOutput() {
  VdxLogLine("Maining\n");
  // m_savedOutput is set only while a page is being held, so a second call changes nothing. That
  // lets the page, error and batch handlers call this without knowing the state.
  if (m_savedOutput) {
    m_output = m_savedOutput;
    m_savedOutput = nullptr;
  }
}

// The feeder mode is consumed here: the message is deleted and 1 returned, so nothing is passed
// on. Any non-zero value means simplex.
int32_t COsprinDuplexContorlProc::ValLong(CVdxMessageValLong* message) {
  if (message->GetId() != VDXP_FEEDER_MODE) return CVdxMessageProc::ValLong(message);
  m_simplex = message->GetValue() != 0 ? 1 : 0;
  VdxLogLine("Feeder mode is %s\n", m_simplex ? "Simplex" : "Duplex");
  delete message;
  return 1;
}

int32_t COsprinDuplexContorlProc::PageStart(CVdxMessage* message) {
  RestoreOutput();  // a page that never ended
  m_holding.DeleteAll();
  VdxLogLine("Siding\n");
  // This needs the RestoreOutput above: after a page without an end, m_output would still be the
  // holding queue. Saving that as the real output would lose the way out of the stage.
  m_savedOutput = m_output;
  m_output = &m_holding;
  return CVdxMessageProc::PageStart(message);
}

int32_t COsprinDuplexContorlProc::PageFinish(CVdxMessage* message) {
  // Must come before Liberate. With m_output still on m_holding, each message taken out would go
  // back into the same queue and the loop would not end.
  RestoreOutput();
  // Negative windows are the back side. In simplex, a page with window -1 is thrown away together
  // with its end message, while window 1 is released as usual. The branch that returns 1 has
  // deleted the message; the one that returns 0 leaves it alive.
  if (m_simplex && m_window < 0) {
    m_holding.DeleteAll();
    delete message;
    return 1;
  }
  Liberate(m_holding, m_output);
  return 0;
}

int32_t COsprinDuplexContorlProc::Error(CVdxMessageError* message) {
  // With the output restored first, the error does not get stuck behind the held page. The held
  // messages stay in m_holding until the next page start or batch end deletes them.
  RestoreOutput();
  return CVdxMessageProc::Error(message);
}

int32_t COsprinDuplexContorlProc::BatchFinish(CVdxMessage* message) {
  RestoreOutput();
  m_holding.DeleteAll();
  return CVdxMessageProc::BatchFinish(message);
}

// ---------------------------------------------------------------------------------------------
// Assurance

COsprinAssuranceProc::COsprinAssuranceProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output)
    : CVdxMessageProc(driver, input, output) {
  if (!m_holding.Create(VDX_QUEUE_HOLDING)) throw int(VDX_NOMEM);
}

COsprinAssuranceProc::~COsprinAssuranceProc() {
  // Covers a batch that ended without BatchFinish, which otherwise releases the instance and
  // clears the pointer.
  if (m_iqa) m_iqa->Release();
}

void COsprinAssuranceProc::RestoreOutput() {
  VdxLogLine("Maining\n");
  if (m_savedOutput) {
    m_output = m_savedOutput;
    m_savedOutput = nullptr;
  }
}

// Writes to whatever m_output is at the time: inside a page that is the holding queue, so the
// value travels with the page and can be found by GetParamCore.
void COsprinAssuranceProc::PutLong(int32_t id, int32_t value) {
  CVdxMessageValLong* m = new (std::nothrow) CVdxMessageValLong(id, value);
  if (!m) throw int(VDX_NOMEM);
  m_output->Put(m, INFINITE);
}

int32_t COsprinAssuranceProc::BatchStart(CVdxMessage* message) {
  m_brightnessTest = 0;
  m_fileSizeTest = 0;
  m_settingFile = "";
  m_testMenu = 0;
  m_callback = nullptr;
  m_currentImage = nullptr;
  m_inCall = 0;
  m_abort = 0;
  // Runs after the resets because it may fill m_settingFile from the driver's general key;
  // clearing the name afterwards would lose it.
  LoadIQA();
  return CVdxMessageProc::BatchStart(message);
}

int32_t COsprinAssuranceProc::PageStart(CVdxMessage* message) {
  RestoreOutput();
  m_holding.DeleteAll();
  // Both flags count per page: the add-on must be announced again for each page, and each page may
  // be offered to the callback once.
  m_addOn = 0;
  m_documentOffered = 0;
  VdxLogLine("Siding\n");
  m_savedOutput = m_output;
  m_output = &m_holding;
  return CVdxMessageProc::PageStart(message);
}

// Notes the values this stage needs and still forwards every message to the base class.
int32_t COsprinAssuranceProc::ValLong(CVdxMessageValLong* message) {
  const int32_t value = message->GetValue();
  switch (message->GetId()) {
    case VDXP_ADDON: m_addOn = 1; break;
    case VDXP_CALLBACK_FUNC: {
      // The message carries 32 bits, so the driver is asked for the whole pointer. Without a
      // driver the value is widened unsigned: 0x80001000 stays that address in a 64-bit process
      // instead of gaining high one bits.
      const intptr_t whole = m_driver ? m_driver->ScanCallbackPointer(value) : intptr_t(uint32_t(value));
      m_callback = reinterpret_cast<VDXSCANCALLBACK>(whole);
      break;
    }
    case VDXP_IQA_BRIGHTNESS: m_brightnessTest = value; break;
    case VDXP_IQA_FILESIZE: m_fileSizeTest = value; break;
    default: break;
  }
  return CVdxMessageProc::ValLong(message);
}

int32_t COsprinAssuranceProc::ValStr(CVdxMessageStr* message) {
  const int32_t id = message->GetId();
  const int32_t length = message->GetText().GetLength();
  if (id == VDXP_IQA_SETTINGFILE) m_settingFile = message->GetText();
  // The length is put before the string is forwarded, so a reader of the queue meets the size
  // first.
  if (id == VDXP_MICRDATA) PutLong(VDXP_MICRDATALEN, length);
  if (id == VDXP_OCRDATA) PutLong(VDXP_OCRDATALEN, length);
  return CVdxMessageProc::ValStr(message);
}

// The order matters. Test results are queued first, so the callback can already read them, and the
// image is forwarded last, behind all values derived from it. The add-on text is drawn after the
// callback, so a picture fetched there does not have it yet.
int32_t COsprinAssuranceProc::ValImage(CVdxMessageImage* message) {
  if (m_brightnessTest || m_fileSizeTest) ExecIQA(message);
  // A page arrives in several image strips: the document is offered with the first one only.
  if (m_callback && m_window == 1 && !m_documentOffered) {
    m_documentOffered = 1;
    // The route has to be in place before the callback runs, since calls the application makes
    // from it on this thread look up the handler there. Afterwards the former thread id returns
    // with no handler.
    m_savedCallbackThread = VdxGetCallbackThreadId();
    VdxSetCallbackRoute(GetCurrentThreadId(), this);
    m_currentImage = message;
    VdxLogLine("CallBack start\n");
    VdxEnterCallbackLock();
    try {
      m_callback(CBR_MICR, 0, 0);
    } catch (...) {
      // nothing of the application's may leave through the stage
    }
    VdxLeaveCallbackLock();
    VdxLogLine("CallBack end\n");
    VdxSetCallbackRoute(m_savedCallbackThread, nullptr);
    m_currentImage = nullptr;
    // Abort only sets the flag, so the scan stops here, once the callback has returned. The flag
    // stays set until the next BatchStart.
    if (m_abort) {
      RestoreOutput();
      throw int(VDX_ABORTED);  // the image message goes with the failure
    }
  }
  // The add-on text, burnt into the image, goes with the page.
  if (m_addOn && m_driver) {
    // Created at the first page that needs it and then kept for later pages.
    if (!m_addon) {
      m_addon.reset(new (std::nothrow) CAddonSetting(m_driver));
      if (!m_addon) throw int(VDX_NOMEM);
    }
    std::string printed;
    bool drawn = false;
    try {
      drawn = m_addon->Exec(*message, 0, m_window, &printed);
    } catch (...) {
      RestoreOutput();  // the failure goes out past the held page, as an abort does
      throw;
    }
    if (drawn) {
      CVdxMessageStr* text = new (std::nothrow) CVdxMessageStr(VDXP_ADDONED_STRING, printed.c_str());
      if (!text) throw int(VDX_NOMEM);
      m_output->Put(text, INFINITE);
    }
  }
  return CVdxMessageProc::ValImage(message);
}

int32_t COsprinAssuranceProc::PageFinish(CVdxMessage* message) {
  RestoreOutput();
  Liberate(m_holding, m_output);
  return 0;
}

int32_t COsprinAssuranceProc::Error(CVdxMessageError* message) {
  RestoreOutput();
  return CVdxMessageProc::Error(message);
}

int32_t COsprinAssuranceProc::BatchFinish(CVdxMessage* message) {
  // The instance lasts for one batch; the library stays loaded, and the next BatchStart creates a
  // new instance from it.
  if (m_iqa) {
    m_iqa->Release();
    m_iqa = nullptr;
  }
  RestoreOutput();
  m_holding.DeleteAll();
  return CVdxMessageProc::BatchFinish(message);
}

// Called at batch start to create the instance, and again before each test, because the setting
// file's name may arrive in a message after the batch start. A library or entry point that can't
// be loaded is only logged: m_iqa stays null and the tests are skipped.
void COsprinAssuranceProc::LoadIQA() {
  if (!m_iqa) {
    if (!m_iqaLibrary.GetHandle() && !m_iqaLibrary.LoadBesideModule(GetDriverModule(), "QelIQA.dll"))
      VdxLogLine("CMorvaFilterImageProc::CMorvaFilterImageProc QelIQA LoadQelModule Failed.\n");
    PFN_CreateQelIQAInstance create =
        m_iqaLibrary.GetHandle()
            ? reinterpret_cast<PFN_CreateQelIQAInstance>(m_iqaLibrary.GetProc("CreateQelIQAInstance"))
            : nullptr;
    if (create) m_iqa = create();
    VdxLogLine(m_iqa ? "CMorvaFilterImageProc::CMorvaFilterImageProc QelIQA CreateInstance Succeeded.\n"
              : "CMorvaFilterImageProc::CMorvaFilterImageProc QelIQA CreateInstance Failed.\n");
  } else {
    VdxLogLine("CMorvaFilterImageProc::CMorvaFilterImageProc QelIQA CreateInstance Succeeded.\n");
  }
  if (!m_iqa) return;
  if (m_driver) {
    char path[260] = {0};
    // A path in the general key replaces the one from the messages, on every call.
    if (m_driver->GetGeneralKey().GetStringValue("IQASetting", path, sizeof path)) m_settingFile = path;
  }
  if (!m_settingFile.IsEmpty()) {
    VdxLogLine("strIQASettingFile=%s\n", static_cast<const char*>(m_settingFile));
    m_iqa->SetSettingFilePathA(m_settingFile);
  }
}

void COsprinAssuranceProc::ExecIQA(CVdxMessageImage* image) {
  // The general value can add tests to those requested by messages, but can't start them alone:
  // ValImage calls this only when one of the two message flags is set.
  uint32_t menu = m_driver ? m_driver->GetGeneralValue("IQATestMenu", 0) : 0;
  if (m_brightnessTest) menu |= IQA_TEST_BRIGHTNESS;
  if (m_fileSizeTest) menu |= IQA_TEST_FILESIZE;
  m_testMenu = menu;
  VdxLogLine("CreateIQAMenu lspWindow=%d, dwTestMenu=%04X\n", int(m_window), unsigned(menu));
  if (!m_iqa || menu == 0) return;
  VdxLogLine("CMorvaFilterImageProc::ExecIQA Start\n");
  LoadIQA();
  // The copy is one of the images the image calls accept, so that the file-size test can
  // compress it with VdxCompImage; it is released after the tests.
  CImage* copy = new (std::nothrow) CImage;
  if (!copy || !copy->CopyFrom(*image)) {
    delete copy;
    VdxLogLine("pImg->CreateCopy returns FALSE");
    return;
  }
  // Once adopted, the copy is given up through VdxReleaseImage below, not with delete as in the
  // failure branch above.
  VdxAdoptImage(copy);
  IQAIMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  info.dwSize = sizeof info;
  // The cast selects the image description inside CImage, so the bytes come from that base part
  // and not from wherever the object begins.
  std::memcpy(&info.imginfo, static_cast<const tagQELIMAGEINFO2*>(copy), sizeof info.imginfo);
  info.imginfo.cbSize = sizeof(QELIMAGEINFO);
  info.nSide = m_window < 0 ? 1 : 0;
  info.nFileType = VdxWindowLong(m_driver, 363, m_window);
  info.nComptype = VdxWindowLong(m_driver, 364, m_window);
  info.nJpegQuality = VdxWindowLong(m_driver, 365, m_window);
  info.fnCompImage = reinterpret_cast<int(__stdcall*)(QELIMAGEINFO*, void*)>(&VdxCompImage);
  const int result = m_iqa->Test(&info, menu);
  VdxLogLine("CMorvaFilterImageProc::ExecIQA m_lpQelIQA->Test() lRet=%d\n", result);
  QELIMAGEINFO compressed;
  std::memcpy(&compressed, static_cast<const tagQELIMAGEINFO2*>(copy), sizeof compressed);
  VdxReleaseImage(&compressed);
  PutIQAResult(menu);
  VdxLogLine("CMorvaFilterImageProc::ExecIQA Finish\n");
}

void COsprinAssuranceProc::PutIQAResult(uint32_t menu) {
  if (!m_iqa) {
    VdxLogLine("PutIQAResult m_lpQelIQA==NULL\n");
    return;
  }
  IQARESULT result = {sizeof(IQARESULT), 0, 0, 0};
  // A failed brightness read skips just its own pair of values; the file-size result is still
  // tried.
  if ((menu & IQA_TEST_BRIGHTNESS) && m_iqa->GetResult(&result, IQA_TEST_BRIGHTNESS) == 0) {
    VdxLogLine("CMorvaFilterImageProc::PutIQAResult Test_Brightness\n");
    VdxLogLine("CMorvaFilterImageProc::PutIQAResult lResult=%d lValue=%d\n", int(result.lResult), int(result.lValue));
    PutLong(VDXP_IQA_BRIGHTNESS_RESULT, result.lResult);
    PutLong(VDXP_IQA_BRIGHTNESS_VALUE, result.lValue);
  }
  if (menu & IQA_TEST_FILESIZE) {
    if (m_iqa->GetResult(&result, IQA_TEST_FILESIZE) != 0) return;
    VdxLogLine("CMorvaFilterImageProc::PutIQAResult Test_FileSize\n");
    VdxLogLine("CMorvaFilterImageProc::PutIQAResult lResult=%d lValue=%d\n", int(result.lResult), int(result.lValue));
    PutLong(VDXP_IQA_FILESIZE_RESULT, result.lResult);
    PutLong(VDXP_IQA_FILESIZE_VALUE, result.lValue);
  }
}

int COsprinAssuranceProc::GetImage(CImage* image) {
  // m_currentImage is set only while the callback runs, so at other times the caller gets the same
  // code as for a failed copy.
  if (!image || !m_currentImage) return VDX_NOMEM;
  return image->CopyFrom(*m_currentImage) ? 0 : int(VDX_NOMEM);
}

// The held page comes first, then, if `settings` allows it, the driver's parameters. Failures may
// be returned or thrown as int, so callers must handle both.
int COsprinAssuranceProc::GetParamCore(int32_t id, void* destination, bool settings) {
  if (CVdxMessage* m = m_holding.FindVal(id)) {
    // A value of the document goes into a buffer only (as the last page's values do).
    if (!destination) throw int(VDX_BADPARM);
    const int32_t type = m->GetType();
    if (id == VDXP_MICR_CHAR_INFO || id == VDXP_OCR_CHAR_INFO) {
      if (type != MSG_VAL_BUFFER) throw int(VDX_BADPARM);
      return VdxReadCharInfo(*static_cast<CVdxMessageBuffer*>(m), destination);
    }
    if (id == VDXP_OCRCHARPOSITION) {
      if (type != MSG_VAL_BUFFER) throw int(VDX_BADPARM);
      return VdxReadCharPosition(*static_cast<CVdxMessageBuffer*>(m), destination);
    }
    m->CopyValue(destination);
    return 0;
  }
  if (!settings) return VDX_UNKNOWN;  // not a value of this document
  return m_driver ? m_driver->ParGet(id, destination) : int(VDX_BADPARMNO);
}

// While m_inCall is set, VdxRoutedCallbackHandler is meant to see the handler as busy and return
// null, so a lookup made from inside this call is not routed back here.
int COsprinAssuranceProc::GetParam(int32_t id, void* destination) {
  // The flag clears however the read ends.
  struct InCall {
    int32_t& flag;
    explicit InCall(int32_t& f) : flag(f) { flag = 1; }
    ~InCall() { flag = 0; }
  } inCall(m_inCall);
  try {
    return GetParamCore(id, destination, true);
  } catch (int code) {
    return code;
  }
}

int COsprinAssuranceProc::GetPageValue(int32_t id, void* destination) {
  struct InCall {
    int32_t& flag;
    explicit InCall(int32_t& f) : flag(f) { flag = 1; }
    ~InCall() { flag = 0; }
  } inCall(m_inCall);
  try {
    if (!destination) return VDX_BADPARM;
    return GetParamCore(id, destination, false);
  } catch (int code) {
    return code;
  } catch (CVdxError* error) {
    // The error object is owned by whoever catches it, so its code is read before it is deleted.
    const int code = error ? error->GetErrorCode() : int(VDX_UNKNOWN);
    delete error;
    return code;
  }
}

int COsprinAssuranceProc::SetParam(int32_t id, intptr_t value) {
  struct InCall {
    int32_t& flag;
    explicit InCall(int32_t& f) : flag(f) { flag = 1; }
    ~InCall() { flag = 0; }
  } inCall(m_inCall);
  // Goes to the driver, not to the held page: a value the page already holds still wins in
  // GetParam.
  return m_driver ? m_driver->ParSet(id, value) : int(VDX_NOTSELECTED);
}

int COsprinAssuranceProc::Abort() {
  m_abort = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Character information and positions

int VdxReadCharInfo(const CVdxMessageBuffer& value, void* destination) {
  VDXCHARINFOREQUEST* request = static_cast<VDXCHARINFOREQUEST*>(destination);
  if (!request) throw int(VDX_BADPARM);
  // A 64-bit caller's record has the pointer in its natural place: that record's size only.
  if (sizeof(void*) == 8 && request->size != sizeof(VDXCHARINFOREQUEST)) throw int(VDX_BADPARM);
  const uint32_t size = value.GetSize();
  if (size < 8) throw int(VDX_BADPARM);
  // The buffer starts with the row length and the row count, followed by 2-byte entries stored row
  // by row. `first` picks a column, and one entry is read from each row. With rowLength 3, count 4
  // and first 1, entries 1, 4, 7 and 10 are read, which takes at least 8 + 22 = 30 bytes.
  int32_t rowLength, count;
  std::memcpy(&rowLength, value.GetData(), 4);
  std::memcpy(&count, value.GetData() + 4, 4);
  if (request->first < 0 || request->first >= rowLength || count < 0) throw int(VDX_BADPARM);
  const uint64_t entries = (size - 8) / 2;
  // Reports the full count even if fewer were requested, so a call with requested 0 learns the
  // size needed.
  request->returned = count;
  const int32_t n = request->requested < count ? request->requested : count;
  for (int32_t k = 0; k < n; ++k) {
    // Worked out in 64 bits, so large counts from the buffer can't wrap round and pass the check
    // below.
    const uint64_t at = uint64_t(request->first) + uint64_t(k) * uint64_t(rowLength);
    if (at >= entries) throw int(VDX_BADPARM);  // a table shorter than its own counts say
    if (request->entries) std::memcpy(&request->entries[k], value.GetData() + 8 + at * 2, 2);
  }
  return 0;
}

int VdxReadCharPosition(const CVdxMessageBuffer& value, void* destination) {
  VDXCHARPOSITIONREQUEST* request = static_cast<VDXCHARPOSITIONREQUEST*>(destination);
  if (!request || request->size < 24) throw int(VDX_BADPARM);
  // Only whole 16-byte records count: 40 bytes give two, so indexes 0 and 1 are valid and the last
  // 8 bytes are ignored.
  const uint32_t entries = value.GetSize() / 16;
  if (request->index < 0 || uint32_t(request->index) >= entries) throw int(VDX_BADPARM);
  std::memcpy(request->entry, value.GetData() + uint32_t(request->index) * 16, 16);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Callback routing

namespace {

// One route for the process. `lock` guards the thread id and handler for moments only, while
// `callbackLock` is held for the whole application callback. With a single lock, other threads'
// route lookups would wait until the callback ended.
struct CallbackRoute {
  CRITICAL_SECTION lock;
  CRITICAL_SECTION callbackLock;
  DWORD threadId = 0;
  CallBackHandler* handler = nullptr;
  CallbackRoute() {
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&callbackLock);
  }
};

CallbackRoute& Route() {
  // Built on first use, which C++ makes thread-safe, so the locks exist before anyone enters them.
  static CallbackRoute route;
  return route;
}

}  // namespace

void VdxSetCallbackRoute(DWORD threadId, CallBackHandler* handler) {
  CallbackRoute& r = Route();
  EnterCriticalSection(&r.lock);
  // Both fields change under one lock, so a reader can't pair a new thread with an old handler.
  r.threadId = threadId;
  r.handler = handler;
  LeaveCriticalSection(&r.lock);
}

DWORD VdxGetCallbackThreadId() {
  CallbackRoute& r = Route();
  EnterCriticalSection(&r.lock);
  const DWORD id = r.threadId;
  LeaveCriticalSection(&r.lock);
  return id;
}

CallBackHandler* VdxRoutedCallbackHandler() {
  CallbackRoute& r = Route();
  EnterCriticalSection(&r.lock);
  // Other threads get null, even while a callback is running on the scan thread.
  CallBackHandler* handler = r.threadId == GetCurrentThreadId() ? r.handler : nullptr;
  LeaveCriticalSection(&r.lock);
  return handler && !handler->IsInCall() ? handler : nullptr;
}

// A critical section may be entered again by the thread that holds it, but each entry needs its
// own leave.
void VdxEnterCallbackLock() { EnterCriticalSection(&Route().callbackLock); }
void VdxLeaveCallbackLock() { LeaveCriticalSection(&Route().callbackLock); }
