// The Wine-side fuzz loop: mutated inputs fed through the driver library's own entry points, for
// the parsers that reach their data only through Win32 (the private-profile calls, the JPEG codec
// library). Runs as
//   winefuzz TARGET CORPUS SEED SECONDS WORK
// TARGET: "ini"   a driver INI file read by VdxParRestoreFile and by LoadConfig (parameter 186),
//                 with its model section and the nested ".SDKAPI" section;
//         "image" an image file read by VdxLoadImage as TIFF, JPEG or BMP (by its first bytes).
// Each round takes a file of CORPUS, mutates it (bit flips, edge values, truncation, duplication,
// 16- and 32-bit fields set to 0, the maximum, the file's length and one past it), writes it to
// WORK\current.* before the call and runs the call on a worker thread: a call that does not
// return within the hang bound, a crash, or a status the entry point does not give is a finding,
// kept as WORK\hang-*, crash-* or status-*. Inputs that gave a status not seen before join
// CORPUS. The last line is "executions N findings N".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "vdx_image_options.h"
#include "VdxParamIds.h"
#include "vdx_pre_probe.h"
#include "vdx_api.h"

namespace {

struct Driver {
  HMODULE module = nullptr;
  PFN_VdxParSet parSet = nullptr;
  PFN_VdxProbe probe = nullptr;
  PFN_VdxParSaveFile parSaveFile = nullptr;
  PFN_VdxParRestoreFile parRestoreFile = nullptr;
  PFN_VdxLoadImage loadImage = nullptr;
  PFN_VdxReleaseImage releaseImage = nullptr;
  PFN_VdxCreateImageEx createImage = nullptr;
  PFN_VdxSaveImageEx saveImage = nullptr;
};

Driver g_driver;
std::string g_work, g_current;
const DWORD kHangMs = 120000;  // a bound for a hang only: one input takes milliseconds

uint64_t g_rng = 1;
uint32_t Next() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return uint32_t(g_rng >> 11);
}
uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

std::string ExeFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/"));
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(folder + "\\" + d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return names;
}

// Keeps the input that is being fed under `kind`-N in the work folder.
std::string Keep(const char* kind, const std::vector<uint8_t>& input) {
  for (int n = 0;; ++n) {
    std::string name = g_work + "\\" + kind + "-" + std::to_string(n);
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
      WriteFileBytes(name, input);
      return name;
    }
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  std::vector<uint8_t> input;
  ReadFileBytes(g_current, input);
  std::string kept = Keep("crash", input);
  std::printf("finding: crash, exception 0x%08lx at %p: %s\n", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress, kept.c_str());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

void Mutate(std::vector<uint8_t>& d) {
  const int rounds = 1 + int(Below(4));
  for (int r = 0; r < rounds; ++r) {
    const uint32_t size = uint32_t(d.size());
    switch (Below(8)) {
      case 0:  // bit flips
        for (uint32_t i = 0, n = 1 + Below(8); i < n && size; ++i) d[Below(size)] ^= uint8_t(1u << Below(8));
        break;
      case 1: {  // an edge value in a byte
        static const uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '[', ']', '=', '\n', ';', '"'};
        if (size) d[Below(size)] = edges[Below(sizeof edges)];
        break;
      }
      case 2:  // truncation
        d.resize(Below(size + 1));
        break;
      case 3: {  // a piece duplicated at another place
        if (!size) break;
        uint32_t from = Below(size), n = 1 + Below(std::min<uint32_t>(size - from, 256));
        std::vector<uint8_t> piece(d.begin() + from, d.begin() + from + n);
        d.insert(d.begin() + Below(size + 1), piece.begin(), piece.end());
        break;
      }
      case 4:
      case 5: {  // a 16- or 32-bit field, either byte order: 0, the maximum, the length, one past
        const uint32_t width = Below(2) ? 4 : 2;
        if (size < width) break;
        const uint32_t at = Below(size - width + 1);
        const uint32_t values[] = {0, width == 4 ? 0xFFFFFFFFu : 0xFFFFu, 0x7FFFFFFFu, size, size + 1, size - 1};
        const uint32_t v = values[Below(6)];
        const bool big = Below(2) != 0;
        for (uint32_t i = 0; i < width; ++i) d[at + i] = uint8_t(v >> (8 * (big ? width - 1 - i : i)));
        break;
      }
      case 6: {  // a run of one byte
        if (!size) break;
        uint32_t at = Below(size), n = 1 + Below(std::min<uint32_t>(size - at, 64));
        std::memset(&d[at], int(Next() & 0xFF), n);
        break;
      }
      default: {  // a line of text (INI) or a random byte inserted
        static const char* const lines[] = {"\r\n[", "]\r\n", "=", ".SDKAPI]\r\n", "VDXP_XRESOLUTION=", "\r\n;",
                                            "99999999999999999999", "-2147483649", "0x", "1/0"};
        const char* s = lines[Below(sizeof lines / sizeof *lines)];
        d.insert(d.begin() + Below(size + 1), s, s + std::strlen(s));
        break;
      }
    }
  }
}

