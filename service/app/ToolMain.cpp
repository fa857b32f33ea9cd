// The program's application object and entry.
#include "ServiceToolApp.h"

CServiceToolApp theApp;
KT_PROGRAM_ENTRY()
