/*
 * Builds the fixed table of scanner models once, on first use, and looks models up by name.
 * Returned pointers and references lead into that one static table, which is not changed after it
 * is built, so they stay valid while the program runs normally.
 */
#include "profile.h"

#include <cctype>

namespace kt_emu {

const char kVendor[9] = "BRENVIK ";

const std::vector<ModelProfile>& AllProfiles() {
  static const std::vector<ModelProfile> profiles = [] {
    std::vector<ModelProfile> v;
    ModelProfile s1;
    s1.product = "KT-S1";
    s1.revision = "2.10";
    s1.firmware = "2.10";
    s1.windowWidth = 5100;    // 4.25 inch
    s1.windowLength = 10800;  // 9 inch
    s1.function = 0x01;
    s1.options = 0x04;        // UV sensor
    s1.options2 = 0x80;       // the MSR language and HID settings
    s1.options4 = 0x04;       // a capability list
    s1.documentsPerMinute = 45;
    s1.serial = "S1A0000001";
    v.push_back(s1);
    ModelProfile k70;
    k70.product = "KT-70";
    k70.revision = "1.20";
    k70.firmware = "1.20";
    k70.windowWidth = 5100;
    k70.windowLength = 10800;
    k70.function = 0x01;
    k70.documentsPerMinute = 80;
    k70.serial = "K70A000001";
    v.push_back(k70);
    // Starts as a copy of the KT-70, so the window size and function byte set above carry over; a
    // later change to those values reaches this model too.
    ModelProfile k40 = k70;
    k40.product = "KT-40";
    k40.revision = "1.10";
    k40.firmware = "1.10";
    k40.documentsPerMinute = 50;
    k40.serial = "K40A000001";
    v.push_back(k40);
    return v;
  }();
  return profiles;
}

const ModelProfile* FindProfile(const std::string& name) {
  std::string key;
  // Dashes and blanks go and letters become capitals, so "kt 70" gives "KT70". Product names lose
  // only their dash below and must therefore be stored in capitals.
  for (char c : name)
    if (c != '-' && c != ' ') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ModelProfile& p : AllProfiles()) {
    std::string pk;
    for (char c : p.product)
      if (c != '-') pk += c;
    if (pk == key) return &p;
  }
  return nullptr;
}

}  // namespace kt_emu
