// Status codes of the driver that the parameter model raises (thrown as plain integers by tag
// operations, left as the thread's last error by the container's operations), and the calling
// thread's last error, which the driver core keeps.
#pragma once

#include "vdx_status_codes.h"
#include "vdx_api.h"  // VdxGetLastError, VdxSetLastError
