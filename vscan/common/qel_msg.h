// Messages of the layer's worker pipeline, the owning pointer they carry their payloads in, the
// live-message registry that reports leaks at unload, and the bounded blocking queues.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>

#include "qel_cdb_data.h"
#include "qel_image_raster.h"

namespace vsl {

enum QelMsgType : int {
  QEL_MSG_ABORT = 0,
  QEL_MSG_BATCH_START = 1,
  QEL_MSG_IMAGE_START = 2,
  QEL_MSG_IMAGE = 3,
  QEL_MSG_IMAGES = 4,
  QEL_MSG_IMAGE_DONE = 5,
  QEL_MSG_NEXT_INFORMATION = 6,
  QEL_MSG_DOC_DONE = 7,
  QEL_MSG_NEXT_PAGE = 8,
  QEL_MSG_BATCH_DONE = 9,
  QEL_MSG_ERROR = 10,
  QEL_MSG_TAG_LONG = 11,
  QEL_MSG_TAG_ASCII = 12,
  QEL_MSG_TAG_RAT = 13,
  QEL_MSG_TAG_POINTER = 14,
  QEL_MSG_TAG_RASTER = 15,
  QEL_MSG_SEMAPHORE = 16,
};

enum QelTagId : int {
  QEL_SCANSIDE = 0,
  QEL_GAMMA_TABLE = 1,
  QEL_SHADING_DATA = 2,
  QEL_FILTER_OBJECT = 3,
  QEL_AUTO_SIZE_RESULT = 4,
  QEL_MARGIN_RESULT = 5,
  QEL_MICR_RESULT = 6,
  QEL_DOCUMENT_THICKNESS = 7,
  QEL_IMPRINTED_STRING = 8,
  QEL_DETECT_COLOR_OR_GRAY_RESULT = 9,
  QEL_DETECT_SLANT_RESULT = 10,
  QEL_DETECT_PAPER_SIZE_RESULT = 11,
  QEL_DETECT_OUTLINE_RESULT = 12,
};

template <class T>
class CQelAutoPtr {
 public:
  CQelAutoPtr() = default;
  explicit CQelAutoPtr(T* p) { Reset(p); }
  ~CQelAutoPtr() {
    if (own) delete ptr;
  }
  CQelAutoPtr(const CQelAutoPtr&) = delete;
  CQelAutoPtr& operator=(const CQelAutoPtr&) = delete;

  void Reset(T* p) {
    if (own && ptr != p) delete ptr;
    ptr = p;
    own = p != nullptr;
  }
  T* Detach() {
    own = false;
    return ptr;
  }
  T* Ptr() const { return ptr; }

  bool own = false;
  T* ptr = nullptr;
};

class CQelMsg {
 public:
  explicit CQelMsg(int type);
  virtual ~CQelMsg();
  CQelMsg(const CQelMsg&) = delete;
  CQelMsg& operator=(const CQelMsg&) = delete;
  virtual int GetType() const { return type; }

  int type;
};

class CQelImgMsg : public CQelMsg {
 public:
  explicit CQelImgMsg(int type) : CQelMsg(type) {}
  CQelImgMsg(int type, CQelImageRaster* image) : CQelMsg(type), image(image) {}
  CQelAutoPtr<CQelImageRaster> image;
};

class CQelImgsMsg : public CQelMsg {
 public:
  CQelImgsMsg() : CQelMsg(QEL_MSG_IMAGES) {}
  CQelAutoPtr<CQelImageRaster> front, back, uv;
};

class CQelErrorMsg : public CQelMsg {
 public:
  CQelErrorMsg() : CQelMsg(QEL_MSG_ERROR) {}
  CQelRequestSenseData sense;
  // The error ends one document only (a side of it could not be made): the driver gets it in
  // place of that document, and the batch goes on with the next one.
  bool documentOnly = false;
  // The driver's own code for a command that failed without sense (the device gone): the
  // driver's reads get that code rather than the sense.
  int code = 0;
};

// Carries a duplicate of the scan thread's page semaphore; destroying the message releases the
// semaphore by one and closes the handle.
class CQelSemaphoreMsg : public CQelMsg {
 public:
  explicit CQelSemaphoreMsg(void* semaphore) : CQelMsg(QEL_MSG_SEMAPHORE), handle(semaphore) {}
  ~CQelSemaphoreMsg() override;
  void* handle;
};

class CQelTagMsg : public CQelMsg {
 public:
  CQelTagMsg(int type, int tagId) : CQelMsg(type), tagId(tagId) {}
  virtual int GetTagId() const { return tagId; }
  virtual void SetTagId(int id) { tagId = id; }
  virtual void* GetTagData() const { return tagData; }
  virtual void SetTagData(void* data) { tagData = data; }

