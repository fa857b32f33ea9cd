// The model's values for page assembly, once per window on the page-assembly thread: how the
// later stages make the page from the device's picture (bits, binarisation, turn, window
// geometry, recognition, size detection, image quality, callback).
#pragma once
#include <cstdint>

class CVdxMessage;
class VdxDriver;

// The binarisation level of a manual brightness (0..255): by formula, or with the image
// processing version of the device by its table.
int32_t VdxBinarizeLevel(int32_t brightness, bool imageProcessVersion);

// Puts the values of window `window` through `put`; `backWindow` when the stage's last window
// number was negative. Throws 26 when a value cannot be made.
void VdxOsprinFixForwardParm(VdxDriver* driver, int32_t window, bool backWindow, void (*put)(void*, CVdxMessage*),
                             void* context);
