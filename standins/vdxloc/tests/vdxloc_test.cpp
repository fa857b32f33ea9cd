// The localizer as the driver binds it: loaded by name, entries found by name, the German message
// file that the build copies beside the binaries.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>
#include "export_table.h"
#include "test_wait.h"

namespace {

// Binds the library purely by export name, so a build that renames or drops an export shows up
// here as a null pointer. The destructor releases the module, so the struct is used in place or
// through a pointer and not copied.
struct Localizer {
  typedef void(__stdcall* SetLocaleFn)(int);
  typedef int(__stdcall* GetLocaleFn)();
  typedef void(__stdcall* AddFileAFn)(const char*);
  typedef void(__stdcall* ClearFn)();
  // The result is a reference meant for W2AFn, not text. LookupWWFn has the same return type but
  // hands back the wide characters themselves.
  typedef void*(__stdcall* LookupAWFn)(const char*, int*);
  typedef void*(__stdcall* LookupWWFn)(const wchar_t*, int*);
  typedef char*(__stdcall* W2AFn)(char*, void*, int);
  typedef wchar_t*(__stdcall* A2WFn)(wchar_t*, const char*, int);
  typedef void(__stdcall* DialogFn)(HWND);

  // A failed load or a missing export is not reported here; the pointer stays null and SetUp
  // asserts on it.
  Localizer() {
    module = LoadLibraryA("vdxloc.dll");
    if (!module) return;
    setLocale = reinterpret_cast<SetLocaleFn>(GetProcAddress(module, "QelLocalizeSetLocale"));
    getLocale = reinterpret_cast<GetLocaleFn>(GetProcAddress(module, "QelLocalizeGetLocale"));
    addFileA = reinterpret_cast<AddFileAFn>(GetProcAddress(module, "QelLocalizeAddFileA"));
    clear = reinterpret_cast<ClearFn>(GetProcAddress(module, "QelLocalizeClearFiles"));
    lookupAW = reinterpret_cast<LookupAWFn>(GetProcAddress(module, "QelLocalizeLookupAW"));
    lookupWW = reinterpret_cast<LookupWWFn>(GetProcAddress(module, "QelLocalizeLookupWW"));
    w2a = reinterpret_cast<W2AFn>(GetProcAddress(module, "QelLocalizeW2A"));
    a2w = reinterpret_cast<A2WFn>(GetProcAddress(module, "QelLocalizeA2W"));
    dialog = reinterpret_cast<DialogFn>(GetProcAddress(module, "QelLocalizeDialog"));
  }
  // References from the lookups point into the library's memory, so none may be used after this.
  ~Localizer() {
    if (module) FreeLibrary(module);
  }
  // The shown text by the driver's pattern: the translation, or the key.
  std::string Text(const char* key) {
    int size = 0;
    void* reference = lookupAW(key, &size);
    if (!reference) return key;
    // The 0x7F filler makes the size check meaningful: a zero in the last byte can only have been
    // written by the conversion. "Beidseitig" has 10 characters, so size is 11 and back() is byte
    // 10.
    std::vector<char> buffer(size_t(size), '\x7F');
    EXPECT_NE(w2a(buffer.data(), reference, size), nullptr);
    EXPECT_EQ(buffer.back(), '\0') << "the announced size is the text's";
    return buffer.data();
  }

  HMODULE module = nullptr;
  SetLocaleFn setLocale = nullptr;
  GetLocaleFn getLocale = nullptr;
  AddFileAFn addFileA = nullptr;
  ClearFn clear = nullptr;
  LookupAWFn lookupAW = nullptr;
  LookupWWFn lookupWW = nullptr;
  W2AFn w2a = nullptr;
  A2WFn a2w = nullptr;
  DialogFn dialog = nullptr;
};

// googletest builds a new fixture for each test, so the library is loaded and released around
// every one of them.
class LocalizerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loc.module);
    ASSERT_TRUE(loc.setLocale && loc.getLocale && loc.addFileA && loc.clear && loc.lookupAW && loc.lookupWW &&
                loc.w2a && loc.a2w && loc.dialog);
    // The first matching entry wins, so entries left by an earlier test would answer before the
    // file added next.
    loc.clear();
    loc.addFileA((kt_test::BinFolder() + "german.loc").c_str());
  }
  void TearDown() override {
    loc.clear();
    // The locale lives in the library, not in the fixture, and would carry over to the next test
    // if the library stayed loaded.
    loc.setLocale(1033);
  }
  Localizer loc;
};