  int tagId;
  void* tagData = nullptr;
};

class CQelTagLongMsg : public CQelTagMsg {
 public:
  CQelTagLongMsg(int tagId, int32_t value) : CQelTagMsg(QEL_MSG_TAG_LONG, tagId), value(value) {}
  virtual void SetValue(int32_t v) { value = v; }
  virtual int32_t GetValue() const { return value; }
  int32_t value;
};

template <class T>
class CQelTagPtrMsg : public CQelTagMsg {
 public:
  CQelTagPtrMsg(int tagId, T* payload) : CQelTagMsg(QEL_MSG_TAG_POINTER, tagId), payload(payload) {}
  CQelAutoPtr<T> payload;
};

// The live-message registry: messages still alive, reported (and the list freed) at unload.
size_t LiveMessageCount();
// Writes "LeakMessage : %d\n" with the type of every message still alive, then forgets them.
void ReportLeakedMessages(FILE* out);

// A bounded first-in first-out queue of messages between two worker threads. Every wait has a
// time-out (kInfinite waits until the queue is cancelled); Cancel makes every waiting and later
// Push and Pop fail at once, so a stopping pipeline never leaves a thread blocked in a queue.
class CQelQueue {
 public:
  static const uint32_t kInfinite = 0xFFFFFFFF;

  CQelQueue();
  virtual ~CQelQueue();
  CQelQueue(const CQelQueue&) = delete;
  CQelQueue& operator=(const CQelQueue&) = delete;

  // Capacity n; false for 0.
  bool Create(unsigned n);
  // Takes the message at the front; false (output untouched) on time-out or cancel.
  virtual bool Pop(CQelMsg** message, uint32_t timeoutMs);
  // Appends; false on time-out or cancel, when the message stays the caller's.
  virtual bool Push(CQelMsg* message, uint32_t timeoutMs);
  virtual bool PushTop(CQelMsg* message, uint32_t timeoutMs);

  void Cancel();
  // Clears the cancel flag (the queue is usable again; what it holds stays).
  void Resume();
  bool IsCancelled() const;
  size_t Count() const;
  unsigned Capacity() const { return m_capacity; }

 protected:
  bool Insert(CQelMsg* message, uint32_t timeoutMs, bool atFront);

 private:
  // The lock and the two waits ("an item came", "a slot came free"): the process's own, so that a
  // hand-off nobody waits for costs no call into the system.
  struct Sync;
  std::unique_ptr<Sync> m_sync;
  std::deque<CQelMsg*> m_queue;
  unsigned m_capacity = 0;
  bool m_cancelled = false;
};

// The traced queue between processes: an abort overtakes everything queued.
class CQelMsgQueue : public CQelQueue {
 public:
  bool Pop(CQelMsg** message, uint32_t timeoutMs) override;
  bool Push(CQelMsg* message, uint32_t timeoutMs) override;
};

// The driver process's output: whatever is pushed is deleted at once.
class CQelMsgNullQueue : public CQelMsgQueue {
 public:
  bool Push(CQelMsg* message, uint32_t timeoutMs) override;
};

}  // namespace vsl
