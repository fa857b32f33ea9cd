// The host's scanning control by dispatch number: the methods the host test program calls and
// the events its main dialog's sink receives. The control is the host's; its stand-in answers and
// raises the same numbers.
#pragma once

namespace varrow_method {
enum : long {
  kInitializeTransport = 1,
  kShutDownTransport = 2,
  kGetTransportState = 3,
  kGetTransportStateText = 4,
  kEnableOptions = 5,
  kStartFeeding = 6,
  kStopFeeding = 7,
  kGetItemNumber = 9,
  kGetMicrText = 10,
  kGetOcrText = 11,
  kOpenItemData = 12,  // its role is the host's; called once per item with 1
  kSendPassThrough = 33,
  kReportInfo = 34,
  kReportError = 35,
  kGetTransportInfo = 36,
  kSetGenericOption = 38,
  kGetGenericOption = 39,
  kGetGenericOptionError = 40,
  kSetDriverOption = 41,
  kGetDriverOption = 42,
  kGetDriverOptionError = 44,
  kReturnToChangeOptions = 50,
  kGetItemState = 53,
  kGetImageByteCount = 59,
  kGetImageAddress = 60,
  kRunEvent62 = 62,  // 62 and 63: their roles are the host's; called by the handler of event 7
  kRunEvent63 = 63,
  kSetEndorsementText = 64,
  kHasIqaDefect = 68,
  kGetDefectResult = 69,
  kGetDefectText = 72,
  kSaveImage = 75,
  kGetLastExceptionText = 76,
};
}  // namespace varrow_method

namespace varrow_event {
enum : long {
  kTransportStateChanged = 1,
  kTransportDead = 2,
  kChangeOptionsState = 4,
  kEnablingOptions = 5,
  kReadyToFeed = 6,
  kEvent7 = 7,  // its role is the host's: raised once, before the first item
  kFeedingStarted = 9,
  kNewItem = 13,
  kItemUpstreamData = 14,
  kItemFinished = 15,
};
}  // namespace varrow_event
