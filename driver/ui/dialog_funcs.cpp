/*
 * Carries out what buttons and page events in the settings dialogs do to the driver's parameters:
 * resetting defaults, showing the about box, inserting text tokens, editing gamma curves, choosing
 * a bitmap and checking the imprint texts on OK. The functions receive the setting object and look
 * parameters up by member name, so a model may lack some of them. Parameters that exist once per
 * window are reached by moving the window selector, which ForEveryWindow does for whole resets.
 * Results are 0 or a status code.
 */
#include "dialog_funcs.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "localizer.h"
#include "shared_files.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_exports.h"
#include "vdx_last_error.h"
#include "vdx_log.h"
#include "VdxParamIds.h"
#include "imprint_text.h"
#include "prop_sheet.h"
#include "setting.h"
#include "tag_base.h"
#include "vdx_ctrl.h"
#include "vdx_dialog.h"

namespace {

// When a hook is set, its answer replaces the popup menu or the file dialog, so the code after it
// can run without a user.
VdxMenuChoiceHook g_menuChoice = nullptr;
VdxFileChoiceHook g_fileChoice = nullptr;
void* g_versionProc = nullptr;
intptr_t g_versionUser = 0;

VdxTagBaseC* Tag(CVdxSetting* setting, const char* member) {
  return setting ? setting->FindTagByMemberName(member) : nullptr;
}

// A missing parameter reads as 0, so a switch the model does not have counts as off.
long LongOf(CVdxSetting* setting, const char* member) {
  VdxTagBaseC* tag = Tag(setting, member);
  return tag ? long(tag->GetLong(0)) : 0;
}

// Every value w of the selector's range, from its minimum to its maximum, selected in turn.
template <class Body>
void ForEveryWindow(CVdxSetting* setting, Body body) {
  VdxTagBaseC* selector = setting->GetWindowSelector();
  // Without a selector there is only one set of values, and the body runs once.
  if (!selector) {
    body();
    return;
  }
  CChoicePtr choice = selector->GetChoice();
  // A selector without a choice list leaves both bounds at 0, so the body runs once, for window 0.
  // Bounds of 0 and 4 give five runs, as the upper bound is included.
  const VdxLongC low = choice ? choice->GetLong(VDX_CHOICE_FIRST) : 0;
  const VdxLongC high = choice ? choice->GetLong(VDX_CHOICE_LAST) : 0;
  CVdxWindowWalk walk(selector);
  for (VdxLongC w = low; w <= high; ++w) {
    walk.Select(w);
    body();
  }
  // Selects window 0 after the walk; the bodies passed in must not rely on the last window staying
  // selected.
  walk.Select(0);
}

// Resets the parameters bound to the controls of a dialog.
void SetDefaultByDialog(HWND dialog) {
  // Walks the direct children only. Windows without a control object, and controls not bound to a
  // parameter, are passed over.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    CVdxCtrl* control = GetControlFromWindow(child);
    if (control && control->GetTag()) {
      // The catch is inside the loop, so one parameter that refuses its default does not stop the
      // others from being reset.
      try {
        control->GetTag()->SetDefault();
      } catch (int) {
      }
    }
  }
}

// Takes ownership: the error is gone after this call, and only its code remains.
int CodeOf(CVdxError* error) {
  int code = error->GetErrorCode();
  delete error;
  return code;
}

// The special parameter set of the driver (the counter resets): 0 or the status code.
int SetSpecial(CVdxSetting* setting, int id) {
  // A setting object that is not a driver, or a null one, has no counter to reset, which counts as
  // success.
  VdxDriver* driver = dynamic_cast<VdxDriver*>(setting);
  if (!driver) return 0;
  try {
    // Failure can arrive in three forms, a false result with the last error set, a CVdxError
    // pointer or an int; all are reduced to one status code.
    if (!driver->ParSetSpecial(id, 0)) return VdxGetLastError();
  } catch (CVdxError* error) {
    return CodeOf(error);
  } catch (int code) {
    return code;
  }
  return 0;
}

