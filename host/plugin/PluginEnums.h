// The enumerations of the plug-in: those of the host protocol (LogEnums.h) and the transport state
// of the plug-in class.
#pragma once
#include <cstdint>

#include "LogEnums.h"
#include "TransportState.h"
