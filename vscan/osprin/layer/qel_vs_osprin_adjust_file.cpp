// The calibration cache and the device's stored adjustment block: the block is copied into a
// file under the user's application data, and the page and the shading lines of the current
// resolution are read from that file.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device_commands.h"
#include "qel_adjust_data_file_reader.h"
#include "qel_library.h"
#include "qel_trace.h"
#include "qel_vs_osprin.h"

namespace vsl {

// ---- CalibrationCache ----

CalibrationCache::SideGeometry CalibrationCache::Current(CQelSetting& setting, unsigned side) {
  SideGeometry g;
  CQelWindowData& w = setting.Window(1, side);
  g.width = setting.GetPixelsPerLine(1, side);
  // The product is formed in 64 bits before the division, so a large window position cannot
  // overflow. With a unit of 1200, a left edge of 600 and 300 dpi the offset is 600 * 300 / 1200 =
  // 150 pixels. A unit of 0 gives offset 0 instead of a division by zero.
  const uint32_t unit = setting.GetMeasurementUnit();
  g.xOffset = unit ? int64_t(w.GetValue(WindowData::UpperLeftX)) * w.GetValue(WindowData::XResolution) / unit : 0;
  g.xResolution = w.GetValue(WindowData::XResolution);
  g.yResolution = w.GetValue(WindowData::YResolution);
  g.samplesPerPixel = w.SamplesPerPixel();
  // Byte 14 is the highest one read, hence the size test. The front takes bytes 11 and 13, the
  // back 12 and 14. A colour window or a shorter page leaves the mode bytes as the structure was
  // constructed.
  CQelDefineScanModeData& page = setting.scanMode36[1];
  if (!w.IsColor() && page.GetSize() > 14) {
    g.mode[0] = *page.At(side == 0 ? 11 : 12);
    g.mode[1] = *page.At(side == 0 ? 13 : 14);
  }
  return g;
}

// Feeder and flatbed have separate entries. One differing side rejects the entry, and the page is
// written only after every requested side has matched, so a miss leaves the caller's page
// untouched.
bool CalibrationCache::Match(CQelSetting& setting, unsigned sides, bool flatbed, CQelAdjustData& page) {
  Entry& e = entries[flatbed ? 1 : 0];
  for (unsigned s = 0; s < sides && s < 2; ++s) {
    // An entry filled by one-sided scans alone has no valid back, so a two-sided request misses.
    if (!e.valid[s]) return false;
    const SideGeometry now = Current(setting, s), & kept = e.side[s];
    if (now.width != kept.width || now.xOffset != kept.xOffset || now.xResolution != kept.xResolution ||
        now.yResolution != kept.yResolution || now.samplesPerPixel != kept.samplesPerPixel)
      return false;
    // The mode bytes count only for one-sample windows, since Current does not fill them for
    // colour.
    if (now.samplesPerPixel == 1 && (now.mode[0] != kept.mode[0] || now.mode[1] != kept.mode[1])) return false;
  }
  page = e.page;
  return true;
}

// The geometry is taken from the setting at the time of the call, so the setting must still
// describe the scan that the page was measured for.
void CalibrationCache::Store(CQelSetting& setting, unsigned sides, bool flatbed, const CQelAdjustData& page) {
  Entry& e = entries[flatbed ? 1 : 0];
  for (unsigned s = 0; s < sides && s < 2; ++s) {
    e.page = page;
    e.side[s] = Current(setting, s);
    e.valid[s] = true;
  }
}

// ---- CTarnAdjustDataIO ----

int CTarnAdjustDataIO::OpenMode(const char* fileName, int mode) {
  // An unknown mode returns 0 before the open file is touched, whereas a null name closes the file
  // and opens nothing.
  DWORD access, disposition;
  switch (mode) {
    case kRead: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    // An existing file keeps its contents here and is overwritten from the start, while kCreate
    // empties it first.
    case kWrite: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case kCreate: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    default: return 0;
  }
  if (IsOpen() && !CloseHandle(m_file)) return 1;
  m_file = INVALID_HANDLE_VALUE;
  if (!fileName) return 0;
  // Others may read the file while it is open here, but not write or delete it.
  m_file = CreateFileA(fileName, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen() ? 1 : 0;
}

// Origins 0, 1 and 2 count from the start, the current position and the end. The new absolute
// position is returned, so Seek(0, 2) gives the file's size; -1 means failure.
int64_t CTarnAdjustDataIO::Seek(int64_t offset, int origin) {
  if (!IsOpen() || origin < 0 || origin > 2) return -1;
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(m_file, to, &at, method)) return -1;
  return at.QuadPart;
}

size_t CTarnAdjustDataIO::Read(void* buffer, size_t n) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger request is refused rather than cut down. A result
  // of 0 stands for both an error and the end of the file, and a short read returns the smaller
  // count; callers compare it with what they asked for.
  if (!IsOpen() || !buffer || n > 0xFFFFFFFFu || !ReadFile(m_file, buffer, static_cast<DWORD>(n), &got, nullptr))
    return 0;
  return got;
}

