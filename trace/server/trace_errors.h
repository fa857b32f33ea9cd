// The error numbers the trace server's errors (CQelException) carry; a failed system call carries
// the system's error code instead.
#pragma once
#include <cstdint>

enum TraceServerError : int32_t {
  kTraceErrorFileRotation = 0,    // an old log file could not be deleted or renamed
  kTraceErrorQueueInit = 1,       // the queue between the threads could not be made
  kTraceErrorThreadStart = 2,     // a thread could not be started
  kTraceErrorNumberUnread = 3,    // a number message ended early
  kTraceErrorTextUnread = 5,      // a text message ended early or gave a length out of range
  kTraceErrorWideTextUnread = 7,  // the same for a wide text
  kTraceErrorFlagUnread = 8,      // a text's flag word ended early
  kTraceErrorNoFilePath = 16,     // a null log file path
  kTraceErrorFileOpen = 17,       // the log file could not be opened
  kTraceErrorUnknownId = 240,     // a message id the server does not know
  kTraceErrorNoMemory = 241,      // no memory for a text
  kTraceErrorNoText = 256,        // a null text to queue
  kTraceErrorNoMessage = 8500,    // the writer got an empty queue entry
};
