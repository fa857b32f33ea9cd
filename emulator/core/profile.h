// The three scanner models the emulator can be: what each reports about itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_emu {

struct ModelProfile {
  std::string product;      // INQUIRY product identification, e.g. "KT-70"
  std::string revision;     // INQUIRY revision, 4 characters
  std::string firmware;     // service inquiry version text
  uint16_t basicXResolution = 1200;
  uint16_t basicYResolution = 1200;
  uint16_t maxResolution = 300;
  uint16_t minResolution = 100;
  uint32_t windowWidth = 0;   // in basic X resolution units
  uint32_t windowLength = 0;  // in basic Y resolution units
  uint8_t function = 0;       // vendor page F0 byte 28
  uint8_t options = 0;        // byte 29; bit 2: UV sensor installed
  uint8_t options2 = 0;       // byte 30; bit 7: MSR language and HID settings (user page bytes 24, 60)
  uint8_t options3 = 0;
  uint8_t options4 = 0;       // byte 32; bit 2: a capability list (READ AA)
  int documentsPerMinute = 0;
  std::string serial;         // serial number of a new device
};

// The vendor identification every model reports (8 characters, blank padded).
extern const char kVendor[9];

// "KT-S1", "KT-70", "KT-40" (also without the dash, any case); nullptr for another name.
const ModelProfile* FindProfile(const std::string& name);
const std::vector<ModelProfile>& AllProfiles();

}  // namespace kt_emu
