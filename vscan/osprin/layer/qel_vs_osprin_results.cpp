// The KT-40/KT-70 model's page results: read from the device after each side and pushed into
// the scan queue as tag messages, from which the driver process answers the driver's READs.
#include <memory>
#include <new>

#include "device_commands.h"
#include "qel_micr_waveform.h"
#include "qel_trace.h"
#include "qel_vs_osprin.h"

namespace vsl {

namespace {

// Pushes `object` as a tag message that owns it; -4996 when the message cannot be made or pushed.
template <class T>
int PushTag(CQelQueue& queue, int tag, std::unique_ptr<T>& object) {
  // The pointer is released only after the message exists. If the allocation fails, `object` still
  // owns the data and frees it; after the release the message is responsible, so a failed push
  // deletes the message alone.
  auto* m = new (std::nothrow) CQelTagPtrMsg<T>(tag, object.get());
  if (!m) return QEL_INVALID;
  object.release();
  if (!queue.Push(m, CQelQueue::kInfinite)) {
    delete m;
    return QEL_INVALID;
  }
  return 0;
}

}  // namespace

// The automatic size must come first, because it sets the length that ReadMicrWaveforms uses. The
// first failure ends the list, and the results after it are not pushed.
int CQelVSOsprin::FrontResults(bool fromDevice) {
  int r = PushAutoSizeResult(fromDevice);
  if (r == 0) r = PushMarginResult(fromDevice);
  if (r == 0) r = ReadMicrWaveforms();
  if (r == 0) r = ReadDocumentThickness();
  if (r == 0) r = ReadImprintedString();
  if (r == 0) r = PushDetectSlant();
  if (r == 0) r = PushDetectOutline();
  return r;
}

// The size is pushed from the copy kept for the front, not read again. Failures of the first two
// pushes do not stop the rest. MICR and thickness belong to the front only.
int CQelVSOsprin::BackResults() {
  PushAutoSizeResult(false);
  PushMarginResult(false);
  int r = ReadImprintedString();
  if (r == 0) r = PushDetectSlant();
  if (r == 0) r = PushDetectOutline();
  return r;
}

int CQelVSOsprin::PushAutoSizeResult(bool fromDevice) {
  // Cleared before the early return, so that without length detection the MICR read does not use
  // the previous page's length.
  m_micrDataLength = 0;
  if (!m_setting.IsLengthDetection(1)) return 0;
  CQelReadCDB cdb;
  std::unique_ptr<CQelReadData> result(new (std::nothrow) CQelReadData);
  // The buffer is sized from the transfer length that the command itself carries, so the two
  // agree.
  if (!result || !cdb.InitRead(devcmd::kTypeSlantSize, devcmd::kAutoSizeQualifier) ||
      !result->Fill(cdb.GetValue(ReadCdb::TransferLength), 0))
    return QEL_INVALID;
  if (fromDevice) {
    const int r = PassRead(cdb.Data(), result->GetPtr(), static_cast<uint32_t>(result->GetSize()));
    if (r != 0) return r;
    // Kept for calls with fromDevice false, which push this copy without asking the device.
    if (!m_autoSizeResult.CopyFrom(*result)) return QEL_NO_MEMORY;
  } else if (!result->CopyFrom(m_autoSizeResult) || result->GetSize() < 16) {
    return QEL_NO_MEMORY;
  }
  const int32_t top = static_cast<int32_t>(result->GetValue(ReadData::AutoSizeUpperLeftY));
  m_micrDataLength = static_cast<int32_t>(result->GetValue(ReadData::AutoSizeLength));
  // A negative top edge shortens the length by twice its amount: a length of 3000 with a top of
  // -50 gives 2900. Only the member is changed; the pushed result keeps the values it came with.
  if (top < 0) m_micrDataLength += 2 * top;
  return PushTag(m_qScanImage, QEL_AUTO_SIZE_RESULT, result);
}

namespace {

// A READ of `dataType` of `length` bytes into a new raster.
int ReadRaster(CQelVSOsprin& layer, uint8_t dataType, uint32_t length, std::unique_ptr<rst::CQelRaster>& out) {
  CQelReadCDB cdb;
  out.reset(new (std::nothrow) rst::CQelRaster);
  // The command and the raster get the same length, and the storage must exist before the read. On
  // failure `out` may still hold a raster, so callers go by the return value.
  if (!out || !cdb.InitRead(dataType, devcmd::kNoQualifier) || !cdb.SetValue(ReadCdb::TransferLength, length) ||
      !out->SetType(rst::kStorageVector) || !out->SetSize(length) || !out->GetPtr())
    return QEL_NO_MEMORY;
  return layer.PassRead(cdb.Data(), out->GetPtr(), length);
}

}  // namespace

namespace {

// The waveform reads go to the device as the layer's own READs; an incorrect-length end leaves
// the residue in the information field of the scanner sense the calling thread received.
class LayerMicrDevice : public osp::IQelMicrDevice {
 public:
  // Holds only a reference, so the layer must outlive it; ReadMicrWaveforms creates it on the
  // stack for a single call.
  explicit LayerMicrDevice(CQelVSOsprin& layer) : m_layer(layer) {}
  int Read(CQelReadCDB& cdb, void* buffer, uint32_t length) override {
    return m_layer.PassRead(cdb.Data(), buffer, length);
  }
  uint32_t Residue() override { return m_layer.ScannerSense().GetValue(SenseData::Information); }

