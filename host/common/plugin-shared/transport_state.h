// The transport state of the scanner plug-ins' object, and its name in their log lines.
#pragma once
#include <cstdint>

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
