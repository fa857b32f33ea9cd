// What the KT-40/KT-70 model keeps of its calibrations: the cache of the last calibration per
// document source, and the file access to the copy of the device's stored adjustment block.
#pragma once
#include <windows.h>

#include <cstdint>

#include "iqel_file_io.h"
#include "qel_level_math.h"
#include "qel_osprin_filter.h"
#include "qel_setting.h"

namespace vsl {

class CalibrationCache {
 public:
  struct SideGeometry {
    int64_t width = 0, xOffset = 0;
    uint32_t xResolution = 0, yResolution = 0;
    unsigned samplesPerPixel = 0;
    uint8_t mode[2] = {0, 0};  // page 0x36 bytes 11 and 13 (front) or 12 and 14 (back), grey only
  };
  struct Entry {
    bool valid[2] = {false, false};
    SideGeometry side[2];
    CQelAdjustData page;
  };

  // The geometry of a side as the windows and page 0x36 now stand.
  static SideGeometry Current(CQelSetting& setting, unsigned side);
  // True (with the entry's page copied into `page`) when every processed side of the source's
  // entry is valid and of the current geometry.
  bool Match(CQelSetting& setting, unsigned sides, bool flatbed, CQelAdjustData& page);
  void Store(CQelSetting& setting, unsigned sides, bool flatbed, const CQelAdjustData& page);

  Entry entries[2];  // feeder, flatbed
};

// The stored-block copy as a Win32 file for the adjustment data reader; counts the bytes written.
class CTarnAdjustDataIO : public IQelFileIO {
 public:
  enum { kRead = 0, kWrite = 1, kCreate = 0x1000 };
  ~CTarnAdjustDataIO() override { Close(); }

  int Open(const char* fileName) override { return OpenMode(fileName, kRead); }
  // Mode 0 read an existing file, 1 write (open or create), 0x1000 create or truncate; other
  // readers may share the file. A file held before is closed first.
  int OpenMode(const char* fileName, int mode);
  void Rewind() override { Seek(0, 0); }
  int64_t Seek(int64_t offset, int origin) override;
  size_t Read(void* buffer, size_t n) override;
  size_t Write(const void* buffer, size_t n);
  void Close() override;
  bool IsOpen() const override { return m_file != INVALID_HANDLE_VALUE; }
  uint64_t Written() const { return m_written; }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
  uint64_t m_written = 0;
};

}  // namespace vsl
