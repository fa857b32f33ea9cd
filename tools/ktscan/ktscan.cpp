// ktscan: loads the driver library by name, finds the emulated scanner through the still-image
// service beside it, scans a batch of synthetic cheques front and back and saves every page:
// Group 4 TIFF for bi-level pages, JPEG in TIFF for grey and colour; the code lines go to a text
// file. One line per document while it runs, a summary at the end.
//
// ktscan [--model KT-70|KT-40|KT-S1] [--count N] [--mode bw|grey|colour] [--out FOLDER]
// FOLDER (default: "ktscan-out" beside the program) may be a Windows path or, under Wine, a host
// path; it is shown the way it was given.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "vdx_image_options.h"
#include "VdxParamIds.h"
#include "vdx_status_codes.h"
#include "device.h"
#include "vdx_api.h"
#include "document.h"

namespace {

struct Options {
  std::string model = "KT-70";
  int count = 10;
  std::string mode = "bw";
  std::string out;  // empty: beside the program
};

int Usage() {
  std::fprintf(stderr, "usage: ktscan [--model KT-70|KT-40|KT-S1] [--count N] [--mode bw|grey|colour] [--out FOLDER]\n");
  return 2;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--model") o->model = v;
    else if (a == "--count") o->count = std::atoi(v.c_str());
    else if (a == "--mode") o->mode = v;
    else if (a == "--out") o->out = v;
    else return false;
  }
  if (o->count < 1 || o->count > 100000) return false;
  if (o->mode != "bw" && o->mode != "grey" && o->mode != "colour") return false;
  return o->model == "KT-70" || o->model == "KT-40" || o->model == "KT-S1";
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  return n && n < MAX_PATH ? std::string(buffer) : path;
}

// The Windows path of a folder given on the command line: a host path (starting with "/") through
// Wine's own mapping, anything else as Windows resolves it.
std::string WindowsFolder(const std::string& given) {
  typedef wchar_t*(__cdecl * FnDosName)(const char*);
  auto dosName = given.size() > 1 && given[0] == '/'
                     ? FnDosName(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name"))
                     : nullptr;
  if (wchar_t* w = dosName ? dosName(given.c_str()) : nullptr) {
    char buffer[MAX_PATH] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, buffer, MAX_PATH, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, w);
    if (n > 0) return buffer;
  }
  return FullPath(given);
}

// The default folder: "ktscan-out" beside the program.
std::string DefaultFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n < MAX_PATH ? n : 0);
  return s.substr(0, s.find_last_of("\\/") + 1) + "ktscan-out";
}

template <typename Pointer>
Pointer Bind(HMODULE module, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  if (!p) std::fprintf(stderr, "ktscan: the driver has no %s\n", name);
  return reinterpret_cast<Pointer>(reinterpret_cast<void*>(p));
}

