// The network section of KTS1CPL's maintenance page (controls 1026 to 1024): the device's name,
// password, addresses, MAC filter and mDNS, its initialisation, and the certificate import. With
// the network switch off the section is hidden at set-up and nothing else here runs.
#pragma once
#include <windows.h>

#include "network_rules.h"

// Set-up: hidden and disabled with the switch off; otherwise the import button is enabled only
// when the device offers the certificate import.
void SetUpNetworkSection(HWND page);
// The section's values read again (only while the name edit is enabled).
void RefreshNetworkSection(HWND page);
// Whether the controls ask for other settings than the device holds (or a new password); also
// enables the controls that depend on the check boxes.
bool NetworkSectionChanged(HWND page);

// Apply, before the settings page: the record read and the controls checked, with messages.
// False when the input is not valid (Apply then stops).
bool PrepareNetworkApply(HWND page, NetworkSettings* settings, bool* read);
// Apply, after the settings page: the record written (only when it could be read first; without
// it the fields the page does not change are unknown). False when it was not written, `busy`
// telling whether the device said it is in use by another. The settings are wiped either way.
bool FinishNetworkApply(NetworkSettings* settings, bool read, bool* busy);
// Apply stopped before the network record: the settings wiped.
void DropNetworkApply(NetworkSettings* settings);

// 1036: the initialisation record sent under a reservation; true when it was sent (the whole page
// is then refreshed by the caller).
bool InitialiseNetwork(HWND page);
// 1037: the modal certificate dialog.
void RunCertificateDialog(HWND page);

// Whether the device accepts a certificate import (its capability list), found once.
bool HasCertificateImport();

// The value of the device parameter of that name (lower case); false when the read fails or no
// record of that name comes before the first empty one (index 0 to 99).
bool FindDeviceParameter(const char* name, std::string* value);

// Whether the page is filling the section (its edits' change notices are not the user's).
bool NetworkSectionFilling();
