#include "scanner.h"

CScanner::CScanner() : CScannerDevice(*this, m_profile), CScanJobs(*this, *this) {}

CScanner::~CScanner() {
  // No thread of a job outlives the members it may use: a job waiting for requests is ended.
  EndThreads();
}

void CScanner::ExchangeSettings(int load) { m_profile.Exchange(m_section, load); }

void CScanner::LoadSettings() {
  m_section = ScannerSettings::kSection;
  ExchangeSettings(1);
}

void CScanner::SaveSettings() {
  GetProgressQueue().RemoveAll();
  m_profile.xResolution.Set(m_setting.xResolution);
  m_profile.yResolution.Set(m_setting.yResolution);
  m_profile.windowWidth.Set(int(m_setting.pixelWidth));
  m_profile.windowLength.Set(int(m_setting.lineCount));
  m_profile.scanningSide.Set(int(m_setting.bothSidesInLine));
  m_profile.composition.Set(int(m_setting.composition));
  m_profile.rgbValue.Set(int(m_setting.dataFormat));
  ExchangeSettings(0);
}
