// Trace lines of the parameter model. The driver connects its log here; while no sink is set (the
// log is off), nothing is formatted.
#pragma once

typedef void (*VdxParamLogSink)(const char* line);

void VdxSetParamLogSink(VdxParamLogSink sink);
bool VdxParamLogEnabled();
void VdxParamLogPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
