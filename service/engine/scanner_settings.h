// The scanner settings of the tool's profile section "Scanner", each with its built-in default
// until the settings are loaded.
#pragma once
#include <string>

#include "profile_item.h"

struct ScannerSettings {
  ScannerSettings();
  // Loads (1) every setting from the profile's `section`, or saves (0) those written back that
  // changed.
  void Exchange(const std::string& section, int load);
  static const char kSection[];

  CProfileString logFile;
  CProfileInt offsetTarget, gainTarget1, gainTarget2, sp1Target2;
  CProfileString checkerLogFile;
  CProfileInt sensorCheckLevelA, sensorCheckLevelB, sp1Max, sp1Min, gainMax, gainMin, offsetMax, offsetMin,
      sp1Default, gainDefault, offsetDefault, ledDefault, resistMax, resistDetectHeight, xResolution, yResolution,
      windowWidth, windowLength, scanningSide, sppDefault, composition, rgbValue, dfdTarget, dfdThickness, dfdPaper,
      dfdReceiveLight, dfdTargetLightRange;
};
