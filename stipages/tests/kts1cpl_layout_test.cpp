// KTS1CPL's page and certificate dialog in every language of the translation table the library
// carries: every text fits its control in the language's own font, no two controls lie over one
// another and every control lies inside its dialog; and the shipped page, as the page host shows
// it, is as tall as what it shows.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "layout_check.h"
#include "page_session.h"
#include "resource.h"

namespace {

using namespace page_test;

// The table: the language names in their listed order, and each English text's translations.
struct Table {
  std::vector<std::wstring> languages;
  std::map<std::wstring, std::map<std::wstring, std::wstring>> blocks;
};

// Reads the "CHTLOC" table of the library (UTF-16 with a byte-order mark).
Table ReadTable(HMODULE module) {
  Table t;
  HRSRC found = FindResourceW(module, L"CHTLOC", L"CTRL");
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const wchar_t* text = loaded ? static_cast<const wchar_t*>(LockResource(loaded)) : nullptr;
  if (!text) return t;
  std::wstring all(text, SizeofResource(module, found) / sizeof(wchar_t));
  if (!all.empty() && all[0] == 0xFEFF) all.erase(0, 1);
  std::wstring key;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(L'\n', at);
    if (end == std::wstring::npos) end = all.size();
    std::wstring line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line[0] == L';') continue;
    const size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = line.substr(0, eq), value = line.substr(eq + 1);
    for (size_t p = value.find(L"\\n"); p != std::wstring::npos; p = value.find(L"\\n", p)) value.replace(p, 2, L"\n");
    if (iswdigit(name[0])) {
      bool known = false;
      for (const auto& l : t.languages) known = known || l == value;
      if (!known) t.languages.push_back(value);
    } else if (name == L"English") {
      key = value;
      t.blocks[key];
    } else if (!key.empty()) {
      t.blocks[key][name] = value;
    }
  }
  return t;
}

std::string Utf8Of(const std::wstring& s) {
  char out[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

class Kts1Layout : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
  }
  void SetUp() override {
    module = LoadLibraryExW(L"KTS1CPLNET.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    table = ReadTable(module);
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }
  std::wstring Translated(const std::wstring& english, const std::wstring& language) const {
    auto block = table.blocks.find(english);
    if (block == table.blocks.end()) return std::wstring();
    auto t = block->second.find(language);
    return t == block->second.end() ? std::wstring() : t->second;
  }
  // The template in a language as the page shows it: its texts translated, the language's font on
  // every control, the MSR list filled.
  std::vector<std::string> Problems(int id, const std::wstring& language) {
    kt_test::TemplateDialog dialog(module, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    HWND window = dialog.Window();
    if (!window) return {"not made"};
    kt_test::TranslateTexts(window, [&](const std::wstring& text) { return Translated(text, language); });
    std::wstring font = Translated(L"MS Sans Serif/8", language);
    if (font.empty()) font = L"MS Sans Serif/8";
    const size_t slash = font.find(L'/');
    HDC dc = GetDC(window);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
    HFONT face = CreateFontW(-MulDiv(_wtoi(font.c_str() + slash + 1) * 10, dpi, 720), 0, 0, 0, FW_NORMAL, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH, font.substr(0, slash).c_str());
    for (HWND w = GetWindow(window, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
      SendMessageW(w, WM_SETFONT, WPARAM(face), FALSE);
    if (HWND list = GetDlgItem(window, IDC_MSR_LANGUAGE)) {
      for (const wchar_t* name : {L"English", L"French", L"Italian", L"Spanish", L"Turkish"}) {
        std::wstring t = Translated(name, language);
        SendMessageW(list, CB_ADDSTRING, 0, LPARAM((t.empty() ? std::wstring(name) : t).c_str()));
      }
    }
    std::vector<std::string> problems = kt_test::LayoutProblems(window);
    DestroyWindow(window);
    DeleteObject(face);
    return problems;
  }

  HMODULE module = nullptr;
  Table table;
};

TEST_F(Kts1Layout, EveryLanguageOfTheTableFitsThePageAndTheCertificateDialog) {
  ASSERT_EQ(table.languages.size(), 16u);
  std::vector<std::string> all;
  for (const auto& language : table.languages) {
    for (int id : {IDD_MAINTENANCE, IDD_CERTIFICATE}) {
      for (const auto& p : Problems(id, language))
        all.push_back(Utf8Of(language) + (id == IDD_MAINTENANCE ? " page: " : " certificate: ") + p);
    }
  }
  EXPECT_EQ(kt_test::Joined(all), "");
}

// Every language has every text of the pages, and its own dialog font.
TEST_F(Kts1Layout, EveryLanguageTranslatesEveryText) {
  std::vector<std::string> missing;
  for (const auto& block : table.blocks) {
    for (const auto& language : table.languages) {
      if (language == L"English") continue;
      auto t = block.second.find(language);
      if (t == block.second.end() || t->second.empty())
        missing.push_back(Utf8Of(language) + ": \"" + Utf8Of(block.first) + "\"");
    }
  }
  EXPECT_EQ(kt_test::Joined(missing), "");
  for (const auto& language : table.languages) {
    const std::wstring font = Translated(L"MS Sans Serif/8", language);
    if (language == L"English") continue;
    EXPECT_NE(font.find(L'/'), std::wstring::npos) << Utf8Of(language) << ": " << Utf8Of(font);
  }
}

// Every text the page and the certificate dialog show (their templates' texts) has its block.
TEST_F(Kts1Layout, EveryTemplateTextHasItsBlock) {
  for (int id : {IDD_MAINTENANCE, IDD_CERTIFICATE}) {
    kt_test::TemplateDialog dialog(module, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_NE(dialog.Window(), nullptr);
    for (HWND w = GetWindow(dialog.Window(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
      wchar_t text[512] = {}, cls[32] = {};
      GetWindowTextW(w, text, 512);
      GetClassNameW(w, cls, 32);
      const bool caption = _wcsicmp(cls, L"Static") == 0 || _wcsicmp(cls, L"Button") == 0;  // not an edit's value
      if (caption && text[0]) {
        EXPECT_TRUE(table.blocks.count(text)) << Utf8Of(text);
      }
    }
  }
}

class Kts1ShippedPage : public testing::Test {
 protected:
  static void SetUpTestSuite() { UseOneStateFolder(); }
  void SetUp() override {
    ASSERT_NE(Emulator(), nullptr);
    ResetDevice(DeviceState::Defaults(Emulator()->Profile()));
  }
};

// The network section is hidden in the shipped library: the page ends below what it shows.
TEST_F(Kts1ShippedPage, IsAsTallAsWhatItShows) {
  PageSession page(L"KTS1CPL.dll");
  ASSERT_TRUE(page.Loaded());
  ASSERT_TRUE(page.Shown(IDC_HID));
  EXPECT_EQ(kt_test::Joined(kt_test::LayoutProblems(page.Page())), "");
  EXPECT_EQ(kt_test::Joined(kt_test::LayoutProblems(page.Sheet())), "");
  RECT client = {}, slack = {0, 0, 0, 20};  // at most 20 dialog units below the lowest control
  GetClientRect(page.Page(), &client);
  MapDialogRect(page.Page(), &slack);
  LONG lowest = 0;
  for (HWND w = GetWindow(page.Page(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE)) continue;
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, page.Page(), reinterpret_cast<POINT*>(&r), 2);
    lowest = std::max(lowest, r.bottom);
  }
  EXPECT_LE(client.bottom - lowest, slack.bottom) << "page " << client.bottom << " px, lowest control ends at " << lowest;
}

}  // namespace
