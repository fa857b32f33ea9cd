/*
 * The state indexes the table directly, so its order must follow TransportState: 4 gives
 * "TransportReadyToFeed", while 8 is already out of range.
 */
#include "transport_state.h"

const char* TransportStateName(int32_t state) {
  static const char* const kNames[] = {"TransportShutDown",    "TransportStartingUp", "TransportChangeOptions",
                                       "TransportEnablingOptions", "TransportReadyToFeed", "TransportFeeding",
                                       "TransportExceptionInProgress", "TransportShuttingDown"};
  return state >= 0 && state < 8 ? kNames[state] : "Unknown State";
}
