// The enumerations whose values the host side writes into log lines by name, and their name table.
// One table serves the logging library and the plug-in. No Windows headers.
#pragma once
#include <cstdint>
#include <string>

// A type of its own lets overload resolution choose the naming AppendLogValue, so 1 is logged as
// "isTrue". The fixed int32_t base, used by all the value enumerations here, lets a variable hold
// any 32-bit number, including ones without an enumerator; those are logged as unknown values.
enum IsTrueValue : int32_t { isFalse = 0, isTrue = 1 };

// The unknown value is -1 and real sources start at 0, so the row for this type in kTables must
// begin at -1.
enum FeedSource : int32_t {
  FeedSourceUnknown = -1,
  FeedSourceMainHopper = 0,
  FeedSourceMergeHopper = 1,
  FeedSourceManualDrop = 2,
  FeedSourceCardScanner = 3,
  FeedSourceAlternateScanner = 4,
  FeedSourceCardMSR = 5,
};

// Values run without a gap from -1 to 8, as the name lookup by index requires. A new reason
// belongs at the end, with its name appended to kStopped.
enum FeedingStoppedReason : int32_t {
  UnknownFeedingStoppedReason = -1,
  FeedRequestFinished = 0,
  MainHopperEmpty = 1,
  MergeHopperEmpty = 2,
  ManualDropEmpty = 3,
  FeedStopRequested = 4,
  ClearTrackRequested = 5,
  BlackBandItemDetected = 6,
  EndOfLogicalMicrofilmRoll = 7,
  ExceptionDetected = 8,
};

// Unknown is 0 here rather than -1, so the table row begins at 0.
enum ButtonType : int32_t { ButtonType_Unknown = 0, ButtonType_Start = 1, ButtonType_Stop = 2, ButtonType_StartStop = 3 };

// Unknown is 0 here too. Numbers are explicit, but kDeviceState holds names by position, so
// renumbering a state means moving its name as well.
enum DeviceState : int32_t {
  DeviceState_Unknown = 0,
  DeviceState_Disconnected = 1,
  DeviceState_Connected = 2,
  DeviceState_PreparingToChangeOptions = 3,
  DeviceState_ReadyToChangeOptions = 4,
  DeviceState_EnablingOptions = 5,
  DeviceState_Idle = 6,
  DeviceState_Feeding = 7,
  DeviceState_HandlingException = 8,
};

// Unknown is -1, which leaves 0 for bitonal; a zero-initialized value therefore logs as
// "ImageColorTypeBitonal", not as unknown.
enum ImageColorType : int32_t {
  ImageColorTypeUnknown = -1,
  ImageColorTypeBitonal = 0,
  ImageColorTypeGrayscale = 1,
  ImageColorTypeColor = 2,
  ImageColorTypeUltraviolet = 3,
  ImageColorTypeBitonalUV = 4,
  ImageColorTypeGrayscaleUV = 5,
};

// Has no unknown member: -1 or 2 is logged through the "Unknown value : " fallback.
enum TransportSide : int32_t { TransportFront = 0, TransportRear = 1 };

// Zero means detached, while -1 means unknown, so the two cases remain distinct in the log.
enum DeviceStatus : int32_t { DeviceStatusUnknown = -1, DeviceStatusDetached = 0, DeviceStatusAttached = 1 };

// From TransportExceptionDeviceNone = 0 on, the values count up implicitly: Transport is 1,
// MainHopper 2, up to Pocket at 22. Inserting a member in the middle renumbers all that follow and
// needs the same insertion in kDevice.
enum TransportExceptionDevice : int32_t {
  TransportExceptionDeviceUnknown = -1,
  TransportExceptionDeviceNone = 0,
  TransportExceptionDeviceTransport,
  TransportExceptionDeviceMainHopper,
  TransportExceptionDeviceMergeHopper,
  TransportExceptionDeviceManualDrop,
  TransportExceptionDeviceMicrReader,
  TransportExceptionDeviceOcrReader,
  TransportExceptionDeviceIcrReader,
  TransportExceptionDeviceViewWindow,
  TransportExceptionDeviceMicrEncoder,
  TransportExceptionDeviceMicrVerifier,
  TransportExceptionDeviceFrontEndorser,
  TransportExceptionDeviceRearEndorser,
  TransportExceptionDeviceFrontStamp,
  TransportExceptionDeviceRearStamp,
  TransportExceptionDeviceMicrofilmer,
  TransportExceptionDeviceFrontImageCamera,
  TransportExceptionDeviceRearImageCamera,
  TransportExceptionDeviceJournalPrinter,
  TransportExceptionDevicePocketPrinter,
  TransportExceptionDeviceImageFileSet,
  TransportExceptionDeviceImageCameraController,
  TransportExceptionDevicePocket,  // 22
};

