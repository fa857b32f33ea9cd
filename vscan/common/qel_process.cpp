/*
 * Runs one pipeline stage: messages are popped one at a time and passed by type to a virtual
 * handler, which owns the message from then on. The end of a batch travels through the stages as a
 * batch-done message, also after an exception, so that later stages can finish. The thread wrapper
 * runs a stage and can break it out of a blocked queue.
 */
#include "qel_process.h"

#include <exception>
#include <new>

#include "qel_trace.h"

namespace vsl {

void CQelProcess::Forward(CQelMsg* m) { Push(m); }

bool CQelProcess::Push(CQelMsg* m) {
  if (!m) return false;
  if (outQueue && outQueue->Push(m, waitMs)) return true;
  delete m;
  return false;
}

void CQelProcess::SendInnerError() {
  QelTrace("Inner error");
  CQelErrorMsg* e = new (std::nothrow) CQelErrorMsg;
  if (!e) {
    QelTrace("memory error (SendInnerError)");
    return;
  }
  bool ok = false;
  try {
    ok = e->sense.SetSense(7, 0x01, 0x00);
  } catch (const std::exception&) {
  }
  if (!ok) {
    QelTrace("SetUnKnownError error (SendInnerError)");
    delete e;
    return;
  }
  if (!Push(e)) QelTrace("m_PushQueue.Push error (SendInnerError)");
}

CQelMsg* CQelProcess::PopMessage() {
  CQelMsg* m = nullptr;
  if (!inQueue || !inQueue->Pop(&m, waitMs)) return nullptr;
  return m;
}

int CQelProcess::Dispatch() {
  CQelMsg* m = PopMessage();
  if (!m) return QEL_MSG_BATCH_DONE;
  int type = m->GetType();
  // The flags are set before the handlers run, so they hold even when an override does not call
  // the base. The type was read beforehand because a handler may delete the message.
  switch (type) {
    case QEL_MSG_IMAGE_START: imageDone = false; nextPage = false; break;
    case QEL_MSG_IMAGE_DONE: imageDone = true; break;
    case QEL_MSG_NEXT_PAGE: nextPage = true; break;
    case QEL_MSG_BATCH_DONE: ended = true; break;
    case QEL_MSG_ERROR: error = true; break;
    default: break;
  }
  switch (type) {
    case QEL_MSG_ABORT: OnAbort(m); break;
    case QEL_MSG_BATCH_START: OnBatchStart(m); break;
    case QEL_MSG_IMAGE_START: OnImageStart(m); break;
    case QEL_MSG_IMAGE: OnImageData(m); break;
    case QEL_MSG_IMAGES: OnImages(m); break;
    case QEL_MSG_IMAGE_DONE: OnImageDone(m); break;
    case QEL_MSG_NEXT_INFORMATION: OnNextInformation(m); break;
    case QEL_MSG_DOC_DONE: OnDocDone(m); break;
    case QEL_MSG_NEXT_PAGE: OnNextPage(m); break;
    case QEL_MSG_BATCH_DONE: OnBatchDone(m); break;
    case QEL_MSG_ERROR: OnError(m); break;
    case QEL_MSG_TAG_LONG: OnTagLong(m); break;
    case QEL_MSG_TAG_POINTER: OnPointer(m); break;
    case QEL_MSG_SEMAPHORE: OnSemaphore(m); break;
    default: Forward(m); break;
  }
  return type;
}

void CQelProcess::Run() {
  try {
    // Needed before the loop: ended starts out true, and the loop would not run at all.
    Reset();
    while (!ended && Dispatch() != QEL_MSG_BATCH_DONE) {
    }
  } catch (...) {
    UnknownErrorProcess();
  }
}

// The abort goes on first, so the later stages learn of it before this one empties its input.
// Dropping the queued messages also frees slots for a sender blocked on a full queue.
void CQelProcess::OnAbort(CQelMsg* m) {
  Forward(m);
  SkipToBatchDone();
}

void CQelProcess::SkipToBatchDone() {
  for (;;) {
    CQelMsg* m = nullptr;
    if (!inQueue || !inQueue->Pop(&m, waitMs) || !m) return;
    if (QelTraceEnabled()) GetTraceLog()->DumpMessage("Pop", m);
    if (m->GetType() == QEL_MSG_BATCH_DONE) {
      OnBatchDone(m);
      return;
    }
    delete m;
  }
}

void CQelProcess::UnknownErrorProcess() {
  QelTrace("throw error: UnknownErrorProcess");
  CQelErrorMsg* error = new (std::nothrow) CQelErrorMsg;
  if (error) {
    bool ok = false;
    try {
      ok = error->sense.SetSense(7, 0x01, 0x00);
    } catch (...) {
    }
    if (ok) {
      Forward(error);
    } else {
      delete error;
    }
  }
  // Sent even when the error message could not be made, because the next stage needs it to end its
  // own loop.
  CQelMsg* done = new (std::nothrow) CQelMsg(QEL_MSG_BATCH_DONE);
  if (!done || !outQueue || !outQueue->Push(done, waitMs)) {
    delete done;
    QelTrace("CQelProcess::UnknownErrorProcess error");
  }
}

bool CQelProcessThread::Start(CQelProcess& process) {
  if (m_thread.joinable()) return false;
  m_process = &process;
  // Set before the thread exists: a short run could otherwise clear the flag first, and it would
  // then stay true after the end.
  m_running = true;
  try {
    m_thread = std::thread([this] {
      m_process->Run();
      m_running = false;
    });
  } catch (const std::exception&) {
    m_running = false;
    return false;
  }
  return true;
}

void CQelProcessThread::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void CQelProcessThread::Stop() {
  if (!m_thread.joinable()) return;
  // A run that is over keeps its queues open, so the next stage can still read what is left.
  // Cancelled queues need Resume or Create before another run.
  if (m_running && m_process) {
    if (m_process->inQueue) m_process->inQueue->Cancel();
    if (m_process->outQueue) m_process->outQueue->Cancel();
  }
  m_thread.join();
}

}  // namespace vsl