int ImprintCheck(CVdxSetting* setting) {
  // With the imprint switched off the text is not checked and the counter is not touched.
  if (LongOf(setting, "bImpStr") == 0) return 0;
  VdxImprintTextC* text = dynamic_cast<VdxImprintTextC*>(Tag(setting, "strImprint"));
  if (text) {
    int32_t error = 0;
    // A trial conversion with the start value of the counter, run only for its error flag. A text
    // that cannot be converted returns 5 before the counter reset is reached.
    text->MakeScannerAsciiFromCounter(VdxLongC(LongOf(setting, "nImpCounterStart")), 0, &error, true);
    if (error) return 5;
  }
  return SetSpecial(setting, VDXP_IMPRESETCOUNTER);
}

int AddonCheck(CVdxSetting* setting) {
  // A bitmap add-on does not use the text, so neither the check nor the counter reset applies.
  if (LongOf(setting, "bAddonBmp") != 0) return 0;
  VdxTagBaseC* text = Tag(setting, "strAddon");
  if (text) {
    int32_t error = 0;
    CStr format = text->GetAscii();
    VdxConvertAddonText(format, VdxLongC(LongOf(setting, "nAddonCounterStart")), 0, &error, true);
    if (error) return 5;
  }
  return SetSpecial(setting, VDXP_ADDONRESETCOUNTER);
}

struct Token {
  const char* label;
  const char* token;
};
// The position in this table is also the menu command: entry i gets 100 + i, so "<C#>" at index 1
// is command 101. Labels are translated for display, while tokens go into the text as they are.
const Token kTokens[] = {{"Counter", "<C>"},
                         {"Counter with number of characters", "<C#>"},
                         {"Current time", "<TIME>"},
                         {"Date (Month/Day/Year)", "<MDY>"},
                         {"Date (Day/Month/Year)", "<DMY>"},
                         {"Date (Year/Month/Day)", "<YMD>"},
                         {"Up arrow", "<U>"},
                         {"Down arrow", "<D>"},
                         {"Left arrow", "<L>"},
                         {"Right arrow", "<R>"}};

// Lets the user pick a token, puts it into the edit field beside the button and stores the whole
// new text in the named parameter. A dismissed menu returns 0 and changes nothing.
int SpecialTokenMenu(CVdxSetting* setting, HWND dialog, HWND button, const char* member) {
  HMENU menu = CreatePopupMenu();
  if (!menu) {
    if (VdxLogEnabled()) VdxLogPrintf("VDX_UNKNOWN !theMenu.Initialize()\n");
    return VDX_UNKNOWN;
  }
  for (int i = 0; i < int(sizeof kTokens / sizeof kTokens[0]); ++i)
    AppendMenuA(menu, MF_STRING, UINT_PTR(100 + i), LocalizeText(kTokens[i].label).c_str());
  // A popup menu closes on a click elsewhere only if its owner is in the foreground; the empty
  // message posted after the menu belongs to the same Windows practice.
  SetForegroundWindow(button);
  RECT r;
  GetWindowRect(button, &r);
  int command = g_menuChoice ? g_menuChoice(menu, button)
                             : int(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_RETURNCMD | TPM_LEFTBUTTON, r.right,
                                                  r.bottom, 0, button, nullptr));
  PostMessageA(button, WM_NULL, 0, 0);
  // A dismissed menu gives 0. The range check also keeps a hook's answer from indexing outside the
  // ten tokens, whose commands are 100 to 109.
  if (command < 100 || command >= 100 + int(sizeof kTokens / sizeof kTokens[0])) {
    DestroyMenu(menu);
    return 0;
  }
  const char* token = kTokens[command - 100].token;
  // The edit field is taken to be the window just before the button, so the dialog template must
  // place the two in that order.
  HWND edit = GetWindow(button, GW_HWNDPREV);
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // Replaces the selected text, or inserts at the caret when nothing is selected; TRUE lets the
  // user undo it.
  SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(token));
  // The text is read back after the insertion, so the parameter receives the complete content and
  // not just the token.
  int length = GetWindowTextLengthA(edit);
  std::string text(size_t(length) + 1, '\0');
  GetWindowTextA(edit, &text[0], length + 1);
  if (VdxTagBaseC* tag = Tag(setting, member)) {
    try {
      tag->SetAscii(text.c_str());
    } catch (int) {
    }
  }
  // Only the token "<C#>" contains the sign, so the hint appears for that one alone.
  if (const char* hash = std::strchr(token, '#')) {
    char message[128];
    std::snprintf(message, sizeof message, "Please replace '#' with a number between 1 and %d.", 32);
    std::string shown = LocalizeText(message), caption = LocalizeText("Imprinter string");
    VdxMessageBox(dialog, shown.c_str(), caption.c_str(), MB_ICONINFORMATION);
    SetFocus(edit);
    // The token was inserted at the old selection start. With start 5 and the sign at offset 2,
    // character 7 is selected, so the next key typed replaces it.
    const DWORD at = start + DWORD(hash - token);
    SendMessageA(edit, EM_SETSEL, at, at + 1);
  }
  DestroyMenu(menu);
  return 0;
}

}  // namespace

