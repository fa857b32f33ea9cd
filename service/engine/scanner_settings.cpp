/*
 * Ties each profile key to a ScannerSettings member and its default in one table, which drives
 * both construction and profile exchange. The constructor gives every item its section and key and
 * every number its default, so the numbers hold usable values before a load. Exchange walks the
 * same table to read or write the items, so a new setting needs a member and one table row.
 */
#include "scanner_settings.h"

namespace {

// The scanner settings in their load order: key, default, written back on save.
struct SettingEntry {
  const char* key;
  // Exactly one of number and text is set in a row. The loops test number and otherwise use text
  // unchecked, so a row with neither would go through a null member pointer.
  CProfileInt ScannerSettings::*number;
  CProfileString ScannerSettings::*text;
  // Used for numbers only; text rows carry 0 here and fall back to an empty string on load.
  int defaultValue;
  bool save;
};

// The keys are the names stored in the profile, so respelling one leaves its saved value unread
// and the default applies, such as 70 for OffsetTarget. The DFD rows are loaded but not written
// back.
const SettingEntry kSettings[] = {
    {"Log File", nullptr, &ScannerSettings::logFile, 0, true},
    {"OffsetTarget", &ScannerSettings::offsetTarget, nullptr, 70, true},
    {"GainTarget1", &ScannerSettings::gainTarget1, nullptr, 3904, true},
    {"GainTarget2", &ScannerSettings::gainTarget2, nullptr, 3904, true},
    {"SP1Target2", &ScannerSettings::sp1Target2, nullptr, 3072, true},
    {"Checker Log File", nullptr, &ScannerSettings::checkerLogFile, 0, true},
    {"SensorCheckLevelA", &ScannerSettings::sensorCheckLevelA, nullptr, 2000, true},
    {"SensorCheckLevelB", &ScannerSettings::sensorCheckLevelB, nullptr, 600, true},
    {"SP1 Max", &ScannerSettings::sp1Max, nullptr, 852, true},
    {"SP1 Min", &ScannerSettings::sp1Min, nullptr, 113, true},
    {"Gain Max", &ScannerSettings::gainMax, nullptr, 255, true},
    {"Gain Min", &ScannerSettings::gainMin, nullptr, 0, true},
    {"Offset Max", &ScannerSettings::offsetMax, nullptr, 255, true},
    {"Offset Min", &ScannerSettings::offsetMin, nullptr, 10, true},
    {"SP1 Default", &ScannerSettings::sp1Default, nullptr, 434, true},
    {"Gain Default", &ScannerSettings::gainDefault, nullptr, 15, true},
    {"Offset Default", &ScannerSettings::offsetDefault, nullptr, 3, true},
    {"LED Default", &ScannerSettings::ledDefault, nullptr, 1023, true},
    {"Resist Max", &ScannerSettings::resistMax, nullptr, 100, true},
    {"Resist Detect Height", &ScannerSettings::resistDetectHeight, nullptr, 10, true},
    {"XResolution", &ScannerSettings::xResolution, nullptr, 600, true},
    {"YResolution", &ScannerSettings::yResolution, nullptr, 600, true},
    {"Window Width Default", &ScannerSettings::windowWidth, nullptr, 5104, true},
    {"Window Length Default", &ScannerSettings::windowLength, nullptr, 1000, true},
    {"Scanning Side", &ScannerSettings::scanningSide, nullptr, 1, true},
    {"Spp Default Value", &ScannerSettings::sppDefault, nullptr, 1, true},
    {"Compo Default Value", &ScannerSettings::composition, nullptr, 2, true},
    {"RGB Defalut Value", &ScannerSettings::rgbValue, nullptr, 16, true},
    {"DFD Default Target", &ScannerSettings::dfdTarget, nullptr, 176, false},
    {"DFD Default Thickness", &ScannerSettings::dfdThickness, nullptr, 100, false},
    {"DFD Default Paper", &ScannerSettings::dfdPaper, nullptr, 150, false},
    {"DFD Default Receive Light", &ScannerSettings::dfdReceiveLight, nullptr, 107, false},
    {"DFD Default Target Light Range", &ScannerSettings::dfdTargetLightRange, nullptr, 2, false},
};

}  // namespace

const char ScannerSettings::kSection[] = "Scanner";

ScannerSettings::ScannerSettings() {
  for (const SettingEntry& e : kSettings) {
    if (e.number) {
      (this->*e.number).SetLoaded(e.defaultValue);
      (this->*e.number).SetPlace(kSection, e.key);
    } else {
      (this->*e.text).SetPlace(kSection, e.key);
    }
  }
}

void ScannerSettings::Exchange(const std::string& section, int load) {
  for (const SettingEntry& e : kSettings) {
    if (load) {
      if (e.number) ReadProfileIntItem(this->*e.number, section, e.key, e.defaultValue);
      else ReadProfileStringItem(this->*e.text, section, e.key, "");
    } else if (e.save) {
      // The item is passed without section or key, so it goes to the place it already holds; the
      // section argument plays no part in a save.
      if (e.number) WriteProfileIntItem(this->*e.number);
      else WriteProfileStringItem(this->*e.text);
    }
  }
}
