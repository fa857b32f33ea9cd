/*
 * Runs a function on a new Windows thread through an object that keeps the thread's handle. Start
 * passes the object itself to Entry, which calls the function and, when asked, deletes the object.
 * The handle is never reset, so an object starts at most one thread.
 */
#include "frame_thread.h"

FrameThread::FrameThread(Function function, LPVOID argument) : m_function(function), m_argument(argument) {}

FrameThread::~FrameThread() {
  if (m_handle) CloseHandle(m_handle);
}

DWORD WINAPI FrameThread::Entry(LPVOID self) {
  FrameThread* thread = static_cast<FrameThread*>(self);
  const UINT result = thread->m_function ? thread->m_function(thread->m_argument) : 0;
  if (thread->m_autoDelete) delete thread;
  return result;
}

bool FrameThread::Start(int priority, DWORD createFlags) {
  if (m_handle) return false;
  // Always made suspended, so the priority is set before the first instruction runs.
  HANDLE handle = CreateThread(nullptr, 0, Entry, this, CREATE_SUSPENDED, &m_threadId);
  if (!handle) return false;
  m_handle = handle;
  SetThreadPriority(handle, priority);
  // Once resumed, a self-deleting object may already be gone, so nothing after this line touches a
  // member.
  if (!(createFlags & CREATE_SUSPENDED)) ResumeThread(handle);
  return true;
}

DWORD FrameThread::Resume() { return m_handle ? ResumeThread(m_handle) : DWORD(-1); }

DWORD FrameThread::ExitCode() const {
  DWORD code = 0;
  if (!m_handle || !GetExitCodeThread(m_handle, &code)) return DWORD(-1);
  return code;
}

FrameThread* FrameThread::Begin(Function function, LPVOID argument, int priority, DWORD createFlags) {
  FrameThread* thread = new FrameThread(function, argument);
  thread->m_autoDelete = true;
  if (!thread->Start(priority, createFlags)) {
    delete thread;
    return nullptr;
  }
  return thread;
}
