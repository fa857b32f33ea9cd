/*
 * Derives the path of the defaults file from a module's location and reads the limits of one test
 * from the section for its image kind and side. The path is worked out once, when GetInstance
 * first creates the reader, so SetModule has to come before that call. A limit that reads as -1
 * ends the read through IQA_RAISE, which throws and does not return.
 */
#include "default_setting.h"

#include <cwchar>
#include <new>

#include "iqa_log.h"

namespace {
CDefaultSetting* g_instance = nullptr;
HMODULE g_module = nullptr;
}  // namespace

const wchar_t* IqaSection(const wchar_t* test, int32_t kind, int32_t side) {
  static const wchar_t* const kBrightness[3][2] = {
      {L"IQA.Brightness.Binary.Front", L"IQA.Brightness.Binary.Back"},
      {L"IQA.Brightness.Gray4.Front", L"IQA.Brightness.Gray4.Back"},
      {L"IQA.Brightness.Gray.Front", L"IQA.Brightness.Gray.Back"}};
  static const wchar_t* const kFileSize[3][2] = {
      {L"IQA.FileSize.Binary.Front", L"IQA.FileSize.Binary.Back"},
      {L"IQA.FileSize.Gray4.Front", L"IQA.FileSize.Gray4.Back"},
      {L"IQA.FileSize.Gray.Front", L"IQA.FileSize.Gray.Back"}};
  // Kinds 1, 4 and 8 become table rows 0, 1 and 2; -1 marks any other kind.
  int k = kind == 1 ? 0 : kind == 4 ? 1 : kind == 8 ? 2 : -1;
  if (k < 0 || (side != 0 && side != 1)) return nullptr;
  return (std::wcscmp(test, L"Brightness") == 0 ? kBrightness : kFileSize)[k][side];
}

int32_t IqaReadInt(const wchar_t* file, const wchar_t* section, const wchar_t* key, int32_t fallback) {
  // The API returns an unsigned value, so the cast is what turns a fallback of -1 back into -1 for
  // the callers' checks.
  return int32_t(GetPrivateProfileIntW(section, key, fallback, file));
}

void GetFilenameWithCurrentPath(HMODULE module, wchar_t* path) {
  if (!path) IQA_RAISE(1, L"GetFilenameWithCurrentPath str==NULL");
  // With the buffer zeroed, a failed name lookup leaves an empty string, which the missing
  // backslash below then catches.
  std::wmemset(path, 0, MAX_PATH);
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  if (length >= MAX_PATH) path[MAX_PATH - 1] = L'\0';
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (!slash) return;
  const wchar_t kName[] = L"QelIQA.ini";
  // The array size counts the terminator, 11 characters here, so the folder with its backslash may
  // take up to 249 of the 260.
  if (size_t(slash + 1 - path) + (sizeof kName / sizeof kName[0]) > MAX_PATH) return;
  std::wcscpy(slash + 1, kName);
}

CDefaultSetting::CDefaultSetting() { GetFilenameWithCurrentPath(g_module, m_path); }

CDefaultSetting* CDefaultSetting::GetInstance() {
  if (!g_instance) {
    // The nothrow form gives null on failed allocation, so it can be raised as error 2.
    g_instance = new (std::nothrow) CDefaultSetting;
    if (!g_instance) IQA_RAISE(2, L"CDefaultSetting::GetInstance() m_pInstance == NULL");
  }
  return g_instance;
}

void CDefaultSetting::SetModule(HMODULE module) { g_module = module; }

void CDefaultSetting::ReleaseInstance() {
  // Pointers handed out by GetInstance are invalid from here on.
  delete g_instance;
  g_instance = nullptr;
}

void CDefaultSetting::GetBrightnessTestSetting(int32_t kind, int32_t side, BrightnessSetting* setting) {
  const wchar_t* section = IqaSection(L"Brightness", kind, side);
  if (!section || !setting) IQA_RAISE(1, L"CDefaultSetting::GetBrightnessTestSetting bad argument");
  // Each value is stored before it is checked, so an error leaves the record partly filled.
  setting->lIgnoreXMargin = IqaReadInt(m_path, section, L"Ignore Margin X", -1);
  if (setting->lIgnoreXMargin == -1) IQA_RAISE(5, L"CDefaultSetting::GetBrightnessTestSetting MarginX == -1");
  setting->lIgnoreYMargin = IqaReadInt(m_path, section, L"Ignore Margin Y", -1);
  if (setting->lIgnoreYMargin == -1) IQA_RAISE(5, L"CDefaultSetting::GetBrightnessTestSetting MarginY == -1");
  setting->lMaximumBlackPercentage = IqaReadInt(m_path, section, L"Maximum Black Percentage", -1);
  if (setting->lMaximumBlackPercentage == -1)
    IQA_RAISE(5, L"CDefaultSetting::GetBrightnessTestSetting MaxBlackPer == -1");
  setting->lMinimumBlackPercentage = IqaReadInt(m_path, section, L"Minimum Black Percentage", -1);
  if (setting->lMinimumBlackPercentage == -1)
    IQA_RAISE(5, L"CDefaultSetting::GetBrightnessTestSetting MinBlackPer == -1");
}

void CDefaultSetting::GetFileSizeTestSetting(int32_t kind, int32_t side, FileSizeSetting* setting) {
  const wchar_t* section = IqaSection(L"FileSize", kind, side);
  if (!section || !setting) IQA_RAISE(1, L"CDefaultSetting::GetFileSizeTestSetting bad argument");
  setting->lMaxSize = IqaReadInt(m_path, section, L"Max Size", -1);
  if (setting->lMaxSize == -1) IQA_RAISE(5, L"CDefaultSetting::GetFileSizeTestSetting MaxSize == -1");
  setting->lMinSize = IqaReadInt(m_path, section, L"Min Size", -1);
  if (setting->lMinSize == -1) IQA_RAISE(5, L"CDefaultSetting::GetFileSizeTestSetting MinSize == -1");
}
