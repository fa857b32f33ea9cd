// The names of the Vdx API's status codes (VdxStatus.h), one table for every program that logs a
// driver result by name.
#pragma once

// "VDX_OK" for 0 and so on for every VDX_ status code; null for any other value.
const char* VdxStatusName(int status);
