// Reads of the driver's parameters that the stages make for one window of the scan.
#pragma once
#include <cstdint>

class VdxDriver;

// The parameter's value for the window (window numbers as the scan counts them: 1, 2, ... front,
// -1, -2, ... back; 0 the selected window); 0 without a driver or a parameter of that id.
int32_t VdxWindowLong(VdxDriver* driver, int32_t id, int32_t window);

// The value of a parameter named by its member name in window `window` (0 is window 0); 0
// without a driver or such a parameter.
int32_t VdxWindowMember(VdxDriver* driver, const char* member, int32_t window);
