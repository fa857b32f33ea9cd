/*
 * Binds the two lock calls, pairs entering and leaving lock 0, and loads the recognition engine
 * that the decode parameters select; an unknown selection is traced and raised as an error.
 */
#include "OcrRecognition.h"

#include "VdxStatus.h"

void CQelLock::Load() {
  // The library binding traces and raises 1001 for a missing library or entry point.
  m_library.Bind(m_enter, "QelEnterCriticalSection");
  m_library.Bind(m_leave, "QelLeaveCriticalSection");
}

void CQelOcrLock::Enter() {
  // Without a bound call m_entered stays false, so Leave does nothing either and the two calls
  // stay paired.
  if (m_entered || !m_enter) return;
  m_enter(0, 0xFFFFFFFF);
  m_entered = true;
}

void CQelOcrLock::Leave() {
  if (!m_entered) return;
  if (m_leave) m_leave(0);
  m_entered = false;
}

void DecodeRecognition(COcrFilterImage& recognizer, CImage&, CVdxMessageQueue&) {
  const tagDECODEPARAM& d = recognizer.decode;
  if (!d.enable) return;
  if (d.librarySelect == 1) {
    CFilterEngine engine(QELOCR_LIBRARY);
    engine.Load();
    return;
  }
  if (d.librarySelect == 0) {
    CFilterEngine engine(ZODODERER_LIBRARY);
    engine.Load();
    return;
  }
  FilterTrace("VDX_UNKNOWN COcrFilterImage::Decode");
  RaiseFilterError(VDX_UNKNOWN);
}
