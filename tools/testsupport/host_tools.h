// Runs native Linux programs (the independent test oracles: tiffinfo, djpeg, identify, ...) from a
// test running under Wine, and converts paths between the two sides.
#pragma once
#include <cstddef>
#include <string>

namespace kt_test {

// Runs `command` with /bin/sh on the host; returns its exit code (-1 when it could not start) and
// puts what it wrote to standard output and error into `output`.
int RunHost(const std::string& command, std::string* output = nullptr);

// Runs a Windows program (a command line; programs of the build folder by name) to its end with
// its standard output and error caught; its exit code (-1 when it could not start or did not end
// within the hang guard, when it is ended) and what it wrote.
int RunProgram(const std::wstring& commandLine, std::string* output = nullptr);
int RunProgram(const std::string& commandLine, std::string* output = nullptr);  // ANSI code page

// The host path of a Windows path (any drive Wine maps), or empty.
std::string UnixPath(const std::wstring& windowsPath);

// The Windows path of a host path (through drive Z:).
std::wstring WindowsPath(const std::string& unixPath);

// A new, empty folder for one test's files, under the system temporary folder (empty on failure).
// The folder is removed when the program ends, unless the variable KT_KEEP_TEMP is set.
std::wstring MakeTempDir(const std::wstring& tag);

// Removes a folder with everything in it (what cannot be removed, such as a module still
// loaded, stays). False when anything stayed.
bool RemoveTree(const std::wstring& dir);

// How many handles this process holds: every handle value the system answers for, from the first
// up to 1024 values past the last one found (handle values are given out lowest first). Wine
// answers GetProcessHandleCount with 0, and its list of every process's handles has crashed the
// 32-bit Wine server while other programs started and ended.
unsigned long OpenHandleCount();

// The bytes of the blocks in use in every heap of the process (what it holds; its private memory
// also counts what the heaps keep free).
size_t HeapBytesInUse();

}  // namespace kt_test
