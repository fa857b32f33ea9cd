/*
 * Forwards commands to the device interface the caller supplied and turns a nonzero result into a
 * thrown CVdxError built from the device's sense data.
 */
#include "qel_if_obj.h"

#include "qel_sti.h"
#include "vdx_error.h"

void CQelIfObj::Lock() { m_device->Lock(5000); }

void CQelIfObj::Unlock() { m_device->Unlock(); }

void CQelIfObj::ExecRead(const uint8_t* cdb, unsigned, void* data, unsigned length) {
  // Reads and writes pass no block length to the interface.
  if (m_device->ExecRead(cdb, static_cast<uint8_t*>(data), length) != 0) RaiseFromSense();
}

void CQelIfObj::ExecWrite(const uint8_t* cdb, unsigned, const void* data, unsigned length) {
  if (m_device->ExecWrite(cdb, static_cast<const uint8_t*>(data), length) != 0) RaiseFromSense();
}

void CQelIfObj::ExecNone(const uint8_t* cdb, unsigned cdbLength) {
  if (m_device->ExecNone(cdb, cdbLength) != 0) RaiseFromSense();
}

void CQelIfObj::RaiseFromSense() {
  // Cleared first, so bytes the device leaves unwritten read as zero.
  uint8_t sense[14] = {};
  m_device->GetSense(sense, sizeof sense);
  CVdxError* error = new CVdxError();
  error->SetSense(sense, sizeof sense);
  throw error;
}