void SetMenuChoiceHook(VdxMenuChoiceHook hook) { g_menuChoice = hook; }
void SetFileChoiceHook(VdxFileChoiceHook hook) { g_fileChoice = hook; }

// The function and its user value are stored as a pair and replaced together; a null function
// means that no callback is set.
void SetVersionProc(void* function, intptr_t userData) {
  g_versionProc = function;
  g_versionUser = userData;
}

void* GetVersionProc(intptr_t* userData) {
  if (userData) *userData = g_versionUser;
  return g_versionProc;
}

void SetAllDefaultsAndIni(CVdxSetting* setting) {
  if (!setting) return;
  // Defaults come first and the ini values second, so that values from the file survive; in the
  // other order the reset would overwrite them.
  ForEveryWindow(setting, [&] { setting->SetAllDefault(0); });
  if (setting->IniFileExists(true)) {
    if (const char* file = setting->GetIniFileName(nullptr, 0)) setting->LoadAllFromIni("Default", file);
  }
}

extern "C" int __stdcall TagSetAllDefaultFunc(CVdxSetting* setting, HWND, HWND) {
  SetAllDefaultsAndIni(setting);
  return 0;
}

extern "C" int __stdcall TagSetDefaultFunc(CVdxSetting* setting, HWND, HWND) {
  if (!setting) return 0;
  VdxTagBaseC* selector = setting->GetWindowSelector();
  // With a particular window selected, only that window is reset; window 0 or no selector resets
  // them all. The ini file is not consulted, unlike in TagSetAllDefaultFunc.
  if (selector && selector->GetLong(0) != 0) setting->SetAllDefault(0);
  else ForEveryWindow(setting, [&] { setting->SetAllDefault(0); });
  return 0;
}

extern "C" int __stdcall TagSetAllDefaultChildrenFunc(CVdxSetting* setting, HWND dialog, HWND) {
  // Resets only the parameters that have a control in this dialog, but does so for every window
  // whichever one is selected.
  if (setting) ForEveryWindow(setting, [&] { SetDefaultByDialog(dialog); });
  return 0;
}

extern "C" int __stdcall TagSetDefaultChildrenFunc(CVdxSetting* setting, HWND dialog, HWND) {
  if (!setting) return 0;
  VdxTagBaseC* selector = setting->GetWindowSelector();
  // Follows the same rule as TagSetDefaultFunc, narrowed to the parameters shown in this dialog.
  if (selector && selector->GetLong(0) != 0) SetDefaultByDialog(dialog);
  else ForEveryWindow(setting, [&] { SetDefaultByDialog(dialog); });
  return 0;
}

extern "C" int __stdcall AboutDialog(CVdxSetting*, HWND dialog, HWND) {
  // The dialog may be a page whose parent is the property sheet. For other dialogs the cast gives
  // null, and the stored callback is tried next, then the built-in about dialog.
  CVdxPropSheet* sheet = dynamic_cast<CVdxPropSheet*>(GetDialogFromWindow(GetParent(dialog)));
  if (sheet && sheet->GetInfo().pfnAbout) {
    CallCallback(sheet->GetInfo().pfnAbout, sheet->GetInfo().lUserData, reinterpret_cast<intptr_t>(dialog));
    return 0;
  }
  intptr_t user = 0;
  if (void* proc = GetVersionProc(&user)) {
    CallCallback(proc, user, reinterpret_cast<intptr_t>(dialog));
    return 0;
  }
  if (CVdxDialog* owner = GetDialogFromWindow(dialog)) owner->OpenSubDialog("ABOUTDIALOG");
  return 0;
}

