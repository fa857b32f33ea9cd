// The temporary-file storage of rasters: the content lives in a file "RX????.tmp" (or the prefix
// the layer sets) in the user's temporary folder, created on first sizing and deleted with the
// storage.
#pragma once
#include <string>

#include "layer_file.h"
#include "qel_buffer.h"

namespace vsl {
namespace rst {

class CQelFileBuffer : public CQelBufferBase {
 public:
  CQelFileBuffer() = default;
  ~CQelFileBuffer() override;
  CQelFileBuffer(const CQelFileBuffer&) = delete;
  CQelFileBuffer& operator=(const CQelFileBuffer&) = delete;

  int GetType() const override { return kStorageFile; }
  // Bytes the file does not hold (beyond its real length) read as zeros.
  size_t Read(void* dst, size_t n) override;
  size_t Write(const void* src, size_t n) override;
  size_t ReadAndRelease(void*, size_t) override { return 0; }
  bool SetSize(size_t n) override;
  size_t GetSize() const override { return static_cast<size_t>(m_size); }
  void Clear() override {}
  uint8_t* GetPtr() override { return nullptr; }
  bool Append(CQelBufferBase*& other) override;
  CQelBufferBase* DetachFirstBlock() override { return nullptr; }
  size_t GetRemaining() const override { return static_cast<size_t>(m_size - m_pos); }
  bool Seek(int64_t offset, int origin, size_t* moved = nullptr) override;

  const std::string& Path() const { return m_path; }
  // The first letters of the temporary files' names ("RX" unless a layer sets its own).
  static void SetNamePrefix(const char* prefix);

 private:
  bool CreateFile();

  CQelFile m_file;
  std::string m_path;
  int64_t m_pos = 0;
  int64_t m_size = 0;
};

}  // namespace rst
}  // namespace vsl