// Also counted implicitly from 0, so the position of a member is its value: Jam is 1, CoverOpen
// 24, CoverClosed 32. New members go last, with their names at the end of kException, to keep the
// existing numbers.
enum TransportException : int32_t {
  TransportExceptionUnknown = -1,
  TransportExceptionNone = 0,
  TransportExceptionJam,
  TransportExceptionLatePocket,
  TransportExceptionInternalSoftwareError,
  TransportExceptionPocketFull,
  TransportExceptionTransportOffLine,
  TransportExceptionImageSubsystemDead,
  TransportExceptionInitializationError,
  TransportExceptionItemsInTrack,
  TransportExceptionDeviceError,
  TransportExceptionFeedError,
  TransportExceptionPrinterError,
  TransportExceptionFeedButtonPressed,
  TransportExceptionWaitingForFeedButton,
  TransportExceptionEndOfMicrofilm,
  TransportExceptionMisfeed,
  TransportExceptionDogEar,
  TransportExceptionMediaEmpty,
  TransportExceptionPrinterInkCartridgeMissing,
  TransportExceptionPrinterInkOut,
  TransportExceptionPrinterInkLow,
  TransportExceptionEndorserInkCartridgeMissing,
  TransportExceptionEndorserInkOut,
  TransportExceptionEndorserInkLow,
  TransportExceptionCoverOpen,
  TransportExceptionEndorserError,
  TransportExceptionDoubleFeed,
  TransportExceptionEndorsementTooLong,
  TransportExceptionItemTooLong,
  TransportExceptionItemLengthError,
  TransportExceptionImageProcessingError,
  TransportExceptionCleaningRequired,
  TransportExceptionCoverClosed,  // 32
};

// A 32-bit value logged as "0x" and at least four lower-case hexadecimal digits.
struct HexWord {
  // Wrapping the number gives it a distinct type, so AppendLogValue picks the hexadecimal form for
  // it.
  uint32_t value;
};

// The enumerations of the table, in its order.
enum class LogEnum { IsTrueValue, FeedSource, FeedingStoppedReason, ButtonType, DeviceState, ImageColorType,
                     // The order is that of kTables, not of the definitions above:
                     // TransportException comes before TransportExceptionDevice here. Swapping two
                     // entries without swapping their rows would log one type with the other's
                     // names.
                     TransportSide, DeviceStatus, TransportException, TransportExceptionDevice };

// The name of a value, or null when it has none.
const char* LogEnumName(LogEnum type, int32_t value);
// Appends the name, or "Unknown value : " and the value in signed decimal.
void AppendLogEnum(std::string& text, LogEnum type, int32_t value);

// These overloads tie each C++ type to its LogEnum at compile time, so a caller cannot pair a
// value with the wrong table. A new enumeration needs an overload here, a LogEnum entry and a
// table row.
inline void AppendLogValue(std::string& t, IsTrueValue v) { AppendLogEnum(t, LogEnum::IsTrueValue, v); }
inline void AppendLogValue(std::string& t, FeedSource v) { AppendLogEnum(t, LogEnum::FeedSource, v); }
inline void AppendLogValue(std::string& t, FeedingStoppedReason v) { AppendLogEnum(t, LogEnum::FeedingStoppedReason, v); }
inline void AppendLogValue(std::string& t, ButtonType v) { AppendLogEnum(t, LogEnum::ButtonType, v); }
inline void AppendLogValue(std::string& t, DeviceState v) { AppendLogEnum(t, LogEnum::DeviceState, v); }
inline void AppendLogValue(std::string& t, ImageColorType v) { AppendLogEnum(t, LogEnum::ImageColorType, v); }
inline void AppendLogValue(std::string& t, TransportSide v) { AppendLogEnum(t, LogEnum::TransportSide, v); }
inline void AppendLogValue(std::string& t, DeviceStatus v) { AppendLogEnum(t, LogEnum::DeviceStatus, v); }
inline void AppendLogValue(std::string& t, TransportException v) { AppendLogEnum(t, LogEnum::TransportException, v); }
inline void AppendLogValue(std::string& t, TransportExceptionDevice v) {
  AppendLogEnum(t, LogEnum::TransportExceptionDevice, v);
}
void AppendHexWord(std::string& text, HexWord value);
inline void AppendLogValue(std::string& t, HexWord v) { AppendHexWord(t, v); }
