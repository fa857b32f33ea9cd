/*
 * Turns enumeration values into the names written to log lines. A LogEnum picks a row of kTables,
 * the row's first value turns the logged value into an index, and a value outside the row falls
 * back to a decimal text. The tables are constant, so lookups need no lock. The name arrays, the
 * enumerations in the header and the order of LogEnum must be changed together, because nothing
 * here checks that they agree.
 */
#include "log_enums.h"

#include <cstdio>

namespace {

// Describes a gapless run of values: the name of v is names[v - first], so an enumeration with
// holes would need filler entries.
struct EnumTable {
  int32_t first;  // value of names[0]
  int count;
  const char* const* names;
};

const char* const kIsTrue[] = {"isFalse", "isTrue"};
// Seven names for -1 to 5; index 0 belongs to -1, so each name sits one place above its value.
const char* const kFeedSource[] = {"FeedSourceUnknown", "FeedSourceMainHopper", "FeedSourceMergeHopper",
                                   "FeedSourceManualDrop", "FeedSourceCardScanner", "FeedSourceAlternateScanner",
                                   "FeedSourceCardMSR"};
// Ten names for -1 to 8; ExceptionDetected, value 8, is at index 9.
const char* const kStopped[] = {"UnknownFeedingStoppedReason", "FeedRequestFinished", "MainHopperEmpty",
                                "MergeHopperEmpty", "ManualDropEmpty", "FeedStopRequested", "ClearTrackRequested",
                                "BlackBandItemDetected", "EndOfLogicalMicrofilmRoll", "ExceptionDetected"};
const char* const kButton[] = {"ButtonType_Unknown", "ButtonType_Start", "ButtonType_Stop", "ButtonType_StartStop"};
// Starts at 0, so value and index are the same: DeviceState_Feeding is 7 in both.
const char* const kDeviceState[] = {"DeviceState_Unknown", "DeviceState_Disconnected", "DeviceState_Connected",
                                    "DeviceState_PreparingToChangeOptions", "DeviceState_ReadyToChangeOptions",
                                    "DeviceState_EnablingOptions", "DeviceState_Idle", "DeviceState_Feeding",
                                    "DeviceState_HandlingException"};
const char* const kColor[] = {"ImageColorTypeUnknown", "ImageColorTypeBitonal", "ImageColorTypeGrayscale",
                              "ImageColorTypeColor", "ImageColorTypeUltraviolet", "ImageColorTypeBitonalUV",
                              "ImageColorTypeGrayscaleUV"};
const char* const kSide[] = {"TransportFront", "TransportRear"};
const char* const kStatus[] = {"DeviceStatusUnknown", "DeviceStatusDetached", "DeviceStatusAttached"};
// 34 names for -1 to 32. The header numbers most of these implicitly, so a name inserted in only
// one of the two places mislabels every later value.
const char* const kException[] = {
    "TransportExceptionUnknown", "TransportExceptionNone", "TransportExceptionJam", "TransportExceptionLatePocket",
    "TransportExceptionInternalSoftwareError", "TransportExceptionPocketFull", "TransportExceptionTransportOffLine",
    "TransportExceptionImageSubsystemDead", "TransportExceptionInitializationError", "TransportExceptionItemsInTrack",
    "TransportExceptionDeviceError", "TransportExceptionFeedError", "TransportExceptionPrinterError",
    "TransportExceptionFeedButtonPressed", "TransportExceptionWaitingForFeedButton", "TransportExceptionEndOfMicrofilm",
    "TransportExceptionMisfeed", "TransportExceptionDogEar", "TransportExceptionMediaEmpty",
    "TransportExceptionPrinterInkCartridgeMissing", "TransportExceptionPrinterInkOut",
    "TransportExceptionPrinterInkLow", "TransportExceptionEndorserInkCartridgeMissing",
    "TransportExceptionEndorserInkOut", "TransportExceptionEndorserInkLow", "TransportExceptionCoverOpen",
    "TransportExceptionEndorserError", "TransportExceptionDoubleFeed", "TransportExceptionEndorsementTooLong",
    "TransportExceptionItemTooLong", "TransportExceptionItemLengthError", "TransportExceptionImageProcessingError",
    "TransportExceptionCleaningRequired", "TransportExceptionCoverClosed"};
// 24 names for -1 to 22, in the order of TransportExceptionDevice.
const char* const kDevice[] = {
    "TransportExceptionDeviceUnknown", "TransportExceptionDeviceNone", "TransportExceptionDeviceTransport",
    "TransportExceptionDeviceMainHopper", "TransportExceptionDeviceMergeHopper", "TransportExceptionDeviceManualDrop",
    "TransportExceptionDeviceMicrReader", "TransportExceptionDeviceOcrReader", "TransportExceptionDeviceIcrReader",
    "TransportExceptionDeviceViewWindow", "TransportExceptionDeviceMicrEncoder",
    "TransportExceptionDeviceMicrVerifier", "TransportExceptionDeviceFrontEndorser",
    "TransportExceptionDeviceRearEndorser", "TransportExceptionDeviceFrontStamp", "TransportExceptionDeviceRearStamp",
    "TransportExceptionDeviceMicrofilmer", "TransportExceptionDeviceFrontImageCamera",
    "TransportExceptionDeviceRearImageCamera", "TransportExceptionDeviceJournalPrinter",
    "TransportExceptionDevicePocketPrinter", "TransportExceptionDeviceImageFileSet",
    "TransportExceptionDeviceImageCameraController", "TransportExceptionDevicePocket"};

// Takes the count from the array itself, so an added name is counted without further edits. The
// argument must be a real array; with a pointer, sizeof would give a wrong count.
#define KT_TABLE(first, names) {first, int(sizeof names / sizeof names[0]), names}
// In the order of LogEnum.
const EnumTable kTables[] = {
    KT_TABLE(0, kIsTrue),   KT_TABLE(-1, kFeedSource), KT_TABLE(-1, kStopped), KT_TABLE(0, kButton),
    KT_TABLE(0, kDeviceState), KT_TABLE(-1, kColor), KT_TABLE(0, kSide), KT_TABLE(-1, kStatus),
    KT_TABLE(-1, kException), KT_TABLE(-1, kDevice),
};
#undef KT_TABLE

}  // namespace

// For FeedSource, value 3 gives index 3 - (-1) = 4, "FeedSourceCardScanner"; value 6 gives 7,
// which equals the count, so the result is null. The type itself is not range-checked and must be
// a LogEnum enumerator. The returned pointer refers to a string literal and stays valid.
const char* LogEnumName(LogEnum type, int32_t value) {
  const EnumTable& t = kTables[static_cast<int>(type)];
  // Subtracts in 64 bits, because 2147483647 - (-1) would overflow int32_t.
  const int64_t i = int64_t(value) - t.first;
  return i >= 0 && i < t.count ? t.names[i] : nullptr;
}

void AppendLogEnum(std::string& text, LogEnum type, int32_t value) {
  if (const char* name = LogEnumName(type, value)) {
    text += name;
  } else {
    // Keeps the number in the line when no name exists: DeviceStatus 7 becomes "Unknown value :
    // 7".
    text += "Unknown value : ";
    text += std::to_string(value);
  }
}

void AppendHexWord(std::string& text, HexWord value) {
  char buf[16];
  // Four digits is a minimum, not a limit: 0x1F gives "0x001f" and 0x12345 gives "0x12345". The
  // longest result, eight digits with prefix and NUL, takes 11 of the 16 bytes.
  snprintf(buf, sizeof buf, "0x%04x", unsigned(value.value));
  text += buf;
}
