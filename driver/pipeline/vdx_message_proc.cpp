/*
 * Runs a pipeline stage: a loop takes one message at a time from the input, picks a handler by its
 * type and puts the message on the output when the handler returns 0. The handlers here mostly
 * log, and derived stages override them to do real work. The loop ends when m_stop is set, either
 * by the end marker or after a failure. A failure sends an error message, discards the input up to
 * the end marker and then sends an end marker on, so that the stages behind can finish too.
 */
#include "vdx_message_proc.h"

#include <memory>
#include <new>

#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "vdx_thread.h"

namespace {

// Shared by all stages. At 100 ms a poll, 50 empty polls in a row make about 5 seconds of silence
// before an aborted stage gives up.
DWORD g_drainPollMs = 100;
int g_drainIdlePolls = 50;

}  // namespace

// A zero poll time, or a count of zero or less, brings back the default.
void CVdxMessageProc::SetDrainWait(DWORD pollMs, int idlePolls) {
  g_drainPollMs = pollMs ? pollMs : 100;
  g_drainIdlePolls = idlePolls > 0 ? idlePolls : 50;
}

// m_output is never null after this, so the stage can put messages without a check. Only the
// address of m_garbage is taken here, since that member is constructed after m_output.
CVdxMessageProc::CVdxMessageProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output)
    : m_driver(driver), m_input(input), m_output(output ? output : &m_garbage) {
  m_failure = new (std::nothrow) CVdxMessageError(VDX_UNKNOWN);
}

CVdxMessageProc::~CVdxMessageProc() { delete m_failure; }

int32_t CVdxMessageProc::WindowStart(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::WindowStart\n");
  return 0;
}

int32_t CVdxMessageProc::WindowFinish(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::WindowFinish\n");
  return 0;
}

int32_t CVdxMessageProc::PageStart(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::PageStart\n");
  return 0;
}

int32_t CVdxMessageProc::DocFinish(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::DocFinish\n");
  return 0;
}

int32_t CVdxMessageProc::DocStart(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::DocStart\n");
  return 0;
}

int32_t CVdxMessageProc::PageFinish(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::PageFinish\n");
  return 0;
}

int32_t CVdxMessageProc::BatchStart(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::BatchStart\n");
  return 0;
}

// Setting m_stop ends ProcLoop after this message, while the 0 still forwards the end marker to
// the next stage. An override must set m_stop as well or call this one; otherwise the loop goes on
// waiting for input.
int32_t CVdxMessageProc::BatchFinish(CVdxMessage*) {
  VdxLogLine("CVdxMessageProc::BatchFinish\n");
  m_stop = 1;
  return 0;
}

int32_t CVdxMessageProc::Data(CVdxMessageData*) {
  VdxLogLine("CVdxMessageProc::Data\n");
  return 0;
}

int32_t CVdxMessageProc::Error(CVdxMessageError* message) {
  VdxLogLine("CVdxMessageProc::Error(%d)\n", int(message->GetCode()));
  // The latest error passing through becomes the stage's status and later the exit code of its
  // thread. The stage keeps running, and the message travels on.
  m_iStatus = message->GetCode();
  return 0;
}

int32_t CVdxMessageProc::Handle(VdxMessageEventHandle*) {
  VdxLogLine("CVdxMessageProc::Handle\n");
  return 0;
}

// The message belongs to the queue from here on. The 1 tells the caller that it has been dealt
// with and must not be touched again.
int32_t CVdxMessageProc::Forward(CVdxMessage* message) {
  m_output->Put(message, INFINITE);
  return 1;
}

int32_t CVdxMessageProc::ValImage(CVdxMessageImage* message) {
  if (!VdxLogEnabled()) return 0;
  const CImage& im = *message;
  VdxLogPrintf("CVdxMessageProc::ValImage\n");
  VdxLogPrintf("ValImage lpImage = %08xh\n", unsigned(uintptr_t(im.GetImage())));
  VdxLogPrintf("ValImage Width = %d\n", int(im.GetWidth()));
  VdxLogPrintf("ValImage Height = %d\n", int(im.GetHeight()));
  VdxLogPrintf("ValImage Sync = %d\n", int(im.GetSync()));
  VdxLogPrintf("ValImage Bps = %d\n", int(im.GetBitsPerSample()));
  VdxLogPrintf("ValImage Spp = %d\n", int(im.GetSamplesPerPixel()));
  VdxLogPrintf("ValImage RGBOrder = %d\n", int(im.GetOrder()));
  VdxLogPrintf("ValImage Size = %d\n", int(im.GetImageSize()));
  VdxLogPrintf("ValImage XResolution = %d\n", int(im.GetXResolution()));
  VdxLogPrintf("ValImage YResolution = %d\n", int(im.GetYResolution()));
  return 0;
}

int32_t CVdxMessageProc::ValStr(CVdxMessageStr* message) {
  VdxLogLine("CVdxMessageProc::ValStr %d = %s\n", int(message->GetId()), static_cast<const char*>(message->GetText()));
  return 0;
}

