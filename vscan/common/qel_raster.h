// Rasters: an owner of one storage (byte vector, list of blocks or temporary file) that can
// change its storage kind and keeps its content when it does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>

#include "qel_buffer.h"

namespace vsl {
namespace rst {

// A list of owned blocks (byte vectors, or temporary-file storages moved in by Append); each
// block keeps its own position. Appending links a block instead of copying it.
class CQelListBuffer : public CQelBufferBase {
 public:
  CQelListBuffer() = default;
  ~CQelListBuffer() override { Clear(); }
  CQelListBuffer(const CQelListBuffer&) = delete;
  CQelListBuffer& operator=(const CQelListBuffer&) = delete;

  int GetType() const override { return kStorageList; }
  size_t Read(void* dst, size_t n) override;
  size_t Write(const void* src, size_t n) override;
  size_t ReadAndRelease(void* dst, size_t n) override;
  bool SetSize(size_t n) override;
  size_t GetSize() const override { return m_total; }
  void Clear() override;
  uint8_t* GetPtr() override;
  bool Append(CQelBufferBase*& other) override;
  CQelBufferBase* DetachFirstBlock() override;
  size_t GetRemaining() const override;
  bool Seek(int64_t offset, int origin, size_t* moved = nullptr) override;

  size_t BlockCount() const { return m_blocks.size(); }
  CQelBufferBase* Block(size_t i) const;
  size_t CurrentIndex() const;

 private:
  using Iter = std::list<CQelBufferBase*>::iterator;
  // After a partial ReadAndRelease the first block still holds the bytes already handed out;
  // operations that see the blocks whole drop them first. False when that fails.
  bool Settle();
  std::list<CQelBufferBase*> m_blocks;
  size_t m_total = 0;
  size_t m_consumed = 0;  // bytes of the first block already released
  Iter m_current = m_blocks.end();
};

class CQelRaster {
 public:
  CQelRaster() = default;
  virtual ~CQelRaster() { delete m_storage; }
  CQelRaster(const CQelRaster&) = delete;
  CQelRaster& operator=(const CQelRaster&) = delete;

  // 0 is refused; the current kind is accepted; otherwise (unless the kind is fixed) the
  // content moves into a new storage of that kind.
  virtual bool SetType(int type);
  virtual int GetType() const { return m_storage ? m_storage->GetType() : kStorageNone; }
  // Deletes the current storage and takes the given one; while the kind is fixed a storage of
  // another kind is not taken (false: it stays the caller's).
  virtual bool Attach(CQelBufferBase* storage);
  // Attach of the storage detached from another raster (given back when it is not taken).
  virtual bool AttachFrom(CQelRaster& raster);
  virtual CQelBufferBase* Detach();
  virtual bool Seek(int64_t offset, int origin) { return m_storage && m_storage->Seek(offset, origin); }
  virtual size_t GetRemaining() const { return m_storage ? m_storage->GetRemaining() : 0; }
  virtual size_t Read(void* dst, size_t n) { return m_storage ? m_storage->Read(dst, n) : 0; }
  virtual size_t Write(const void* src, size_t n) { return m_storage ? m_storage->Write(src, n) : 0; }
  virtual size_t ReadAndRelease(void* dst, size_t n) { return m_storage ? m_storage->ReadAndRelease(dst, n) : 0; }
  virtual bool SetSize(size_t n);
  virtual size_t GetSize() const { return m_storage ? m_storage->GetSize() : 0; }
  // Takes over *storage and appends it (a raster without storage becomes a list first).
  virtual bool Append(CQelBufferBase*& storage);
  // Appends the other raster's storage and deletes the other raster; *raster set to null.
  virtual bool AppendRaster(CQelRaster*& raster);
  virtual bool AppendFrom(CQelRaster& raster);
  // Moves this storage's first block into an empty raster.
  virtual bool MoveFirstBlock(CQelRaster& raster);
  virtual CQelBufferBase** StoragePointer() { return &m_storage; }
  // The content as one block: a temporary file becomes a byte vector, a list is merged.
  virtual uint8_t* GetPtr();

  // SetSize whose new bytes are left as they come in a byte vector (other kinds zero them): for
  // a caller that writes every new byte before anything reads it.
  bool SetSizeUnfilled(size_t n);
  // Sets this raster's content to a copy of the source's (size, bytes, rewound).
  bool CopyContent(CQelRaster& source);
  void SetTypeFixed(bool fixed) { m_typeFixed = fixed; }
  bool IsTypeFixed() const { return m_typeFixed; }
  CQelBufferBase* Storage() const { return m_storage; }

 protected:
  bool CreateStorage(int type);

 private:
  CQelBufferBase* m_storage = nullptr;
  bool m_typeFixed = false;
};

// A new, empty storage of a kind (0 and 1 a byte vector), or null.
CQelBufferBase* NewStorage(int type);

}  // namespace rst
}  // namespace vsl