extern "C" int __stdcall ImpSpecialFunc(CVdxSetting* setting, HWND dialog, HWND button) {
  return SpecialTokenMenu(setting, dialog, button, "strImprint");
}

extern "C" int __stdcall AddonSpecialFunc(CVdxSetting* setting, HWND dialog, HWND button) {
  return SpecialTokenMenu(setting, dialog, button, "strAddon");
}

// ---- gamma ----

namespace {

// This record and the next are read by the dialog library through raw pointers, so field order and
// sizes are a binary contract. The sizes noted hold for 32-bit builds, where the assertions below
// check them.
struct GammaHeader {
  DWORD size;  // 32
  LRESULT(__stdcall* initialize)(HWND, UINT, WPARAM, LPARAM);
  int(__stdcall* text)(const char*, char*, int, LPARAM);
  DWORD reserved;
  CVdxSetting* setting;
  DWORD six;
  DWORD language;
  const char* title;
};

struct GammaRecord {
  DWORD size;  // 52
  GammaHeader* header;
  DWORD count;
  const char** names;
  DWORD entries;  // 256
  // One block of 256 values per name, laid end to end: the table of entry i starts at i * 256. The
  // other arrays hold one value per name.
  int32_t* tables;
  DWORD highest;  // 255
  float* factors;
  float upper;
  float lower;
  BOOL gammaOn;
  DWORD* useTable;
  DWORD* colours;
};
#if defined(__i386__)
static_assert(sizeof(GammaHeader) == 32, "the gamma header record is eight 32-bit fields");
static_assert(sizeof(GammaRecord) == 52, "the gamma record is thirteen 32-bit fields");
#endif

LRESULT __stdcall GammaInitialize(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) LocalizerDialog(window);
  return 0;
}

// A null buffer asks for the size needed, terminator included; otherwise the result is the full
// length without it, even when the copy was cut. For a five-character text, a null buffer gives 6,
// and a buffer of 3 receives two characters and a terminator while 5 is returned.
int __stdcall GammaText(const char* key, char* buffer, int size, LPARAM) {
  if (!key) return 0;
  std::string text = LocalizeText(key);
  if (!buffer) return int(text.size()) + 1;
  if (size <= 0) return int(text.size());
  lstrcpynA(buffer, text.c_str(), size);
  return int(text.size());
}

// Three groups of ids share the same four colours in the same order, so 100, 238 and 242 are all
// white. Unknown ids get 0.
DWORD ColourOf(VdxLongC id) {
  switch (id) {
    case 100: case 238: case 242: return 0xFFFFFF;
    case 101: case 239: case 243: return 0x0000FF;
    case 102: case 240: case 244: return 0x00FF00;
    case 103: case 241: case 245: return 0xFF0000;
    default: return 0;
  }
}

// A zero denominator gives 0 and avoids the division.
float RatToFloat(const CRat& r) { return r.denominator ? float(r.numerator) / float(r.denominator) : 0.0f; }

}  // namespace

void GammaFactorToFraction(float factor, int32_t* numerator, int32_t* denominator) {
  // Works in ten-thousandths and cuts off what lies beyond. A factor of 2.2 becomes 22000 and ends
  // as 11/5; a factor too small to reach one ten-thousandth ends as 0/1.
  const int32_t v = int32_t(double(factor) * 10000.0);
  if (v == 0) {
    *numerator = 0;
    *denominator = 1;
    return;
  }
  // Euclid's algorithm on the absolute value; the divisor found is at least 1 because b starts at
  // 10000. For 15000 the pairs run (15000, 10000), (10000, 5000), (5000, 0), giving 3/2. The sign
  // stays in v and so ends up in the numerator.
  int32_t a = v < 0 ? -v : v, b = 10000;
  while (b) {
    int32_t t = a % b;
    a = b;
    b = t;
  }
  int32_t n = v / a, d = 10000 / a;
  if (n == 0) d = 1;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  *numerator = n;
  *denominator = d;
}

