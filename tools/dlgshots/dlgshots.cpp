// Opens every settings page and dialog template over a parameter container of the whole
// catalogue, in English and in German (1031), and saves a picture of each into the folder
// "screenshots" under the current folder: <language>-<template>.png.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <string>

#include "driver_module.h"
#include "localizer.h"
#include "vdx_exports.h"
#include "dialog_driver.h"
#include "prop_sheet.h"
#include "setting.h"
#include "vdx_dialog.h"

namespace {

// Opens each dialog, then the property sheet, on a UI thread of its own, captures it from the main
// thread and cancels it, first in English and, if the localizer loads, again in German. All
// windows share one settings object, and each thread is joined before the next window opens. A
// running count of saved pictures decides the exit code.
const char* const kDialogs[][2] = {
    {"MICRUSERSENSITIVDIALOG", "E13B Misread Check Settings"}, {"ABOUTDIALOG", "About"},
    {"SETDIALOG", "Brenvik KT-20/60"}, {"SETDIALOGEX", "Brenvik KT-20/60"}, {"MOREDIALOG", "Advanced Settings"},
    {"MICRDIALOG", "MICR Settings"}, {"OCRDIALOG", "OCR Settings"}, {"ADDONDIALOG", "Imprinter Settings"},
    {"ADDONDIALOG1", "Imprinter Settings"}, {"ADDONDIALOG2", "Imprinter Settings"},
    {"SETDIALOGDEBUG", "Brenvik KT-20/60"}, {"SETDIALOGDEBUGEX", "Brenvik KT-20/60"}};
// The order must match the sheet's page indexes, since the picture of page i is named after entry
// i.
const char* const kPages[] = {"SETPAGE", "MICRPAGE", "IMPRINTERPAGE", "ADDONPAGE", "OCRPAGE", "OTHERPAGE"};

int Answer(void*, const char*, const char*, unsigned) { return IDOK; }

int g_saved = 0;

void Save(HWND window, const std::string& name) {
  if (kt_test::CapturePng(window, name)) {
    std::printf("  %s.png\n", name.c_str());
    ++g_saved;
  } else {
    std::printf("  %s: not captured\n", name.c_str());
  }
}

void Shoot(CVdxSetting* setting, const std::string& language) {
  for (const auto& d : kDialogs) {
    const char* name = d[0];
    // DoModal blocks until the dialog closes, so it needs its own thread. The lambda refers to
    // locals of this loop, so the join must come before they go.
    kt_test::UiThread ui([&] {
      tagDLGLAUNCHINFO launch = {24, nullptr, setting, 0, nullptr};
      CVdxDialog dialog;
      dialog.DoModal(GetModuleHandleA(nullptr), name, &launch);
    });
    HWND window = nullptr;
    if (kt_test::AwaitedWindow(ui.Id(), "", &window)) {
      Save(window, language + "-" + name);
      // Posted, not sent, so this thread goes on to the join without waiting for the dialog to
      // handle it.
      PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    }
    (void)ui.Joined();
  }
  // The model's sheet, each page in turn.
  kt_test::UiThread ui([&] {
    COsprinPropSheet sheet(setting, nullptr, false);
    sheet.DoModal(nullptr);
  });
  HWND frame = nullptr;
  if (kt_test::AwaitedWindow(ui.Id(), "", &frame)) {
    for (int i = 0; i < 6; ++i) {
      // Sent, so the sheet has handled the switch before the capture.
      SendMessageA(frame, PSM_SETCURSEL, WPARAM(i), 0);
      Save(frame, language + "-" + kPages[i]);
    }
    PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  }
  (void)ui.Joined();
}

}  // namespace

int main() {
  SetDriverModule(GetModuleHandleA(nullptr));
  SetMessageBoxHook(&Answer);
  AddIconClassUse();
  CVdxSetting setting;
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::printf("English:\n");
  // English must come first, before the German file is added and the locale changed.
  Shoot(&setting, "en");
  if (LocalizerLoad()) {
    LocalizerAddFileA((GetDriverModuleFolder() + "german.loc").c_str());
    LocalizerSetLocale(1031);
    std::printf("German:\n");
    Shoot(&setting, "de");
  } else {
    std::printf("no localizer: no German pictures\n");
  }
  ReleaseIconClassUse();
  std::printf("%d pictures in %s\\screenshots\n", g_saved, folder);
  // One saved picture is enough for success, even if other captures failed.
  return g_saved > 0 ? 0 : 1;
}
