/*
 * Turns a help request from a settings dialog into a page number and a help file, and hands both
 * to a shared help library, or to WinHelp when that library did not load. The number comes from
 * the template name, or from the window's caption when no name is given; -1 ends the request
 * before a file is looked up. The exported page handlers all forward to one common handler.
 */
#include "dialog_help.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "driver_module.h"
#include "localizer.h"
#include "shared_files.h"

int GetHelpContext(const char* pageName) {
  static const struct {
    const char* page;
    int context;
  } kContexts[] = {{"SETPAGE", 101},       {"OTHERPAGE", 102}, {"OCRPAGE", 103},   {"MICRPAGE", 104},
                   {"IMPRINTERPAGE", 106}, {"ADDONPAGE", 107}, {"ABOUTPAGE", -1}};
  if (!pageName) return -1;
  for (const auto& entry : kContexts)
    if (std::strcmp(entry.page, pageName) == 0) return entry.context;
  // The match is exact and case-sensitive, so "setpage" ends here with -1.
  return -1;
}

int GetHelpContextOfCaption(HWND window) {
  char caption[256] = "";
  // A failed read leaves the caption empty, which matches no page and gives -1.
  GetWindowTextA(window, caption, sizeof caption);
  return GetHelpContext(caption);
}

int GetHelpContextOfWindow(HWND window, int flag) { return flag ? -1 : GetHelpContextOfCaption(window); }

bool HelpFilePath(const char* name, int locale, char* buffer, int size) {
  if (!name) return false;
  char base[260];
  lstrcpynA(base, name, sizeof base);
  // Cuts at the last dot: "abc.dll" becomes "abc".
  if (char* dot = std::strrchr(base, '.')) *dot = '\0';
  char path[520];
  std::snprintf(path, sizeof path, "%s.HLP", base);
  const std::string programFiles = GetProgramFilesDir();
  if (!programFiles.empty()) {
    // Locale 0x0411 tries the folders 0411, 0011 and 0009 in that order.
    const int languages[] = {locale & 0xFFFF, locale & 0x3FF, 9};
    for (int language : languages) {
      char candidate[520];
      std::snprintf(candidate, sizeof candidate, "%s\\%s\\Help\\%04x\\%s.HLP", programFiles.c_str(),
                    "Brenvik Electronics", unsigned(language), base);
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA(candidate, &found);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        lstrcpynA(path, candidate, sizeof path);
        break;
      }
    }
  }
  // At most 259 characters are copied, however large the buffer.
  if (buffer && size > 0) lstrcpynA(buffer, path, size < 260 ? size : 260);
  return true;
}

namespace {

// The maker's help library, bound once for the life of the driver library.
HMODULE HelpLibrary() {
  static HMODULE library = nullptr;
  static std::once_flag once;
  // A failed load is not tried again; WinHelp then serves every later request.
  std::call_once(once, [] { library = LoadSharedFilesLibraryEx("qelhelp.dll", nullptr, 0); });
  return library;
}

}  // namespace

extern "C" int __stdcall SETDIALOG_OnHelp(CVdxSetting*, HWND dialog, const char* templateName) {
  const int context = templateName && *templateName ? GetHelpContext(templateName) : GetHelpContextOfWindow(dialog, 0);
  if (context < 0) return 0;
  char file[260];
  HelpFilePath(DriverModuleTitle().c_str(), LocalizerGetLocale(), file, sizeof file);
  if (HMODULE help = HelpLibrary()) {
    typedef BOOL(__stdcall * QelHelp)(HWND, const char*, UINT, ULONG_PTR);
    if (QelHelp entry = reinterpret_cast<QelHelp>(GetProcAddress(help, "QelHelpA"))) entry(dialog, file, 1, ULONG_PTR(context));
  } else {
    WinHelpA(dialog, file, HELP_CONTEXT, ULONG_PTR(context));
  }
  return 0;
}

// Pastes the page name into an exported function, so a template can find its handler by name.
#define KT_PAGE_HELP(name)                                                                   \
  extern "C" int __stdcall name##_OnHelp(CVdxSetting* setting, HWND dialog, const char* t) { \
    return SETDIALOG_OnHelp(setting, dialog, t);                                             \
  }
KT_PAGE_HELP(SETPAGE)
KT_PAGE_HELP(MICRPAGE)
KT_PAGE_HELP(IMPRINTERPAGE)
KT_PAGE_HELP(ADDONPAGE)
KT_PAGE_HELP(OCRPAGE)
KT_PAGE_HELP(OTHERPAGE)
