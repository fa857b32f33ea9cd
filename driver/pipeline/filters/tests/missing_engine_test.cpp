// How a page fares when an engine is missing, incomplete or only planted in the current folder:
// the filter program is run from a folder that holds just what each case gives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_table.h"
#include "host_tools.h"
#include "hang_guard.h"
#include "process_start.h"
#include "text_convert.h"

namespace {

using kt_test::BinFolder;

const char* const kRuntime[] = {"libstdc++-6.dll", sizeof(void*) == 8 ? "libgcc_s_seh-1.dll" : "libgcc_s_dw2-1.dll",
                                "libwinpthread-1.dll"};
const char* const kEngines[] = {"rizur.dll",     "DIZIVED.dll", "ZuzavOra_Ex.dll", "trlib32.dll", "divavuv.dll",
                                "zazudovor.dll", "QelOCR.dll",  "ZODoderer.dll",   "QelLock.dll"};

// Every filter of the probe program with the engine library it needs (none for the simple one).
struct Filter {
  const char* name;
  const char* engine;
} const kFilters[] = {
    {"simple", nullptr},      {"ed", "rizur.dll"},          {"nit", "DIZIVED.dll"},
    {"tkbkg", "rizur.dll"},   {"sobel", "rizur.dll"},       {"ate", "ZuzavOra_Ex.dll"},
    {"cc", "trlib32.dll"},    {"binfilter", "rizur.dll"},   {"clip", "rizur.dll"},
    {"detect", "rizur.dll"},  {"erase", "rizur.dll"},       {"deskew", "divavuv.dll"},
    {"freerotate", "zazudovor.dll"}, {"fourpoint", "zazudovor.dll"},
    {"ocr0", "ZODoderer.dll"},  {"ocr1", "QelOCR.dll"},     {"lock", "QelLock.dll"},
};

class MissingEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring w = kt_test::MakeTempDir(L"filterengines");
    root_ = kt_test::Narrow(w);
    root_ += "\\";
    program_ = root_ + "program\\";
    planted_ = root_ + "planted\\";
    CreateDirectoryA(program_.c_str(), nullptr);
    CreateDirectoryA(planted_.c_str(), nullptr);
    ASSERT_TRUE(Copy("kt_filter_probe.exe", program_ + "kt_filter_probe.exe"));
    for (const char* dll : kRuntime) ASSERT_TRUE(Copy(dll, program_ + dll));
    for (const char* dll : kEngines) ASSERT_TRUE(Copy(dll, planted_ + dll));
  }
  void TearDown() override {
    for (const std::string& folder : {program_, planted_}) {
      WIN32_FIND_DATAA data;
      HANDLE h = FindFirstFileA((folder + "*").c_str(), &data);
      if (h != INVALID_HANDLE_VALUE) {
        do DeleteFileA((folder + data.cFileName).c_str());
        while (FindNextFileA(h, &data));
        FindClose(h);
      }
      RemoveDirectoryA(folder.c_str());
    }
    RemoveDirectoryA(root_.c_str());
  }
  static bool Copy(const std::string& from, const std::string& to) {
    // The second recognition engine is built into a folder of its own.
    const std::string source = from == "ZODoderer.dll" ? "ocr\\" + from : from;
    return CopyFileA((BinFolder() + source).c_str(), to.c_str(), FALSE) != 0;
  }
  // Runs the probe on one filter with the planted folder as the current folder; its output line.
  std::string Probe(const char* filter) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &sa, 0)) return "no pipe";
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi = {};
    std::string command = "\"" + program_ + "kt_filter_probe.exe\" " + filter;
    BOOL ok = kt_test::StartProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, planted_.c_str(), &si, &pi);
    CloseHandle(write);
    if (!ok) {
      const DWORD error = GetLastError();
      CloseHandle(read);
      return "not started (error " + std::to_string(error) + ")";
    }
    std::string out;
    char buffer[256];
    DWORD n;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n) out.append(buffer, n);
    WaitForSingleObject(pi.hProcess, kt_test::HangGuardMs());  // its output ended: it is ending
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(read);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::string root_, program_, planted_;
};

TEST_F(MissingEngine, EveryEngineFilterGives1001AndLeavesThePage) {
  // The engines lie in the current folder only: they must not be loaded from there.
  for (const Filter& f : kFilters)
    EXPECT_EQ(f.engine ? "status=1001 changed=0" : "status=0 changed=1", Probe(f.name)) << f.name;
}

TEST_F(MissingEngine, TheFilterStageNeedsAnEngineOnlyForAFilterThatUsesIt) {
  struct Case {
    const char* stage;
    const char* expect;
  } cases[] = {
      {"stage", "status=0 changed=0"},           // nothing switched on: the window passes untouched
      {"stage-binarize", "status=0 changed=1"},  // the driver's own threshold
      {"stage-turn", "status=0 changed=1"},      // page mode, a quarter turn
      {"stage-autosize", "status=1001 changed=0"},
      {"stage-ocr", "status=1001 changed=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, Probe(c.stage)) << c.stage;
}

TEST_F(MissingEngine, AnEngineWithoutItsEntryPointsGives1001) {
  for (const char* dll : kEngines) ASSERT_TRUE(Copy("kt_empty_engine.dll", program_ + dll));
  for (const Filter& f : kFilters) {
    if (!f.engine) continue;
    EXPECT_EQ("status=1001 changed=0", Probe(f.name)) << f.name;
  }
}

TEST_F(MissingEngine, EachFilterFindsItsOwnEngineBesideTheDriver) {
  for (const Filter& f : kFilters) {
    if (!f.engine) continue;
    ASSERT_TRUE(Copy(f.engine, program_ + f.engine));
    std::string out = Probe(f.name);
    EXPECT_EQ(0u, out.find("status=")) << f.name << ": " << out;
    EXPECT_EQ(std::string::npos, out.find("status=1001")) << f.name;
    DeleteFileA((program_ + f.engine).c_str());
  }
}

TEST_F(MissingEngine, SizeDetectionWithoutItsOptionalEntryPointsFallsBack) {
  // Side-edge detection on, the search rectangle (1, 2, 60, 40), a document at (10, 6) of 30 x 20.
  struct {
    const char* library;
    const char* expect;
  } cases[] = {
      {"rizur.dll", "rect=10,2,31,40 status=0 changed=0"},  // line extent widened by the side edges
      {"rizur_without_side_edge.dll", "rect=10,2,30,40 status=0 changed=0"},  // the line extent alone
      {"rizur_width_only.dll", "rect=1,2,60,40 status=0 changed=0"},  // no line detector: the search
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Copy(c.library, program_ + "rizur.dll"));
    EXPECT_EQ(c.expect, Probe("detect-side")) << c.library;
  }
}

}  // namespace
