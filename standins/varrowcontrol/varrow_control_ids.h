// The class id of the scanning control stand-in and the interface id of its events.
#pragma once
#include <windows.h>

// {7E3A1C52-9D4B-4F60-8A21-3B5C6D7E8F90}
static const CLSID CLSID_VarrowControl = {0x7e3a1c52, 0x9d4b, 0x4f60, {0x8a, 0x21, 0x3b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90}};
// {2B6D8E41-7C3A-4B59-9E12-4A5B6C7D8E9F}
static const IID DIID_VarrowEvents = {0x2b6d8e41, 0x7c3a, 0x4b59, {0x9e, 0x12, 0x4a, 0x5b, 0x6c, 0x7d, 0x8e, 0x9f}};
#define VARROW_CONTROL_CLSID_TEXT "{7E3A1C52-9D4B-4F60-8A21-3B5C6D7E8F90}"
// Posted to the control's window: the start-up held by a script may go on.
#define VARROW_RELEASE_MESSAGE (WM_APP + 0x52)
