// CBuffer: an owned memory block (heap, virtual memory or a mapping view) whose header word
// names the buffer that owns it. Blocks move between owners without copying.
#pragma once
#include <cstdint>

#include "block_allocator.h"

// The block record: data pointer, used size, capacity, allocation kind, mapping handle.
struct tagCBUFFERDATA {
  uint8_t* pData;       // first data byte; null when there is no block
  uint32_t dwSize;      // valid bytes
  uint32_t dwCapacity;  // the size the block was allocated with
  int32_t nKind;        // QelBlockKind
  void* hMapping;       // file-mapping handle of a mapping view, else null
};
static_assert(sizeof(void*) != 4 || sizeof(tagCBUFFERDATA) == 20, "five 32-bit words");

class CBuffer : public tagCBUFFERDATA {
 public:
  CBuffer();
  virtual ~CBuffer();
  // Complements every used byte.
  virtual void Invert();

  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // Releases the block by its kind and empties the record.
  void Free();
  // Empties the record without releasing (the block was handed on).
  void Forget();
  // Growth past the capacity allocates exactly n and copies; false (unchanged) without memory.
  bool SetSize(uint32_t n);
  uint8_t* GetData() const { return pData; }
  uint32_t GetSize() const { return dwSize; }

  // A null pointer only grows / sizes the buffer.
  bool Append(const void* p, uint32_t n);
  bool AppendBuffer(const CBuffer& other);
  // Returns the new used size, or 0 on failure.
  uint32_t AppendBuffer(const tagCBUFFERDATA& other);
  bool Assign(const void* p, uint32_t n);
  bool Assign(const tagCBUFFERDATA& other);
  // Returns the new used size, or 0 on failure.
  uint32_t Copy(const CBuffer& other);
  // False when position > used size.
  bool Insert(uint32_t position, const void* p, uint32_t n);
  bool Insert(uint32_t position, const tagCBUFFERDATA& other);
  // The count is clipped to the end; false when position > used size.
  bool Delete(uint32_t position, uint32_t count);
  bool Delete(uint32_t position, uint32_t ignored, uint32_t count);

  // Moves the other's block into this buffer (releasing this one's); the other stays empty.
  int TakeOver(CBuffer& other);
  // Adopts a block (after Free) and records this buffer as its owner.
  int Attach(uint8_t* data, uint32_t used, uint32_t capacity, int32_t kind, void* mapping);
  // Adopts the block of a record (this buffer known to be empty); returns the new record.
  tagCBUFFERDATA Attach(const tagCBUFFERDATA& record);
  // Hands the block to `receiver`, which must release it by its kind; the header word becomes 0.
  void Detach(tagCBUFFERDATA* receiver);
  // The buffer recorded before a block's data (null for a detached block).
  static CBuffer* GetOwner(const void* data);

  void Fill(uint8_t value);
  void ZeroFill();

  // Whole file into the buffer; true only when all of it was read.
  bool LoadFile(const char* path);
  // Into a new file (an existing one makes it fail); true only when every byte was written and
  // there was at least one.
  bool SaveFile(const char* path) const;

 private:
  void SetRecord(const tagCBUFFERDATA& record);
  void ClearRecord();
};
