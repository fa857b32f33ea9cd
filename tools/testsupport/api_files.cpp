/*
 * Creates the target folder without checking the result, since an existing one will do and a
 * missing one makes the copy fail, then copies the DLLs over older ones, stopping at the first
 * failure.
 */
#include "api_files.h"

#include <windows.h>

#include "export_table.h"

namespace kt_test {

bool CopyApiFiles(const std::wstring& program) {
  const std::wstring api = program + L"\\API Files";
  CreateDirectoryW(api.c_str(), nullptr);
  static const struct {
    const wchar_t *from, *to;
  } kFiles[] = {{L"VeskOsprin.dll", L"VeskOsprin.dll"},
                {L"QelVSOsprin.dll", L"QelVSOsprin.DLL"},
                {L"QelVSSkerin.dll", L"QelVSSkerin.DLL"}};
  for (const auto& f : kFiles)
    if (!CopyFileW(BinPath(f.from).c_str(), (api + L"\\" + f.to).c_str(), FALSE)) return false;
  return true;
}

}  // namespace kt_test