TEST_F(LocalizerTest, LocaleDecidesWhichEntriesApply) {
  // No locale has been set in this test yet, so this is the library's starting value, the user's
  // default locale, or the 1033 left by an earlier TearDown if the library stayed loaded.
  EXPECT_EQ(loc.getLocale(), 1033);
  struct Case {
    int locale;
    const char* key;
    const char* shown;
  };
  // The primary language is the low ten bits of the locale: 1031 (0x407) and 2055 (0x807) both
  // give 7, while 1033 (0x409) gives 9. The \xDF bytes are the sharp s of code page 1252, because
  // Text returns ANSI text.
  const Case cases[] = {
      {1033, "Black and White", "Black and White"},      // German lines only
      {1033, "Panel-Feeding", "Panel-Einzug"},           // a line for every locale
      {1031, "Black and White", "Schwarzwei\xDF"},       // by the primary language
      {1031, "Standard Feeding", "Standardeinzug"},      // by the exact locale
      {2055, "Black and White", "Schwarzwei\xDF"},       // another German locale
      {2055, "Standard Feeding", "Standard Feeding"},    // not for that locale
      {1031, "Not a key", "Not a key"},
      {1031, "%d %%", "%d Prozent"},
      {1031, "", ""},
  };
  for (const Case& c : cases) {
    // The locale is read at each lookup, so switching it needs no reloading of the files.
    loc.setLocale(c.locale);
    EXPECT_EQ(loc.getLocale(), c.locale);
    EXPECT_EQ(loc.Text(c.key), c.shown) << c.locale << " " << c.key;
  }
}

TEST_F(LocalizerTest, MissingKeysAndFilesAnswerNothing) {
  loc.setLocale(1031);
  int size = -1;
  EXPECT_EQ(loc.lookupAW("Unknown", &size), nullptr);
  // Without a translation the size is worked out from the key, two bytes per character plus two:
  // "Unknown" has 7 characters, so 16.
  EXPECT_EQ(size, 2 * 7 + 2);
  EXPECT_EQ(loc.lookupAW(nullptr, &size), nullptr);
  loc.addFileA((kt_test::BinFolder() + "no-such-file.loc").c_str());
  loc.addFileA(nullptr);
  // The missing file and the null path must leave the entries added in SetUp untouched.
  EXPECT_EQ(loc.Text("Duplex"), "Beidseitig");
  // A buffer too small for the translation gives no text.
  void* reference = loc.lookupAW("Duplex", &size);
  ASSERT_NE(reference, nullptr);
  char small[4] = {'x', 'x', 'x', 'x'};
  // The translation needs 11 bytes with its terminator and only 4 are offered, so the conversion
  // fails as a whole instead of cutting the text.
  EXPECT_EQ(loc.w2a(small, reference, sizeof small), nullptr);
  EXPECT_EQ(loc.w2a(nullptr, reference, 10), nullptr);
  // Cleared files translate nothing more, and a reference handed out before stays readable.
  loc.clear();
  // Clearing only moves the start of the search past the stored entries. The lookup therefore
  // finds nothing, while the entry behind `reference` still exists for the conversion below.
  EXPECT_EQ(loc.lookupAW("Duplex", &size), nullptr);
  char text[32] = {};
  EXPECT_STREQ(loc.w2a(text, reference, sizeof text), "Beidseitig");
}

TEST_F(LocalizerTest, WideLookupAndConversion) {
  loc.setLocale(1031);
  int size = 0;
  void* reference = loc.lookupWW(L"Simplex", &size);
  ASSERT_NE(reference, nullptr);
  // The size counts bytes, not characters: "Einseitig" has 9 letters, which with the terminator
  // makes 20.
  EXPECT_EQ(size, 2 * 9 + 2);
  EXPECT_STREQ(static_cast<const wchar_t*>(reference), L"Einseitig");
  EXPECT_EQ(loc.lookupWW(L"Unknown", &size), nullptr);
  EXPECT_EQ(size, 2 * 7 + 2);
  wchar_t wide[16] = {};
  // This converts without translating, so the key comes back unchanged. The size argument is in
  // bytes: 32 here, room for 16 characters.
  EXPECT_STREQ(loc.a2w(wide, "Duplex", sizeof wide), L"Duplex");
}

