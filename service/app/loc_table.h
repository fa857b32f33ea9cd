// The service tool's localisation table: the English texts of the program with their
// translations, loaded once from "ServiceTool.LOC" (UTF-16) or a file named after the program.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class CLocTable {
 public:
  // Reads one file; true when it was opened and read.
  BOOL Load(const char* path);
  // Adds the lines of a UTF-16 little-endian text (with or without a byte-order mark), converted
  // to the ANSI code page; then the language list is built again.
  void AddText(const wchar_t* text, size_t length);
  std::string Translate(const std::string& english, uint32_t languageId) const;
  std::string GetLanguageName(uint32_t languageId) const;
  // The first line at or after `position` whose part before its first '=' equals the key
  // (whole-line comparison when `wholeLine`); empty when none, with the position past it.
  std::string FindLine(const std::string& key, size_t* position, bool stopAtEmpty, bool wholeLine) const;
  std::string FindTranslation(const std::string& languageName, size_t position) const;
  void ParseLanguages();
  bool IsEmpty() const { return m_lines.empty(); }
  void Clear();
  const std::vector<uint32_t>& LanguageIds() const { return m_ids; }

 private:
  std::vector<uint32_t> m_ids;
  std::vector<std::string> m_names;
  std::vector<std::string> m_lines;
};

// The one table of the program.
CLocTable* GetLocTable();
void DestroyLocTable();
// Searches the localisation file (".\<program>.LOC", ".\ServiceTool.LOC", then the Windows
// folder's "Vantrel\ServiceTool.LOC") and loads the first that reads, once for the whole run (a
// run without a file does not search again); always TRUE.
BOOL LoadLocFile();
// The language of every lookup (1033 until the application sets the user's).
void SetLocalizationLanguage(uint32_t languageId);
uint32_t GetLocalizationLanguage();
// Forgets the loaded table so that the next lookup searches again (tests).
void ResetLocalization();

// Translates the window's text and its direct children's texts.
void LocalizeWindow(HWND window);
char* GetFontFaceName(char* spec);
int GetFontPointSize(const char* spec);
