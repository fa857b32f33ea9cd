// The tracer's wrapper of one client object of the trace client library QelTraceDLL: found in a
// folder, bound once, fed numbers, wide texts and texts under its own lock.
#pragma once
#include <windows.h>

#include <string>

#include "qel_trace_client.h"

class CQelTraceInstance {
 public:
  CQelTraceInstance();
  ~CQelTraceInstance();
  CQelTraceInstance(const CQelTraceInstance&) = delete;
  CQelTraceInstance& operator=(const CQelTraceInstance&) = delete;

  // The folder (ending in a backslash) where QelTraceDLL.dll is looked for; at most 259 characters.
  void SetFolder(const std::string& folder);
  // Loads the library, resolves its export, creates and opens the client; true when bound.
  bool Bind();
  bool IsBound() const { return m_module && m_create && m_client; }

  void SetNumber(unsigned long id, unsigned long value);
  void SetWideText(unsigned long id, const wchar_t* text);
  void Write(const char* text);

 private:
  std::string m_folder;
  HMODULE m_module = nullptr;
  PFN_CreateQelTraceInstance m_create = nullptr;
  IQelTraceClient* m_client = nullptr;
  CRITICAL_SECTION m_lock;
};