int32_t CVdxMessageProc::ValBuffer(CVdxMessageBuffer* message) {
  VdxLogLine("CVdxMessageProc::ValBuffer %d\n", int(message->GetId()));
  return 0;
}

// Records the window's geometry as it streams past, so that later handlers can read it from the
// members. Known and unknown ids alike return 0 and are forwarded.
int32_t CVdxMessageProc::ValLong(CVdxMessageValLong* message) {
  const int32_t id = message->GetId(), value = message->GetValue();
  VdxLogLine("CVdxMessageProc::ValLong %d = %d\n", int(id), int(value));
  switch (id) {
    case VDXP_WINDOW: m_window = value; break;
    case VDXP_IMAGEWIDTH: m_imageWidth = value; break;
    case VDXP_IMAGELENGTH: m_imageLength = value; break;
    case VDXP_SYNC: m_sync = value; break;
    case VDXP_BITPERPIXEL: m_bitsPerSample = value; break;
    case VDXP_SAMPLESPERPIXEL: m_samplesPerPixel = value; break;
    case VDXP_XRESOLUTION: m_xResolution = value; break;
    case VDXP_YRESOLUTION: m_yResolution = value; break;
    default: break;
  }
  return 0;
}

int32_t CVdxMessageProc::ValRat(CVdxMessageValRat* message) {
  const CRat& r = message->GetValue();
  VdxLogLine("CVdxMessageProc::ValRat %d = %d/%d\n", int(message->GetId()), int(r.numerator), int(r.denominator));
  return 0;
}

int32_t CVdxMessageProc::ValRect(CVdxMessageValRect*) {
  VdxLogLine("CVdxMessageProc::ValRect\n");
  return 0;
}

// Sends the values held now, so a stage that has changed its geometry members can announce the
// result to the next one. The window number is not among them. If memory runs out midway, the
// values already put stay in the queue.
int32_t CVdxMessageProc::PutParams(CVdxMessageQueue* queue) {
  const int32_t values[7][2] = {{180, m_imageWidth}, {181, m_imageLength}, {VDXP_SYNC, m_sync},
                                {20, m_bitsPerSample}, {169, m_samplesPerPixel}, {6, m_xResolution},
                                {7, m_yResolution}};
  for (const auto& v : values) {
    CVdxMessageValLong* message = new (std::nothrow) CVdxMessageValLong(v[0], v[1]);
    if (!message) throw int(VDX_NOMEM);
    queue->Put(message, INFINITE);
  }
  return 1;
}

int32_t CVdxMessageProc::Dispatch() {
  CVdxMessage* message = m_input ? m_input->Get(INFINITE) : nullptr;
  // The throw leads ProcLoop into FailBatch.
  if (!message) throw int(VDX_UNKNOWN);  // an input that cannot be read would never end the loop
  return DispatchMessage(message);
}

int32_t CVdxMessageProc::DispatchMessage(CVdxMessage* message) {
  if (!message) return 0;
  // Kept in a member because the handler may delete or pass on the message, and FailBatch still
  // needs the type afterwards.
  m_messageType = message->GetType();
  int32_t result;
  try {
    // The casts rely on GetType naming the object's real class. Types without a case, such as
    // MSG_VAL_SETTING, go straight to the output.
    switch (m_messageType) {
      case MSG_START: result = BatchStart(message); break;
      case MSG_END: result = BatchFinish(message); break;
      case MSG_DOC_START: result = DocStart(message); break;
      case MSG_DOC_FINISH: result = DocFinish(message); break;
      case MSG_PAGE_START: result = PageStart(message); break;
      case MSG_PAGE_END: result = PageFinish(message); break;
      case MSG_WINDOW_START: result = WindowStart(message); break;
      case MSG_WINDOW_END: result = WindowFinish(message); break;
      case MSG_DATA: result = Data(static_cast<CVdxMessageData*>(message)); break;
      case MSG_HANDLE: result = Handle(static_cast<VdxMessageEventHandle*>(message)); break;
      case MSG_ERROR: result = Error(static_cast<CVdxMessageError*>(message)); break;
      case MSG_VAL_LONG: result = ValLong(static_cast<CVdxMessageValLong*>(message)); break;
      case MSG_VAL_RAT: result = ValRat(static_cast<CVdxMessageValRat*>(message)); break;
      case MSG_VAL_BUFFER: result = ValBuffer(static_cast<CVdxMessageBuffer*>(message)); break;
      case MSG_VAL_IMAGE: result = ValImage(static_cast<CVdxMessageImage*>(message)); break;
      case MSG_VAL_STRING: result = ValStr(static_cast<CVdxMessageStr*>(message)); break;
      case MSG_VAL_RECT: result = ValRect(static_cast<CVdxMessageValRect*>(message)); break;
      default: return Forward(message);
    }
  } catch (...) {
    // A handler that throws must not have queued or deleted the message, or it would be freed
    // twice.
    delete message;
    throw;
  }
  return result != 0 ? result : Forward(message);
}

