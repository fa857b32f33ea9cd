// The driver log: lines to the application's logging callback and, through the trace client
// library QelTraceDLL, to rotating files.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "printf_format.h"

// The per-user registry switch "WriteLog", read on the first call and remembered.
bool VdxWriteLogEnabled();

// Sets the log up from the pre-probe parameters and the "WriteLog" switch (library load and
// every probe).
void VdxLogOpen();

// True when a logging callback is set, the debug switch is on or file logging is on. Every log
// statement tests it before formatting.
bool VdxLogEnabled();

// One log line; the number of characters written, 0 when nothing was written.
int VdxLogPrintf(const char* format, ...) KT_PRINTF_FORMAT(1, 2);
int VdxLogPrintfEx(uint32_t value, const char* format, ...) KT_PRINTF_FORMAT(2, 3);
// A log line only when the log is on (the arguments are still evaluated).
int VdxLogLine(const char* format, ...) KT_PRINTF_FORMAT(1, 2);
// A text written as it is (not taken as a format).
int VdxLogWriteText(uint32_t value, const char* text);

// The log file name: at most 259 characters; "/", "*", '"', "<", ">" and "|" become "_". File
// logging is on unless the name begins with "0".
void VdxLogSetFileName(const char* name);
std::string VdxLogGetFileName();

// The driver tells the log whether a batch is running (the log may be limited to batches).
void VdxLogSetBatchQuery(bool (*batchRunning)());

// The log lock. The driver object is deleted under it, since a line may ask the driver whether
// a batch is running.
std::recursive_mutex& VdxLogLock();

// Releases the trace client (library unload).
void VdxLogRelease();

// Forgets the remembered switch and every setting (tests).
void VdxLogReset();
