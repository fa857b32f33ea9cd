// Status codes of the driver that the parameter model raises (thrown as plain integers by tag
// operations, left as the thread's last error by the container's operations).
#pragma once

enum : int {
  VDX_OK = 0,
  VDX_BADPARM = 5,
  VDX_NOMEM = 26,
  VDX_UNKNOWN = 27,
  VDX_SOFTWARE = 1000,
  VDX_DRIVERBUSY = 1002,
};

// The calling thread's last error.
void VdxSetLastError(int code);
int VdxGetLastError();