 private:
  CQelVSOsprin& m_layer;
};

}  // namespace

int CQelVSOsprin::ReadMicrWaveforms() {
  // A page of 8 bytes or fewer counts as MICR off, which is success without a message.
  if (m_setting.scanMode30[0].GetSize() <= 8 || !m_setting.IsMicr(0)) return 0;
  std::unique_ptr<rst::CQelRaster> joined(new (std::nothrow) rst::CQelRaster);
  if (!joined || !joined->SetType(rst::kStorageVector)) return QEL_NO_MEMORY;
  LayerMicrDevice device(*this);
  // The length comes from PushAutoSizeResult of the same page. All waveforms are collected in one
  // raster and go out as one message.
  const int r = osp::ReadMicrWaveforms(device, *joined, m_micrDataLength, m_pageCounter,
                                       GeneralValue("WriteMicrLog", 0) != 0);
  if (r != 0) return r;
  return PushTag(m_qScanImage, QEL_MICR_RESULT, joined);
}

int CQelVSOsprin::ReadMicrData(const uint8_t* cdb, void* data, uint32_t length) {
  // Without the process object there is no queue to answer from, and the command ends with sense
  // key 5 (illegal request) and code 2C/00 (command sequence error). The other result reads below
  // do the same.
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return osp::ReadMicrForDriver(*m_process, cdb, data, length);
}

int CQelVSOsprin::ReadDocumentThickness() {
  std::unique_ptr<rst::CQelRaster> raster;
  const int r = ReadRaster(*this, devcmd::kTypeThickness, 16, raster);
  if (r != 0) return r;
  return PushTag(m_qScanImage, QEL_DOCUMENT_THICKNESS, raster);
}

int CQelVSOsprin::ReadImprintedString() {
  // A page of 6 bytes or fewer counts as no imprinter. FrontResults and BackResults both call
  // this, so each side gets its own message.
  if (m_setting.scanMode30[0].GetSize() <= 6 || !m_setting.IsImprinter(0)) return 0;
  std::unique_ptr<rst::CQelRaster> raster;
  const int r = ReadRaster(*this, devcmd::kTypeImprintedString, 98, raster);
  if (r != 0) return r;
  return PushTag(m_qScanImage, QEL_IMPRINTED_STRING, raster);
}

// Nothing is read from the device: the message carries 40 zero bytes.
int CQelVSOsprin::PushDetectSlant() {
  std::unique_ptr<CQelReadData> data(new (std::nothrow) CQelReadData);
  if (!data) {
    QelTrace("CQelVSOsprin::PushDetectSlant readData==NULL");
    return QEL_INVALID;
  }
  if (!data->Fill(40, 0)) {
    QelTrace("CQelVSOsprin::PushDetectSlant readData->SetSize(40) failed");
    return QEL_INVALID;
  }
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_DETECT_SLANT_RESULT, data.get());
  if (!m) {
    QelTrace("CQelVSOsprin::PushDetectSlant msg==NULL");
    return QEL_INVALID;
  }
  data.release();
  if (!m_qScanImage.Push(m, CQelQueue::kInfinite)) {
    delete m;
    QelTrace("CQelVSOsprin::PushDetectSlant m_qScanImage.Push((CQelMsg *)msg) failed");
    return QEL_INVALID;
  }
  return 0;
}

// The data object is pushed just as constructed, without a read from the device.
int CQelVSOsprin::PushDetectOutline() {
  std::unique_ptr<CQelReadData> data(new (std::nothrow) CQelReadData);
  if (!data) return QEL_INVALID;
  auto* m = new (std::nothrow) CQelTagPtrMsg<CQelReadData>(QEL_DETECT_OUTLINE_RESULT, data.get());
  if (!m) {
    QelTrace("CQelVSOsprin::PushDetectOutline msg==NULL");
    return QEL_INVALID;
  }
  data.release();
  if (!m_qScanImage.Push(m, CQelQueue::kInfinite)) {
    delete m;
    QelTrace("CQelVSOsprin::PushDetectOutline m_qScanImage.Push((CQelMsg *)msg) failed");
    return QEL_INVALID;
  }
  return 0;
}

// Entry 0 keeps the page as the driver sent it, entry 1 the form that goes to the device, with bit
// 0x08 of byte 9 cleared: 0x0F becomes 0x07. The caller's page is changed as well. A page of 9
// bytes or fewer returns -1, after entry 0 has been replaced.
int CQelVSOsprin::DefineScanMode30(const uint8_t* cdb, CQelDefineScanModeData& page) {
  if (!m_setting.scanMode30[0].CopyFrom(page)) return QEL_INVALID;
  if (page.GetSize() <= 9) return -1;
  *page.At(9) &= static_cast<uint8_t>(~0x08);
  if (!m_setting.scanMode30[1].CopyFrom(page)) return QEL_INVALID;
  return PassWrite(cdb, page.GetPtr(), static_cast<uint32_t>(page.GetSize()));
}

// This page is only kept in the setting and not passed on to the device.
int CQelVSOsprin::DefineScanMode3A(const uint8_t*, CQelDefineScanModeData& page) {
  return m_setting.scanMode3A[0].CopyFrom(page) ? 0 : QEL_INVALID;
}

// Answered from the process side, not by a new device command; the thickness was read when the
// page's results were collected.
int CQelVSOsprin::Read99(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadDocumentThickness(data, length);
}

int CQelVSOsprin::Read8E(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadImprintedString(data, length);
}

int CQelVSOsprin::ReadSlantSizeResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadSlantSize(data, length);
}

int CQelVSOsprin::ReadOutlineResult(const uint8_t*, void* data, uint32_t length) {
  if (!m_process) return OwnSense(5, 0x2C, 0x00);
  return m_process->ReadOutlineResult(data, length);
}

}  // namespace vsl
