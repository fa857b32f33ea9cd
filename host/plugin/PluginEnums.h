// The plug-in's own enumeration beside those of the host protocol (LogEnums.h): the transport
// state of the plug-in class, named by the plug-in itself.
#pragma once
#include <cstdint>

#include "LogEnums.h"

enum TransportState : int32_t {
  TransportShutDown = 0,
  TransportStartingUp = 1,
  TransportChangeOptions = 2,
  TransportEnablingOptions = 3,
  TransportReadyToFeed = 4,
  TransportFeeding = 5,
  TransportExceptionInProgress = 6,
  TransportShuttingDown = 7,
};

// The state's name; "Unknown State" for any other value.
const char* TransportStateName(int32_t state);
