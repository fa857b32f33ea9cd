// The service tool's localisation file "ServiceTool.LOC" (UTF-16 little-endian): the input loaded
// as that file, then the language list, the languages' names and translations of English texts
// the file holds and of texts it does not.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "loc_table.h"
#include "memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClearFiles();
  FuzzPutFile("C:\\Tool\\ServiceTool.LOC", data, size);
  // Read as the tool reads its file (natively its wide characters are wider than the file's);
  // then the file's 16-bit units as the tool's wide text.
  CLocTable loaded;
  loaded.Load("C:\\Tool\\ServiceTool.LOC");
  std::vector<wchar_t> wide(size / 2);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = wchar_t(data[2 * i] | data[2 * i + 1] << 8);
  CLocTable table;
  table.AddText(wide.data(), wide.size());
  // The English texts the file names, and a few it may not.
  std::vector<std::string> english = {"OK", "Cancel", "", "=", "English"};
  size_t position = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string line = table.FindLine("English", &position, false, false);
    if (line.empty()) break;
    english.push_back(line.substr(line.find('=') + 1));
  }
  // The file's first languages and three of others: each translation walks the whole file, and a
  // file of short lines names thousands of languages.
  const std::vector<uint32_t>& listed = table.LanguageIds();
  std::vector<uint32_t> ids(listed.begin(), listed.begin() + std::min<size_t>(listed.size(), 6));
  ids.push_back(1033);
  ids.push_back(0x0807);
  ids.push_back(0xFFFFFFFFu);
  if (listed.size() > 6) ids.push_back(listed.back());
  for (uint32_t id : ids) {
    (void)table.GetLanguageName(id);
    for (const std::string& text : english) (void)table.Translate(text, id);
  }
  return 0;
}
