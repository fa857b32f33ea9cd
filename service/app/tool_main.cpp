// The program's application object and entry.
#include "service_tool_app.h"

CServiceToolApp theApp;
KT_PROGRAM_ENTRY()