size_t CTarnAdjustDataIO::Write(const void* buffer, size_t n) {
  DWORD put = 0;
  if (!IsOpen() || !buffer || n > 0xFFFFFFFFu || !WriteFile(m_file, buffer, static_cast<DWORD>(n), &put, nullptr))
    return 0;
  // The total runs over successive writes; neither OpenMode nor Close resets it.
  m_written += put;
  return put;
}

void CTarnAdjustDataIO::Close() {
  if (IsOpen()) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
}

// ---- The stored block ----

namespace {

// The first four bytes at this address are the block's identifier, which also names the file and
// decides whether the copy is current.
const uint32_t kBlockAddress = 0x80000;
const uint32_t kBlockSize = 0x10000;

// Creates missing parents first by calling itself on the part before the last slash. For "C:\a\b"
// it handles "C:\a" and then "b"; the test for ':' stops it from trying to create "C:" itself. An
// existing file of that name gives false.
bool CreateDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':' && !CreateDirectoryPath(path.substr(0, slash)))
    return false;
  // Another process may create the folder between the check above and this call, which counts as
  // success.
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Each failure gives an empty string, which makes the caller fall back to the program files
// folder.
std::string AppDataFolder() {
  CQelLibrary shell;
  shell.Attach(::LoadLibraryA("shell32.dll"));
  if (!shell.Handle()) return std::string();
  typedef BOOL(WINAPI * Fn)(HWND, LPSTR, int, BOOL);
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(shell.GetProcAddress("SHGetSpecialFolderPathA")));
  char path[MAX_PATH] = {0};
  if (!fn || !fn(nullptr, path, CSIDL_APPDATA, TRUE)) return std::string();
  const std::string folder = std::string(path) + "\\Brenvik Electronics\\QelVSOsprin";
  return CreateDirectoryPath(folder) ? folder : std::string();
}

// Unlike AppDataFolder this only builds the name and does not create the folder.
std::string ProgramFilesFolder() {
  HKEY h = nullptr;
  std::string dir;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &h) ==
      ERROR_SUCCESS) {
    char value[MAX_PATH] = {0};
    // One byte less than the zeroed buffer is offered, because registry strings may come without a
    // terminator; the last byte then ends the string.
    DWORD type = 0, size = sizeof value - 1;
    if (RegQueryValueExA(h, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      dir = value;
    RegCloseKey(h);
  }
  return dir + "\\Brenvik Electronics\\QelVSOsprin";
}

// A vendor read of the device's memory (address and length big-endian).
int ReadMemory(CQelVS& layer, uint32_t address, void* buffer, uint32_t length) {
  // A read of 0x8000 bytes at 0x80000 carries the address as 00 08 00 00 and the length as 00 80
  // 00. The length field has 24 bits, so longer requests would lose their top byte.
  const uint8_t cdb[10] = {devcmd::kOpReadMemory,   0, uint8_t(address >> 24), uint8_t(address >> 16),
                           uint8_t(address >> 8),   uint8_t(address), uint8_t(length >> 16), uint8_t(length >> 8),
                           uint8_t(length),         0};
  return layer.PassRead(cdb, buffer, length);
}

}  // namespace