// The order matters to the stages behind: they get the error first and the end marker after it.
void CVdxMessageProc::FailBatch(int32_t code) {
  VdxLogLine("CVdxMessageProc::ProcLoop Error happened.(%d)\n", int(code));
  CVdxMessageError* error = new (std::nothrow) CVdxMessageError(code);
  // The spare is used only when no new message can be allocated, and ownership then passes to the
  // output queue.
  if (!error && m_failure) {  // the one made beforehand
    error = m_failure;
    m_failure = nullptr;
    error->SetCode(code);
  }
  if (error) m_output->Put(error, INFINITE);
  // A stage that failed while handling the end marker has nothing more to wait for.
  CVdxMessage* end = nullptr;
  // In that case DispatchMessage has already deleted the marker, and waiting for a second one
  // could last forever.
  if (m_messageType != MSG_END && m_input) {
    // Once the scan is aborted, a run of empty polls ends the wait.
    for (int idle = 0; idle < g_drainIdlePolls;) {
      CVdxMessage* message = m_input->Get(g_drainPollMs);
      if (!message) {
        if (m_input->GetCapacity() == 0) break;  // an input that can never deliver
        // While the scan is not aborted, empty polls do not count, and the stage waits as long as
        // the device or an earlier stage needs. Any message that arrives starts the count again.
        if (m_aborted && m_aborted->load()) ++idle;
        continue;
      }
      idle = 0;
      if (message->GetType() == MSG_END) {
        end = message;
        break;
      }
      // Discarded messages skip their handlers, but deletion still has its effect: an event
      // message signals whoever waits on it.
      delete message;
    }
  }
  // Reached without a marker if the wait was skipped or given up; the next stage needs one all the
  // same.
  if (!end) end = new (std::nothrow) CVdxMessageEnd;
  if (end) m_output->Put(end, INFINITE);
  m_stop = 1;
}

int32_t CVdxMessageProc::ProcLoop() {
  while (!m_stop) {
    int32_t code;
    try {
      Dispatch();
      continue;
    } catch (int thrown) {
      code = thrown;
    } catch (CVdxError* error) {
      code = error ? error->GetErrorCode() : VDX_UNKNOWN;
      // Errors thrown by pointer belong to whoever catches them.
      delete error;
    } catch (const std::bad_alloc&) {
      code = VDX_NOMEM;
    } catch (...) {
      // Any other failure ends the batch the same way, so that the stages behind still end.
      VdxLogLine("Unexpected error happend.\n");
      code = VDX_UNKNOWN;
    }
    // One failure ends the loop for good; FailBatch has already sent the end marker, so nothing
    // may follow it.
    FailBatch(code);
    break;
  }
  return 1;
}

namespace {

DWORD StageThread(void* argument) {
  // Owns the stage until the thread ends. The status is read into the return value before the
  // stage is destroyed.
  std::unique_ptr<CVdxMessageProc> stage(static_cast<CVdxMessageProc*>(argument));
  stage->ProcLoop();
  return DWORD(stage->GetStatus());
}

}  // namespace

// Takes the stage over whether it succeeds or not, so the caller must not use the pointer
// afterwards.
bool CVdxMessageProc::StartThread(CVdxMessageProc* stage, int priority) {
  if (!stage) return false;
  // Suspended first: once running, the thread may end and its record go at any moment.
  CVdxThread* record = VdxCreateThread(&StageThread, stage, priority, 0, CREATE_SUSPENDED, nullptr, true);
  if (!record || !record->GetHandle()) {
    delete record;  // a record whose thread never started
    // StageThread never ran, so nobody else would delete the stage.
    delete stage;
    return false;
  }
  record->Resume();  // not touched again
  return true;
}

int32_t CVdxMessageProc::IsBackWindow() { return 0; }

// Lets a stage look ahead without consuming anything but the end marker. It gives -1 if nothing
// arrives in time, the type of a message left waiting, or the result of Dispatch for the end
// marker, which is 1 with the base handlers.
int32_t CVdxMessageProc::DispatchIfEnd(DWORD time) {
  CVdxMessage* next = m_input ? m_input->Peek(time) : nullptr;
  if (!next) return -1;
  if (next->GetType() == MSG_END) return Dispatch();
  return next->GetType();
}

namespace {
// Initialised at compile time, so a maker set while another file's static objects are being
// constructed is not overwritten later.
std::atomic<VdxFilterStageMaker> g_filterStageMaker{nullptr};
}

void VdxSetFilterStageMaker(VdxFilterStageMaker maker) { g_filterStageMaker = maker; }

CVdxMessageProc* VdxMakeFilterStage(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output) {
  // Loaded once, so the pointer tested is the one called, even if another thread sets a different
  // maker in between.
  if (VdxFilterStageMaker maker = g_filterStageMaker.load()) return maker(driver, input, output);
  return new CVdxMessageProc(driver, input, output);
}