// Copies every gamma curve into plain arrays, lets the dialog library edit them and writes them
// back only when it returns 0. Each exit after the load has to free the library.
extern "C" int __stdcall GammaDlgFunc(CVdxSetting* setting, HWND dialog, HWND) {
  HMODULE library = LoadSharedFilesLibraryEx("qeldlg.dll", nullptr, 0);
  if (!library) return int(GetLastError());
  typedef int(__stdcall * ShowGammaDialog)(HWND, GammaRecord*, const char*, int);
  ShowGammaDialog show = reinterpret_cast<ShowGammaDialog>(GetProcAddress(library, "ShowGammaDialogA"));
  if (!show) {
    // Saved first, because FreeLibrary may change the thread's last error.
    DWORD error = GetLastError();
    FreeLibrary(library);
    return int(error);
  }
  VdxTagBaseC* index = Tag(setting, "nGammaIndex");
  VdxTagBaseC* mode = Tag(setting, "nGammaMode");
  VdxTagBaseC* table = Tag(setting, "nGammaTable");
  VdxTagBaseC* factor = Tag(setting, "ratGammaFactor");
  VdxTagBaseC* on = Tag(setting, "bGamma");
  if (!index || !mode || !table || !factor || !on) {
    FreeLibrary(library);
    return VDX_UNKNOWN;
  }
  int result = 27;
  try {
    CChoicePtr choice = index->GetChoice();
    const int n = choice ? choice->GetCount() : 0;
    const size_t count = size_t(n);
    std::vector<VdxLongC> ids(count);
    // Sized up front and never grown, so the character pointers collected from these strings stay
    // valid while the dialog is open.
    std::vector<std::string> names(count);
    std::vector<const char*> namePointers(count);
    std::vector<int32_t> tables(count * 256);
    std::vector<float> factors(count);
    std::vector<DWORD> flags(count), colours(count);
    std::string title = LocalizeText("Gamma Settings");
    GammaHeader header = {32, &GammaInitialize, &GammaText, 0, setting, 6, DWORD(LocalizerGetLocale() & 0xFFFF),
                          title.c_str()};
    for (int i = 0; i < n; ++i) {
      ids[size_t(i)] = choice->GetLong(i);
      // The index parameter chooses the curve that the mode, table and factor parameters refer to,
      // so it has to be set before any of them is read.
      index->SetLong(ids[size_t(i)], 0);
      const VdxLongC kept = mode->GetLong(0);
      names[size_t(i)] = static_cast<const char*>(index->GetChoiceText(i));
      namePointers[size_t(i)] = names[size_t(i)].c_str();
      // The table is read in mode 0 and the factor in mode 1, so the dialog gets both forms
      // whichever is in use. The mode found at the start is put back at the end of each pass.
      mode->SetLong(0, 0);
      table->GetArray(&tables[size_t(i) * 256]);
      mode->SetLong(1, 0);
      factors[size_t(i)] = RatToFloat(factor->GetRat(0));
      // The flag says whether the table is in use: mode 1, the factor, gives 0 and any other mode
      // gives 1.
      flags[size_t(i)] = kept == 1 ? 0 : 1;
      colours[size_t(i)] = ColourOf(ids[size_t(i)]);
      mode->SetLong(kept, 0);
    }
    // The record takes the upper bound before the lower one, hence the last choice ahead of the
    // first. Without a choice list both are 0.
    CChoicePtr bounds = factor->GetChoice();
    GammaRecord record = {52, &header, DWORD(n), namePointers.data(), 256, tables.data(), 255, factors.data(),
                          bounds ? RatToFloat(bounds->GetRat(VDX_CHOICE_LAST)) : 0.0f,
                          bounds ? RatToFloat(bounds->GetRat(VDX_CHOICE_FIRST)) : 0.0f,
                          on->GetLong(0) != 0, flags.data(), colours.data()};
    std::string face;
    int points = 0;
    const bool font = GetDialogFont(&face, &points);
    result = show(dialog, &record, font ? face.c_str() : nullptr, font ? points : 0);
    // Any other result leaves the parameters as they were; edits made in the arrays are simply
    // dropped.
    if (result == 0) {
      for (int i = 0; i < n; ++i) {
        index->SetLong(ids[size_t(i)], 0);
        table->SetArray(&tables[size_t(i) * 256]);
        tagRATVAL value;
        GammaFactorToFraction(factors[size_t(i)], &value.numerator, &value.denominator);
        factor->SetRat(value, 0);
        // The inverse of the flag built above: a set flag selects mode 0, the table, and a clear
        // one mode 1, the factor.
        mode->SetLong(flags[size_t(i)] ? 0 : 1, 0);
      }
      // The comparison reduces any nonzero BOOL from the dialog to 1.
      on->SetLong(record.gammaOn != 0, 0);
    }
  } catch (int code) {
    // Keeping the code as the result lets control reach FreeLibrary below.
    result = code;
  }
  FreeLibrary(library);
  return result;
}