struct Call {
  std::string target, path;
  int32_t fileType = 0;
  int status = 0;
};

DWORD WINAPI RunCall(void* arg) {
  Call* c = static_cast<Call*>(arg);
  if (c->target == "ini") {
    int a = g_driver.parRestoreFile(c->path.c_str());
    int b = g_driver.parSet(VDXP_LOAD_CONFIG_FILE, reinterpret_cast<intptr_t>(c->path.c_str()));
    c->status = a ? a : b;
  } else {
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    c->status = g_driver.loadImage(&record, c->path.c_str(), 0, c->fileType);
    if (c->status == 0) g_driver.releaseImage(&record);
  }
  return 0;
}

int32_t FileTypeOf(const std::vector<uint8_t>& d) {
  if (d.size() >= 2 && ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) return VDX_FILETYPE_TIFF;
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return VDX_FILETYPE_JPEG;
  if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return VDX_FILETYPE_BMP;
  return VDX_FILETYPE_STREAM;
}

bool CopyBeside(const std::string& from, const std::string& name, const std::string& to) {
  return CopyFileA((ExeFolder() + "\\" + from).c_str(), (g_work + "\\" + to).c_str(), FALSE) != 0 || name.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: winefuzz ini|image CORPUS SEED SECONDS WORK\n");
    return 2;
  }
  const std::string target = argv[1], corpus = argv[2];
  g_rng = std::strtoull(argv[3], nullptr, 10) * 2654435761ull + 88172645463325252ull;
  const DWORD budgetMs = DWORD(std::strtoul(argv[4], nullptr, 10) * 1000);
  g_work = argv[5];
  if (target != "ini" && target != "image") return 2;
  CreateDirectoryA(g_work.c_str(), nullptr);
  CreateDirectoryA(corpus.c_str(), nullptr);

  // The driver from a folder of its own, with the pass-through layer and the JPEG codec library.
  if (!CopyBeside("VeskOsprin.dll", "", "VeskOsprin.dll") || !CopyBeside("KtPassThroughVS.dll", "", "QelVSOsprin.DLL") ||
      !CopyBeside("KtPassThroughVS.dll", "", "QelVSSkerin.DLL") || !CopyBeside("qeljpeg.dll", "", "qeljpeg.dll")) {
    std::fprintf(stderr, "cannot copy the driver into %s\n", g_work.c_str());
    return 2;
  }
  SetDllDirectoryA(ExeFolder().c_str());
  g_driver.module = LoadLibraryA((g_work + "\\VeskOsprin.dll").c_str());
  if (!g_driver.module) return 2;
  auto bind = [](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
        reinterpret_cast<void*>(GetProcAddress(g_driver.module, name)));
    return fn != nullptr;
  };
  namespace name = VdxExportName;
  if (!bind(g_driver.parSet, name::VdxParSet) || !bind(g_driver.probe, name::VdxProbe) ||
      !bind(g_driver.parSaveFile, name::VdxParSaveFile) || !bind(g_driver.parRestoreFile, name::VdxParRestoreFile) ||
      !bind(g_driver.loadImage, name::VdxLoadImage) || !bind(g_driver.releaseImage, name::VdxReleaseImage) ||
      !bind(g_driver.createImage, name::VdxCreateImageEx) || !bind(g_driver.saveImage, name::VdxSaveImageEx)) {
    std::fprintf(stderr, "an export is missing\n");
    return 2;
  }
  if (target == "ini") {
    // Simulation (no device); the probe makes the driver object whose parameters the file sets.
    if (g_driver.parSet(VDXP_FORCE_SIMULATION, 1) != 0 || g_driver.probe() != 0) {
      std::fprintf(stderr, "the driver does not probe in simulation\n");
      return 2;
    }
    // A seed the driver writes itself: every parameter under its model section.
    g_driver.parSaveFile((corpus + "\\driver-saved.ini").c_str());
  } else {
    // Seeds the driver writes itself: TIFF pages with JPEG data (through the codec library), grey
    // and colour, and a JPEG file.
    struct Seed {
      int32_t samples, fileType, compression;
      const char* name;
    };
    const Seed seeds[] = {{1, VDX_FILETYPE_TIFF, VDX_COMP_JPEG, "driver-jpeg-grey.tif"},
                          {3, VDX_FILETYPE_TIFF, VDX_COMP_JPEG, "driver-jpeg-colour.tif"},
                          {3, VDX_FILETYPE_JPEG, VDX_COMP_NONE, "driver-colour.jpg"}};
    for (const Seed& seed : seeds) {
      QELIMAGEINFO2* image = g_driver.createImage(40, 24, 8, seed.samples);
      if (!image) continue;
      tagVDXOPTIONS options = {sizeof(tagVDXOPTIONS), seed.fileType, seed.compression, 0, 75};
      g_driver.saveImage(reinterpret_cast<QELIMAGEINFO*>(image), &options, (corpus + "\\" + seed.name).c_str());
      g_driver.releaseImage(reinterpret_cast<QELIMAGEINFO*>(image));
    }
  }
  std::vector<std::string> files = ListFiles(corpus);
  std::vector<std::vector<uint8_t>> inputs;
  for (const std::string& f : files) {
    std::vector<uint8_t> d;
    if (ReadFileBytes(f, d) && d.size() <= (1u << 20)) inputs.push_back(d);
  }
  if (inputs.empty()) inputs.push_back(std::vector<uint8_t>());
  SetUnhandledExceptionFilter(OnCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

  // The statuses each entry point gives for a file: INI loads always 0 (a bad line is skipped
  // and logged); image loads 0, or 4 (bad file), 5 (bad parameter), 26 (no memory).
  const std::set<int> allowed = target == "ini" ? std::set<int>{0} : std::set<int>{0, 4, 5, 26};
  std::set<std::pair<int32_t, int>> seen;
  const ULONGLONG start = GetTickCount64();
  uint64_t executions = 0, findings = 0, added = 0;
  while (GetTickCount64() - start < budgetMs) {
    const size_t parent = Below(uint32_t(inputs.size()));
    std::vector<uint8_t> input = inputs[parent];
    Mutate(input);
    Call call;
    call.target = target;
    call.fileType = FileTypeOf(inputs[parent]);
    if (call.fileType == 0 || Below(16) == 0) {
      static const int32_t types[] = {1, 2, 8};
      call.fileType = types[Below(3)];
    }
    const char* ext = target == "ini" ? ".ini" : call.fileType == 1 ? ".tif" : call.fileType == 2 ? ".jpg" : ".bmp";
    call.path = g_work + "\\input" + ext;
    g_current = g_work + "\\current";
    if (!WriteFileBytes(g_current, input) || !WriteFileBytes(call.path, input)) {
      std::fprintf(stderr, "cannot write into %s\n", g_work.c_str());
      return 2;
    }
    HANDLE thread = CreateThread(nullptr, 0, RunCall, &call, 0, nullptr);
    if (!thread) return 2;
    if (WaitForSingleObject(thread, kHangMs) != WAIT_OBJECT_0) {
      std::printf("finding: hang over %lu s: %s\n", kHangMs / 1000, Keep("hang", input).c_str());
      std::printf("executions %llu findings %llu\n", (unsigned long long)executions, (unsigned long long)findings + 1);
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
    ++executions;
    if (!allowed.count(call.status)) {
      ++findings;
      std::printf("finding: status %d from file type %d: %s\n", call.status, call.fileType,
                  Keep("status", input).c_str());
    }
    // A status not seen before for this kind of file: the input joins the corpus.
    if (seen.insert(std::make_pair(call.fileType, call.status)).second && inputs.size() < 4096) {
      inputs.push_back(input);
      WriteFileBytes(corpus + "\\found-" + std::to_string(GetTickCount64()) + "-" + std::to_string(added++), input);
    }
  }
  std::printf("executions %llu findings %llu\n", (unsigned long long)executions, (unsigned long long)findings);
  return findings ? 1 : 0;
}
