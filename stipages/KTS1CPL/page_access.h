// The page's device access: each call locks the device, runs its command and unlocks. False,
// without sending anything, when there is no device or the lock is refused.
#pragma once
#include <windows.h>

#include <cstdint>

bool LockedRun(const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t length, uint32_t direction);
// The data types and qualifiers are those of device_commands.h.
bool ReadPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length);
bool SendPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length);

// The feature page (INQUIRY page 0xF0, 48 bytes), read once for the life of the library, and
// what its bytes offer.
const uint8_t* FeaturePage();
enum : uint8_t {
  kFeatureMsrAndHidByte = 30, kFeatureMsrAndHid = 0x80,
  kFeatureCapabilitiesByte = 32, kFeatureCapabilityList = 0x04,
};

// Whether the last failed call ran its command and the device's sense says it is in use by
// another (2/80/00 or 5/2C/00). A refused lock sent nothing and has no sense of its own.
bool LastFailureWasBusy();

// The page's message box: localised text and caption.
int PageMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// The device-busy message.
void ShowBusyMessage(HWND owner);
// The message of a failed write: the device-busy message when the device said it is in use by
// another, else "The settings cannot be changed.".
void ShowWriteFailure(HWND owner, bool busy);
