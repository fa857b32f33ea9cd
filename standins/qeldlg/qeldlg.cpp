// The gamma dialog of the maker's dialog library, over the caller's records: the header (its
// callbacks translate the dialog and give the texts) and the gamma record whose factors, flags
// and switch the dialog edits in place. 0 when the user confirms, 1 when he cancels.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct GammaHeader {
  DWORD size;
  LRESULT(__stdcall* initialize)(HWND, UINT, WPARAM, LPARAM);
  int(__stdcall* text)(const char*, char*, int, LPARAM);
  DWORD reserved;
  void* setting;
  DWORD six;
  DWORD language;
  const char* title;
};

// The caller allocates this, so field order and sizes are a binary contract. With 4-byte pointers
// the 13 fields take 52 bytes, the least size ShowGammaDialogA accepts.
struct GammaRecord {
  DWORD size;
  GammaHeader* header;
  DWORD count;
  const char** names;
  DWORD entries;
  int32_t* tables;
  DWORD highest;
  float* factors;
  float upper;
  float lower;
  BOOL gammaOn;
  DWORD* useTable;
  DWORD* colours;
};

// Control ids of the GAMMA template. CheckRadioButton clears the whole range from kFactorMode to
// kTableMode, so the two must stay neighbours.
enum { kList = 101, kFactorMode = 102, kTableMode = 103, kFactor = 105, kSwitch = 106 };

// Working copy of the edits, which lets Cancel leave the caller's record as it was. A current of
// -1 means that no table is shown.
struct State {
  GammaRecord* record;
  int current = -1;
  std::vector<float> factors;
  std::vector<DWORD> useTable;
};

HMODULE g_module = nullptr;

// Asks the callback for the length first, then for the text, and falls back to the key itself.
// Cutting at the first NUL copes with a length that counts the terminator: 6 for "Gamma" ends as 5
// characters.
std::string TextOf(GammaRecord* record, const char* key) {
  if (!record->header || !record->header->text) return key;
  int n = record->header->text(key, nullptr, 0, 0);
  if (n <= 0) return key;
  std::string text(size_t(n), '\0');
  record->header->text(key, &text[0], n, 0);
  text.resize(strlen(text.c_str()));
  return text;
}

// Keeps the shown table's factor and mode.
void Keep(HWND dialog, State* s) {
  if (s->current < 0) return;
  char text[64] = "";
  GetDlgItemTextA(dialog, kFactor, text, sizeof text);
  // Text that is no number reads as 0 and is then raised to the lower limit if that is above 0.
  // With limits 0.5 and 3, "9" is kept as 3 and "abc" as 0.5.
  float f = float(std::strtod(text, nullptr));
  if (f < s->record->lower) f = s->record->lower;
  if (f > s->record->upper) f = s->record->upper;
  s->factors[size_t(s->current)] = f;
  s->useTable[size_t(s->current)] = IsDlgButtonChecked(dialog, kTableMode) == BST_CHECKED ? 1 : 0;
}

// Overwrites the controls without saving them, so Keep has to run first when another table was
// shown.
void Show(HWND dialog, State* s, int index) {
  s->current = index;
  char text[64];
  std::snprintf(text, sizeof text, "%g", double(s->factors[size_t(index)]));
  SetDlgItemTextA(dialog, kFactor, text);
  CheckRadioButton(dialog, kFactorMode, kTableMode, s->useTable[size_t(index)] ? kTableMode : kFactorMode);
}

INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer, which is why WM_COMMAND tests it.
  State* s = reinterpret_cast<State*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<State*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      GammaRecord* r = s->record;
      if (r->header && r->header->title) SetWindowTextA(dialog, r->header->title);
      // The template's own texts serve as the lookup keys, so each control is read and then
      // overwritten with its translation.
      for (int id : {100, int(kFactorMode), int(kTableMode), 104, int(kSwitch)}) {
        char key[64] = "";
        GetDlgItemTextA(dialog, id, key, sizeof key);
        SetDlgItemTextA(dialog, id, TextOf(r, key).c_str());
      }
      if (r->header && r->header->initialize) r->header->initialize(dialog, message, wParam, lParam);
      // A row's index is used as the table's index, so the list must keep the record's order; a
      // sorting list box would break this.
      for (DWORD i = 0; i < r->count; ++i)
        SendDlgItemMessageA(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r->names[i] ? r->names[i] : ""));
      CheckDlgButton(dialog, kSwitch, r->gammaOn ? BST_CHECKED : BST_UNCHECKED);
      if (r->count) {
        // LB_SETCURSEL sends no LBN_SELCHANGE, so the first table is shown explicitly.
        SendDlgItemMessageA(dialog, kList, LB_SETCURSEL, 0, 0);
        Show(dialog, s, 0);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (!s) return FALSE;
      if (LOWORD(wParam) == kList && HIWORD(wParam) == LBN_SELCHANGE) {
        // Keep must come before Show: the controls still hold the old table's values, and
        // s->current still names it.
        Keep(dialog, s);
        int index = int(SendDlgItemMessageA(dialog, kList, LB_GETCURSEL, 0, 0));
        if (index >= 0) Show(dialog, s, index);
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        // The shown table's latest edits exist only in the controls until this call.
        Keep(dialog, s);
        for (DWORD i = 0; i < s->record->count; ++i) {
          s->record->factors[i] = s->factors[i];
          s->record->useTable[i] = s->useTable[i];
        }
        s->record->gammaOn = IsDlgButtonChecked(dialog, kSwitch) == BST_CHECKED;
        EndDialog(dialog, 0);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

// Runs the dialog modally, so the local State outlives every use of its address. Only an EndDialog
// value of 0 counts as confirmed; a dialog that cannot be created gives -1 and is reported as 1,
// like Cancel.
extern "C" int __stdcall ShowGammaDialogA(HWND parent, GammaRecord* record, const char*, int) {
  if (!record || record->size < 52) return -1;
  State s;
  s.record = record;
  s.factors.assign(record->factors, record->factors + record->count);
  s.useTable.assign(record->useTable, record->useTable + record->count);
  INT_PTR result = DialogBoxParamA(g_module, "GAMMA", parent, &Proc, reinterpret_cast<LPARAM>(&s));
  return result == 0 ? 0 : 1;
}