extern "C" int __stdcall TagSetStrImpBmpFileDialog(CVdxSetting* setting, HWND dialog, HWND) {
  VdxTagBaseC* tag = Tag(setting, "strImpBmpFile");
  char path[260] = "";
  // Copies at most 259 characters and always terminates, so a longer stored path is cut to fit.
  if (tag) lstrcpynA(path, tag->GetAscii(), sizeof path);
  bool chosen;
  if (g_fileChoice) {
    chosen = g_fileChoice(dialog, path, sizeof path);
  } else {
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    // The filter list must end with two null characters; the second is the terminator of the
    // literal itself.
    ofn.lpstrFilter = "BMP File(*.bmp)\0*.bmp\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "Select the BMP file to Imprint.";
    ofn.lpstrDefExt = ".bmp";
    chosen = GetSaveFileNameA(&ofn) != 0;
  }
  // A cancelled choice leaves the stored path unchanged.
  if (chosen && tag) {
    try {
      tag->SetAscii(path);
    } catch (int) {
    }
  }
  return 0;
}

extern "C" int __stdcall IMPRINTERDIALOG_OnOK(CVdxSetting* setting, HWND, const char*) {
  if (VdxLogEnabled()) VdxLogPrintf("IMPRINTERDIALOG_OnOK\n");
  // Returns 5 for a text that cannot be converted, or the code of a failed counter reset; 0 means
  // both steps passed or the imprint is off.
  return ImprintCheck(setting);
}

extern "C" int __stdcall IMPRINTERPAGE_OnOK(CVdxSetting* setting, HWND dialog, const char* name) {
  return IMPRINTERDIALOG_OnOK(setting, dialog, name);
}

// The dialog ADDONDIALOG edits the imprint text: it gets the imprint check and counter reset; the
// add-on page the add-on text's.
extern "C" int __stdcall ADDONDIALOG_OnOK(CVdxSetting* setting, HWND, const char* name) {
  if (VdxLogEnabled()) VdxLogPrintf("ADDONDIALOG_OnOK\n");
  // The name decides, not the function called: ADDONPAGE_OnOK passes its own name through, and any
  // name other than "ADDONDIALOG", or none, gets the add-on check.
  if (name && std::strcmp(name, "ADDONDIALOG") == 0) return ImprintCheck(setting);
  return AddonCheck(setting);
}

extern "C" int __stdcall ADDONPAGE_OnOK(CVdxSetting* setting, HWND dialog, const char* name) {
  return ADDONDIALOG_OnOK(setting, dialog, name);
}

extern "C" int __stdcall ADDONDIALOG_OnCancel(CVdxSetting*, HWND, const char*) { return 0; }

extern "C" int __stdcall ABOUTDIALOG_OnInitDialog(CVdxSetting* setting, HWND, const char*) {
  if (VdxDriver* driver = dynamic_cast<VdxDriver*>(setting)) {
    // The about box must open even when the device cannot be read, so both kinds of failure are
    // swallowed and 0 is returned.
    try {
      driver->ReadServiceData();
    } catch (CVdxError* error) {
      delete error;
    } catch (int) {
    }
  }
  return 0;
}

extern "C" int __stdcall SETDIALOG_OnInitDialog(CVdxSetting*, HWND, const char*) { return 0; }
