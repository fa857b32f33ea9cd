// A program that streams lines through the trace client to the server named by QELTRACE_SERVER
// and ends without releasing the client, as an application ending without its clean-up does.
// Usage: qeltrace_unreleased LOGFILE LINES (the first half is flushed, the second is not)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "qel_trace_client.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HMODULE module = LoadLibraryW(L"QelTraceDLL.dll");
  auto create = module ? reinterpret_cast<PFN_CreateQelTraceInstance>(
                             reinterpret_cast<void*>(GetProcAddress(module, "CreateQelTraceInstance")))
                       : nullptr;
  IQelTraceClient* client = create ? create() : nullptr;
  if (!client || client->Open() != 0) return 3;
  client->SetWideText(QEL_TRACE_ID_FILEPATHW, argv[1]);
  const int lines = _wtoi(argv[2]);
  char text[32];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(text, sizeof text, "line %06d", i);
    client->Write(0, text);
    client->Write(0, "\r\n");
    if (i == lines / 2 - 1) client->Flush();
  }
  return 0;  // the process ends with the client still open
}
