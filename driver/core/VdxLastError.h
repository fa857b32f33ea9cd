// The calling thread's last error, held in a thread-local slot that the library allocates when
// it is loaded.
#pragma once

extern "C" {
int __stdcall VdxGetLastError(void);
void __stdcall VdxSetLastError(int code);
}

// Allocates the slot (the loading thread reads 0) and frees it at unload.
bool VdxLastErrorAlloc();
void VdxLastErrorFree();
