// Recognition of a document area: the cross-process lock around the recognition engines and
// the binding of the two engines by name.
#pragma once
#include <cstdint>

#include "ImageFilter.h"
#include "PageFilter.h"
#include "VdxMessageQueue.h"

#define QELLOCK_LIBRARY "QelLock.dll"
#define QELOCR_LIBRARY "QelOCR.DLL"
#define ZODODERER_LIBRARY "ZODoderer.DLL"

typedef int32_t(KT_ENGINE_CALL* PFN_QelEnterCriticalSection)(int32_t lock, DWORD timeout);
typedef int32_t(KT_ENGINE_CALL* PFN_QelLeaveCriticalSection)(int32_t lock);

class CQelLock {
 public:
  virtual ~CQelLock() = default;
  // Loads the lock library and binds both calls; 1001 when either is missing.
  void Load();

 protected:
  CFilterEngine m_library{QELLOCK_LIBRARY};
  PFN_QelEnterCriticalSection m_enter = nullptr;
  PFN_QelLeaveCriticalSection m_leave = nullptr;
};

// Lock number 0, entered at most once, left when destroyed.
class CQelOcrLock : public CQelLock {
 public:
  ~CQelOcrLock() override { Leave(); }
  void Enter();
  void Leave();
  bool IsEntered() const { return m_entered; }

 private:
  bool m_entered = false;
};

// The recognition of the loaded object's area on a prepared page copy; results go into `queue`.
// 1001 for a missing engine or entry point, 27 for an unknown engine selection.
void DecodeRecognition(COcrFilterImage& recognizer, CImage& image, CVdxMessageQueue& queue);
