// The file access the adjustment data reader works through; the model supplies the
// implementation (and a test can supply one over memory).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vsl {

class IQelFileIO {
 public:
  virtual ~IQelFileIO() = default;
  // Opens a named file for reading; non-zero on success.
  virtual int Open(const char* fileName) = 0;
  virtual void Rewind() = 0;
  // origin 0 from the start, 1 from the current position; the new position, or -1.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // The number of bytes read.
  virtual size_t Read(void* buffer, size_t n) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace vsl
