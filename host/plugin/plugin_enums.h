// The enumerations of the plug-in: those of the host protocol (log_enums.h), the host's exception
// kinds and the transport state of the plug-in class.
#pragma once
#include <cstdint>

#include "log_enums.h"
#include "transport_state.h"

// The host's numbering of the exceptions a driver status reports, written into the log by name.
enum ExceptionKind : int32_t {
  ExceptionKindUnknown = -1,
  ExceptionNone = 0,
  ExceptionDocumentLost = 1,
  ExceptionJam = 2,
  ExceptionDoubleFeed = 3,
  ExceptionFreeTrack = 4,
  ExceptionImageCompression = 5,
  ExceptionFeedFailure = 6,
  ExceptionPrinterError = 7,
  ExceptionTooLateTooPocket = 8,
  ExceptionSoftwareOverload = 9,
  ExceptionDisconnected = 10,
  ExceptionDisconnectedFeeding = 11,
  ExceptionDocumentLostCover = 12,
  ExceptionCoverOpen = 13,
  ExceptionPocketFull = 14,
  ExceptionFrankingFailed = 16,
  ExceptionEndorsementTooLong = 17,
  DriverExceptionCartridgeMissing = 18,
  DriverExceptionBadFile = 19,
};
