// The storage interface shared by every byte store of the layer (command blocks, data pages,
// raster storages) and its contiguous byte-vector implementation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_block_cache.h"

namespace vsl {
namespace rst {

enum QelStorageType : int { kStorageNone = 0, kStorageVector = 1, kStorageList = 2, kStorageFile = 3 };

class CQelBufferBase {
 public:
  virtual ~CQelBufferBase() = default;
  virtual int GetType() const = 0;
  // Copies up to n bytes from the current position; the count copied (the position advances).
  virtual size_t Read(void* dst, size_t n) = 0;
  // Copies up to n bytes to the current position, never past the size; the count written.
  virtual size_t Write(const void* src, size_t n) = 0;
  // Read; a storage made of blocks also frees the blocks it has read completely.
  virtual size_t ReadAndRelease(void* dst, size_t n) = 0;
  virtual bool SetSize(size_t n) = 0;
  virtual size_t GetSize() const = 0;
  virtual void Clear() = 0;
  // The content as one contiguous block, or null.
  virtual uint8_t* GetPtr() = 0;
  // Takes over *other and appends its content; on success *other is deleted and set to null.
  virtual bool Append(CQelBufferBase*& other) = 0;
  // The first block of a block storage, unlinked; null for other kinds.
  virtual CQelBufferBase* DetachFirstBlock() = 0;
  virtual size_t GetRemaining() const = 0;
  // origin 0 begin, 1 current, 2 end; `moved` receives the distance actually moved.
  virtual bool Seek(int64_t offset, int origin, size_t* moved = nullptr) = 0;
};

class CQelVectorBuffer : public CQelBufferBase {
 public:
  CQelVectorBuffer() = default;
  CQelVectorBuffer(const CQelVectorBuffer& other) : m_data(other.m_data), m_pos(0) {}
  CQelVectorBuffer& operator=(const CQelVectorBuffer& other) {
    if (this != &other) {
      m_data = other.m_data;
      m_pos = 0;
    }
    return *this;
  }

  int GetType() const override { return kStorageVector; }
  size_t Read(void* dst, size_t n) override;
  size_t Write(const void* src, size_t n) override;
  size_t ReadAndRelease(void* dst, size_t n) override { return Read(dst, n); }
  // New bytes are zero.
  bool SetSize(size_t n) override;
  // SetSize leaving new bytes as they come: for a caller that writes every one of them before
  // anything reads it.
  bool SetSizeUnfilled(size_t n);
  size_t GetSize() const override { return m_data.size(); }
  void Clear() override;
  uint8_t* GetPtr() override { return m_data.empty() ? nullptr : m_data.data(); }
  bool Append(CQelBufferBase*& other) override;
  CQelBufferBase* DetachFirstBlock() override { return nullptr; }
  size_t GetRemaining() const override { return m_data.size() - m_pos; }
  bool Seek(int64_t offset, int origin, size_t* moved = nullptr) override;

  // SetSize(n) and every byte set to value.
  virtual bool Fill(size_t n, uint8_t value);
  // Address of byte i; throws std::out_of_range("invalid vector<T> subscript") past the end.
  virtual uint8_t* At(size_t i);
  // Resize to n and copy n bytes from src (rewound); false for a null source or a zero length.
  virtual bool SetData(const void* src, size_t n);
  virtual bool CopyFrom(const CQelVectorBuffer& other);

  const uint8_t* Data() const { return m_data.empty() ? nullptr : m_data.data(); }
  size_t Capacity() const { return m_data.capacity(); }
  size_t Position() const { return m_pos; }

 private:
  std::vector<uint8_t, CQelBlockAllocator<uint8_t>> m_data;
  bool Resize(size_t n, bool zero);
  size_t m_pos = 0;  // index of the current position
};

}  // namespace rst
}  // namespace vsl
