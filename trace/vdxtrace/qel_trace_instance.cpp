/*
 * Loads the client library from the set folder, creates one client object and passes calls on to
 * it. SetFolder comes first, then Bind; until Bind succeeds the sending methods do nothing. The
 * lock covers only the calls into the client, not Bind or SetFolder.
 */
#include "qel_trace_instance.h"

CQelTraceInstance::CQelTraceInstance() { InitializeCriticalSection(&m_lock); }

CQelTraceInstance::~CQelTraceInstance() {
  // The client goes before its library, because its code lives in that module.
  if (m_client) m_client->Release();
  m_client = nullptr;
  m_create = nullptr;
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
  DeleteCriticalSection(&m_lock);
}

void CQelTraceInstance::SetFolder(const std::string& folder) {
  // A folder that is too long is stored as empty, which Bind refuses.
  m_folder = folder.size() < MAX_PATH ? folder : std::string();
}

bool CQelTraceInstance::Bind() {
  // Each step is skipped once done, so a repeated Bind resumes where the last one stopped; a new
  // folder has no effect while a module is held.
  if (!m_module) {
    if (m_folder.empty()) return false;
    std::string path = m_folder + "QelTraceDLL.dll";
    if (path.size() >= MAX_PATH) return false;
    m_module = LoadLibraryA(path.c_str());
    if (!m_module) return false;
  }
  if (!m_create) {
    m_create = reinterpret_cast<PFN_CreateQelTraceInstance>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "CreateQelTraceInstance")));
    if (!m_create) {
      // Not the client library (or a broken copy): let go of it, so that the next folder's copy
      // is loaded rather than this one kept.
      FreeLibrary(m_module);
      m_module = nullptr;
      return false;
    }
  }
  if (!m_client) {
    m_client = m_create();
    if (!m_client) return false;
    m_client->Open();  // bound whatever open answers
  }
  return true;
}

void CQelTraceInstance::SetNumber(unsigned long id, unsigned long value) {
  if (!IsBound()) return;
  EnterCriticalSection(&m_lock);
  m_client->SetNumber(id, value);
  LeaveCriticalSection(&m_lock);
}

void CQelTraceInstance::SetWideText(unsigned long id, const wchar_t* text) {
  if (!IsBound() || !text) return;
  EnterCriticalSection(&m_lock);
  m_client->SetWideText(id, text);
  LeaveCriticalSection(&m_lock);
}

void CQelTraceInstance::Write(const char* text) {
  if (!IsBound() || !text) return;
  EnterCriticalSection(&m_lock);
  m_client->Write(0, text);
  LeaveCriticalSection(&m_lock);
}
