// Trace lines of the parameter model. The driver connects its log here; while no sink is set (the
// log is off), nothing is formatted.
#pragma once
#include "printf_format.h"

typedef void (*VdxParamLogSink)(const char* line);

void VdxSetParamLogSink(VdxParamLogSink sink);
bool VdxParamLogEnabled();
void VdxParamLogPrintf(const char* format, ...) KT_PRINTF_FORMAT(1, 2);