std::string StatusText(PFN_VdxFormatString format, int code) {
  char text[256] = {};
  int length = sizeof(text);
  if (format && format(code, text, &length) == 0 && text[0]) return text;
  return "status " + std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) return Usage();
  // `shown` is the folder as the user gave it, `out` the same for the Windows calls.
  std::string shown = o.out.empty() ? DefaultFolder() : o.out;
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
  // Paths are shown with the separator the folder was given with; a bare name under Wine is a
  // host path.
  const bool wine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name") != nullptr;
  const char sep = shown.find('\\') != std::string::npos ? '\\'
                   : shown.find('/') != std::string::npos || wine ? '/'
                                                                  : '\\';
  const std::string out = o.out.empty() ? shown : WindowsFolder(o.out);
  if (!CreateDirectoryA(out.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "ktscan: cannot make the folder %s\n", shown.c_str());
    return 1;
  }
  const std::string state = out + "\\emulator-state";
  CreateDirectoryA(state.c_str(), nullptr);
  // The emulated scanner behind the still-image service: its model and its state folder.
  SetEnvironmentVariableA("KT_EMULATOR_MODEL", o.model.c_str());
  SetEnvironmentVariableA("KT_EMULATOR_STATE", state.c_str());

  HMODULE sti = LoadLibraryA("sti.dll");
  auto deviceOf = sti ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice")) : nullptr;
  auto* device = deviceOf ? static_cast<kt_emu::ScannerDevice*>(deviceOf()) : nullptr;
  if (!device) {
    std::fprintf(stderr, "ktscan: the emulator's sti.dll is not beside ktscan.exe (or not chosen over the system's)\n");
    return 1;
  }
  std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(o.count));
  for (int i = 0; i < o.count; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(docs);

  HMODULE driver = LoadLibraryA("VeskOsprin.dll");
  if (!driver) {
    std::fprintf(stderr, "ktscan: VeskOsprin.dll cannot be loaded (error %lu)\n", GetLastError());
    return 1;
  }
  auto probe = Bind<PFN_VdxProbe>(driver, VdxExportName::VdxProbe);
  auto terminate = Bind<PFN_VdxTerminate>(driver, VdxExportName::VdxTerminate);
  auto parSet = Bind<PFN_VdxParSet>(driver, VdxExportName::VdxParSet);
  auto startScan = Bind<PFN_VdxStartScan>(driver, VdxExportName::VdxStartScan);
  auto readPage = Bind<PFN_VdxReadPage>(driver, VdxExportName::VdxReadPage);
  auto release = Bind<PFN_VdxReleaseImage>(driver, VdxExportName::VdxReleaseImage);
  auto final = Bind<PFN_VdxGetFinalPageInformation>(driver, VdxExportName::VdxGetFinalPageInformation);
  auto save = Bind<PFN_VdxSaveImageEx>(driver, VdxExportName::VdxSaveImageEx);
  auto format = reinterpret_cast<PFN_VdxFormatString>(
      reinterpret_cast<void*>(GetProcAddress(driver, VdxExportName::VdxFormatString)));
  if (!probe || !terminate || !parSet || !startScan || !readPage || !release || !final || !save) return 1;

  int result = probe();
  if (result != 0) {
    std::fprintf(stderr, "ktscan: no scanner found: %s\n", StatusText(format, result).c_str());
    return 1;
  }
  const int mode = o.mode == "bw" ? 1 : o.mode == "grey" ? 4 : 8;
  result = parSet(VDXP_MODE, mode);
  if (result != 0) {
    std::fprintf(stderr, "ktscan: mode %s refused: %s\n", o.mode.c_str(), StatusText(format, result).c_str());
    terminate();
    return 1;
  }
  result = parSet(VDXP_FEEDER, 1);  // scanning side "Duplex": front and back of each document
  if (result != 0) {
    std::fprintf(stderr, "ktscan: scanning both sides refused: %s\n", StatusText(format, result).c_str());
    terminate();
    return 1;
  }
  result = parSet(VDXP_MICR, 1);  // the device reads each document's code line
  if (result != 0) {
    std::fprintf(stderr, "ktscan: code line reading refused: %s\n", StatusText(format, result).c_str());
    terminate();
    return 1;
  }
  const std::string codeFile = out + "\\codelines.txt";
  FILE* codes = std::fopen(codeFile.c_str(), "w");
  if (!codes) {
    std::fprintf(stderr, "ktscan: cannot write %s%ccodelines.txt\n", shown.c_str(), sep);
    terminate();
    return 1;
  }
  std::printf("Scanning %d documents (%s, %s) into %s\n", o.count, o.model.c_str(), o.mode.c_str(), shown.c_str());
  const DWORD started = GetTickCount();
  result = startScan(nullptr, 0, 0);
  int documents = 0, pages = 0, failed = 0;
  std::string line;  // the current document's line
  auto finishDocument = [&] {
    if (!line.empty()) std::printf("%s\n", line.c_str());
    line.clear();
  };
  while (result == 0) {
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    result = readPage(&record);
    if (result != 0) break;
    int32_t window = 1;
    final(VDXP_WINDOW, &window);
    const bool front = window >= 0;
    if (front) {
      finishDocument();
      ++documents;
      char code[512] = {};
      final(VDXP_MICRDATA, code);  // the code line as the device read it
      std::fprintf(codes, "%04d\t%s\n", documents, code);
      line = "document " + std::to_string(documents) + ": code line \"" + code + "\"";
    }
    char name[64];
    std::snprintf(name, sizeof(name), "\\doc%04d-%s.tif", documents, front ? "front" : "back");
    const std::string path = out + name;
    tagVDXOPTIONS options = {sizeof(tagVDXOPTIONS), VDX_FILETYPE_TIFF, record.lBps == 1 ? VDX_COMP_G4 : VDX_COMP_JPEG, 0, 75};
    const int saved = save(&record, &options, path.c_str());
    if (saved != 0) ++failed;
    line += std::string(", ") + (front ? "front " : "back ") + std::to_string(record.lWidth) + "x" +
            std::to_string(record.lHeight) + " " + std::to_string(record.lBps * record.lSpp) + "-bit" +
            (saved ? " (not saved: " + StatusText(format, saved) + ")" : "");
    ++pages;
    release(&record);
  }
  finishDocument();
  const DWORD elapsed = GetTickCount() - started;
  std::fclose(codes);
  terminate();
  const bool ended = result == VDX_NOPAPER;  // the end of the batch
  std::printf("%s: %d documents, %d pages, %.1f ms per document\n", ended ? "Done" : "Stopped", documents, pages,
              documents ? double(elapsed) / documents : 0.0);
  if (!ended) std::printf("The scan ended with %s\n", StatusText(format, result).c_str());
  if (failed) std::printf("%d pages could not be saved\n", failed);
  std::printf("Pages: %s%cdoc*.tif\nCode lines: %s%ccodelines.txt\n", shown.c_str(), sep, shown.c_str(), sep);
  return ended && !failed ? 0 : 1;
}
