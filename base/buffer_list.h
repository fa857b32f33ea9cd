// CBufferList: a byte queue of heap CBuffer objects, read from the front in any amounts.
#pragma once
#include <cstdint>

#include "buffer.h"
#include "qel_list.h"

class CBufferList : public CQelList<CBuffer*> {
 public:
  CBufferList() = default;
  // Deletes the buffers still queued only when auto-delete is set; the nodes always go.
  ~CBufferList() override;

  // Queues a heap buffer (the list owns it from now on). 0, or 1 for a null buffer.
  int Add(CBuffer* buffer);
  // Puts a buffer back in front.
  int AddHead(CBuffer* buffer);
  void SetAutoDelete(int autoDelete) { m_bAutoDelete = autoDelete; }

  // The used sizes of the queued buffers added up.
  virtual uint32_t GetTotalSize() const;
  // Fills dst (its used size) with the next bytes; 0 and nothing consumed when too few queued.
  virtual int Read(CBuffer& dst);
  // The next n bytes in a new heap buffer owned by the caller; null (nothing consumed) when
  // fewer are queued or no memory could be had.
  virtual CBuffer* ReadBuffer(uint32_t n);
  // Everything queued into dst.
  virtual int ReadAll(CBuffer& dst);
  // Takes every buffer out and deletes it.
  virtual void RemoveAll();

 protected:
  uint32_t m_dwTotal = 0;
  int32_t m_bAutoDelete = 0;
};

// CFixBufferList: a CBufferList that hands out whole units of bytes, consuming its buffers
// through a current block.
class CFixBufferList : public CBufferList {
 public:
  explicit CFixBufferList(uint32_t unit);
  ~CFixBufferList() override;

  // The queued buffers, plus one while the current block has bytes left.
  int GetCount() const override;
  uint32_t GetTotalSize() const override;
  // Whole units only: n bytes rounded down, or everything available for n = 0 or more than that.
  CBuffer* ReadBuffer(uint32_t n) override;
  int ReadAll(CBuffer& dst) override;
  void RemoveAll() override;

  void DiscardCurrent();
  uint8_t* GetReadPointer() const;
  uint32_t GetCurrentLeft() const;
  // Copies up to n bytes of the current block; the count copied.
  uint32_t ReadCurrent(void* p, uint32_t n);
  uint32_t ReadCurrent(CBuffer& dst);
  // Releases a used-up current block and moves the next queued buffer into it.
  void NextBlock();

 protected:
  uint32_t m_dwUnit;
  CBuffer m_current;
  uint32_t m_dwOffset = 0;
};