// The buffer must hold MAX_PATH characters. It is written only on success.
bool CQelVSOsprin::GetShadingAdjustFilePath(char* buffer, uint32_t identifier) {
  if (!buffer) return false;
  std::string folder;
  // Building the strings can throw for lack of memory; that is treated like a missing folder.
  try {
    folder = AppDataFolder();
  } catch (...) {
    folder.clear();
  }
  if (folder.empty()) folder = ProgramFilesFolder();
  // The name takes 23 characters and its terminator, for example \ShadingAdj00001234.dat for
  // identifier 0x1234.
  char name[32];
  std::snprintf(name, sizeof name, "\\ShadingAdj%08X.dat", identifier);
  const std::string path = folder + name;
  if (path.size() >= MAX_PATH) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// True means that the page and the shading lines of the scanned sides are filled, and
// AdjustImageSensor then skips measuring. False sends it on to a full calibration.
bool CQelVSOsprin::LoadStoredAdjustData(CQelAdjustData& page) {
  if (!m_cache) m_cache.reset(new (std::nothrow) CalibrationCache);
  if (!m_shadingFilePath) {
    m_shadingFilePath.reset(new (std::nothrow) char[MAX_PATH]);
    if (!m_shadingFilePath) return false;
    m_shadingFilePath[0] = 0;
  }
  // The result of the read is not tested: if it fails without touching the buffer, the preset
  // bytes form 0xFFFFFFFF, the value for no block.
  uint8_t id[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ReadMemory(*this, kBlockAddress, id, 4);
  // The identifier is little-endian: bytes 78 56 34 12 give 0x12345678.
  const uint32_t identifier = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
  // A device without a stored block (or one that cannot say) has no file: the path of an
  // earlier device must not be read for it.
  if (identifier == 0xFFFFFFFFu) return false;
  char* path = m_shadingFilePath.get();
  if (!GetShadingAdjustFilePath(path, identifier)) return false;
  bool current = false;
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
    CTarnAdjustDataIO file;
    if (!file.OpenMode(path, CTarnAdjustDataIO::kRead)) return false;
    uint8_t head[4];
    if (file.Read(head, 4) < 4) return false;
    current = std::memcmp(head, id, 4) == 0;
  }
  if (!current) {
    // The block is copied only when both halves arrived whole: a failed read must not leave a
    // file that names the device's identifier.
    std::vector<uint8_t> block(kBlockSize);
    if (ReadMemory(*this, kBlockAddress, block.data(), 0x8000) != 0 ||
        ReadMemory(*this, kBlockAddress + 0x8000, block.data() + 0x8000, 0x8000) != 0) {
      QelTrace("CQelVSOsprin::LoadStoredAdjustData the device's block could not be read");
      return false;
    }
    CTarnAdjustDataIO file;
    if (!file.OpenMode(path, CTarnAdjustDataIO::kCreate)) return false;
    if (file.Write(block.data(), block.size()) != block.size()) {
      // The handle does not share deletion, so it must be closed before DeleteFileA can work. A
      // partial file left behind would start with the right identifier and be taken as current
      // next time.
      file.Close();
      DeleteFileA(path);
      return false;
    }
  }

  const unsigned spp = m_setting.GetSamplesPerPixel(1, 0);
  const uint16_t resolution = static_cast<uint16_t>(m_setting.GetXResolution(1, 0));
  // Records are looked up by 12 bits per sample: 12 for grey, 36 for three samples.
  const uint16_t bits = static_cast<uint16_t>(12 * spp);
  CQelAdjustDataFileReader reader;
  if (reader.Open(path, new (std::nothrow) CTarnAdjustDataIO, true) != 0) return false;
  QelAdjustRecord front, back;
  // Frees both records on every return below. It holds references, so it has to be declared after
  // them.
  struct Release {
    QelAdjustRecord& a;
    QelAdjustRecord& b;
    ~Release() {
      FreeAdjustRecord(a);
      FreeAdjustRecord(b);
    }
  } release{front, back};
  if (reader.ReadRecord(bits, resolution, front, true) != 0) return false;
  if (reader.ReadRecord(bits, resolution, back, false) != 0) return false;
  // The page comes from the front record alone; the back record supplies only shading samples.
  if (!page.SetData(front.info, 32)) return false;

  // The lines of the window out of the whole-sensor lines: plane j starts 1/spp into the item.
  // The front head's line is stored as the device counts X, from the sensor's other edge: the
  // window's samples start at the device window's offset and run against the window. The back
  // head faces the other way: its line runs with the window from the offset mirrored on the
  // sensor's width. An item too short for the window gives no data.
  const int64_t maxWidth =
      m_setting.GetMeasurementUnit() ? m_setting.GetMaxWidth(1) * resolution / m_setting.GetMeasurementUnit() : 0;
  // The first pass fills the black lines from each record's first item, the second the white lines
  // from its second.
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned side = 0; side < Sides(); ++side) {
      const QelAdjustRecord& rec = side == 0 ? front : back;
      const uint16_t* samples = pass == 0 ? rec.first : rec.second;
      const int64_t count = (pass == 0 ? rec.firstBytes : rec.secondBytes) / 2;
      const CalibrationCache::SideGeometry g = CalibrationCache::Current(m_setting, side);
      const int64_t planeSamples = count / spp;
      // With a sensor 2592 pixels wide, a window of 1000 and an offset of 100, the front starts at
      // 100 and the back at 2592 - 1000 - 100 = 1492.
      const int64_t start = side == 0 ? g.xOffset : maxWidth - g.width - g.xOffset;
      if (!samples || g.width <= 0 || start < 0 || start + g.width > planeSamples) return false;
      CQelImageRaster line;
      QELIMAGEINFO info{};
      info.cbSize = QELIMAGEINFO_SIZE;
      info.lWidth = static_cast<int32_t>(g.width);
      info.lHeight = 1;
      // The bytes of one plane's row, rounded up to four: 1001 samples take 2002 bytes and get
      // 2004. The planes follow one another in the raster, so plane j begins at j * lSync.
      info.lSync = static_cast<int32_t>((16 * g.width + 31) / 32 * 4);
      info.lBps = 16;
      info.lSpp = static_cast<int32_t>(spp);
      info.dwRGBOrder = 1;
      info.lXResolution = static_cast<int32_t>(g.xResolution);
      info.lYResolution = static_cast<int32_t>(g.yResolution);
      if (!line.Create(info)) return false;
      uint8_t* out = line.GetPtr();
      for (unsigned j = 0; j < spp; ++j) {
        uint16_t* sub = reinterpret_cast<uint16_t*>(out + j * info.lSync);
        const uint16_t* plane = samples + j * planeSamples + start;
        for (int64_t k = 0; k < g.width; ++k) sub[k] = side == 0 ? plane[g.width - 1 - k] : plane[k];
      }
      (pass == 0 ? m_shadingBlack : m_shadingWhite)[side].MoveFrom(line);
    }
  }
  return true;
}

}  // namespace vsl