TEST_F(LocalizerTest, TranslationTablesInUtf16) {
  // A language list, a comment, three blocks; Spanish names two locales; an empty line is
  // untranslated; "\n" stands for a line break in a key and its translation.
  const wchar_t table[] =
      L"\xFEFF; the page's texts\r\n1033=English\r\n1034=Spanish\r\n3082=Spanish\r\n1031=German\r\n"
      L"1025=Arabic\r\nEnglish=Maintenance\r\nSpanish=Mantenimiento\r\nGerman=Wartung\r\nArabic=\r\n"
      L"English=MS Sans Serif/8\r\nSpanish=Tahoma/9\r\n; Spanish=not this\r\nGerman=Arial/8\r\n"
      L"English=Too long.\\nTry again.\r\nSpanish=Demasiado larga.\\nOtra vez.\r\n";
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  // The process id keeps test runs going on at the same time from writing to the same file.
  const std::wstring path = std::wstring(folder) + L"vdxloc_table_" + std::to_wstring(GetCurrentProcessId()) + L".loc";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The length leaves out the terminating zero. The leading 0xFEFF is stored as the bytes FF FE,
  // by which the library tells a table from a UTF-8 message file.
  WriteFile(f, table, DWORD(wcslen(table) * 2), &n, nullptr);
  CloseHandle(f);
  // Localizer does not bind this export. The module handle adds no load count, which is enough
  // because `loc` keeps the library loaded.
  auto addFileW = reinterpret_cast<void(__stdcall*)(const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("vdxloc.dll"), "QelLocalizeAddFileW")));
  ASSERT_NE(addFileW, nullptr);
  loc.clear();
  addFileW(path.c_str());
  // The table is read completely during the call, so the lookups below no longer need the file.
  DeleteFileW(path.c_str());
  struct Case {
    int locale;
    const wchar_t* key;
    const wchar_t* shown;  // null: no translation
  } cases[] = {
      {1034, L"Maintenance", L"Mantenimiento"}, {3082, L"Maintenance", L"Mantenimiento"},
      {1031, L"Maintenance", L"Wartung"},       {1025, L"Maintenance", nullptr},
      {1033, L"Maintenance", nullptr},          {3082, L"MS Sans Serif/8", L"Tahoma/9"},
      {1031, L"MS Sans Serif/8", L"Arial/8"},   {1034, L"Spanish", nullptr},
      {1034, L"Too long.\nTry again.", L"Demasiado larga.\nOtra vez."},
  };
  // The null cases are an empty translation (1025), the source language itself (1033) and a
  // language name used as a key.
  for (const Case& c : cases) {
    loc.setLocale(c.locale);
    int size = 0;
    const wchar_t* shown = static_cast<const wchar_t*>(loc.lookupWW(c.key, &size));
    if (c.shown) {
      ASSERT_NE(shown, nullptr) << c.locale;
      EXPECT_STREQ(shown, c.shown) << c.locale;
    } else {
      EXPECT_EQ(shown, nullptr) << c.locale;
    }
  }
}

// Reports through its exit code: 1 at the first wrong or missing translation, 0 when all 2000
// rounds agree.
DWORD __stdcall LookUpMany(void* param) {
  Localizer* loc = static_cast<Localizer*>(param);
  for (int i = 0; i < 2000; ++i) {
    int size = 0;
    void* reference = loc->lookupAW("Duplex", &size);
    char text[32] = {};
    if (!reference || !loc->w2a(text, reference, sizeof text) || std::string(text) != "Beidseitig") return 1;
  }
  return 0;
}

TEST_F(LocalizerTest, LookupsRunBesideFilesBeingAdded) {
  loc.setLocale(1031);
  HANDLE threads[3];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, &LookUpMany, &loc, 0, nullptr);
  // Each pass appends the same entries again. The earliest match still answers, so the threads
  // must see the same text throughout.
  for (int i = 0; i < 20; ++i) loc.addFileA((kt_test::BinFolder() + "german.loc").c_str());
  for (HANDLE t : threads) {
    // The exit code is final only once the thread has ended, and the threads use `loc` until then.
    ASSERT_TRUE(kt_test::Awaited(t, "a look-up thread's end"));
    // The start value 9 keeps a failed query from passing as success.
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
}

TEST_F(LocalizerTest, DialogCaptionsAreTranslatedWithoutTheirKeySuffix) {
  loc.setLocale(1031);
  HWND dialog = CreateWindowA("STATIC", "Duplex", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(dialog);
  HWND known = CreateWindowA("STATIC", "Check Writer~font", WS_CHILD, 0, 0, 50, 10, dialog, nullptr, nullptr, nullptr);
  HWND plain = CreateWindowA("STATIC", "Simplex~2410", WS_CHILD, 0, 10, 50, 10, dialog, nullptr, nullptr, nullptr);
  HWND unknown = CreateWindowA("STATIC", "Lines pe&r inch :~2410", WS_CHILD, 0, 20, 50, 10, dialog, nullptr, nullptr,
                               nullptr);
  // One call handles the window itself and then its children. Each caption is looked up whole
  // first, then as the part before "~".
  loc.dialog(dialog);
  auto caption = [](HWND w) {
    char text[64] = {};
    GetWindowTextA(w, text, sizeof text);
    return std::string(text);
  };
  EXPECT_EQ(caption(dialog), "Beidseitig");
  EXPECT_EQ(caption(known), "Scheckschrift");
  EXPECT_EQ(caption(plain), "Einseitig");
  // A caption without a translation still loses its suffix, and the "&" stays in place.
  EXPECT_EQ(caption(unknown), "Lines pe&r inch :");
  loc.dialog(nullptr);
  // Destroying the parent destroys its three child windows too.
  DestroyWindow(dialog);
}

}  // namespace
