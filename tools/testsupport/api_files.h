// The driver and its scanner layers as a host's installation lays them out (in a source of its own:
// a test program that links the test support without it names none of these libraries).
#pragma once
#include <string>

namespace kt_test {

// A host's program folder as an installation has it: the driver and both scanner layers of that
// folder copied into `program`'s "API Files" (the layers by the names the driver loads); false when
// one could not be copied.
bool CopyApiFiles(const std::wstring& program);

}  // namespace kt_test
