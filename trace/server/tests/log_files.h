// The log files the trace server's tests read back.
#pragma once
#include <windows.h>

#include <string>

#include "file_text.h"

namespace trace_test {

// The file's text; "<missing>" when there is none.
inline std::string Slurp(const std::wstring& path) { return kt_test::FileText(path, "<missing>"); }

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace trace_test
