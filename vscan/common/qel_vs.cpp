/*
 * Takes one device command at a time, picks a handler by its opcode and, unless a derived class
 * overrides that handler, forwards the command to the driver's callbacks. Control runs from the
 * Exec calls through OnCommand, which holds the command lock, to Dispatch, then to a virtual
 * handler and last to PassNone, PassRead or PassWrite. Around each callback the calling thread's
 * sense block is reset first and read afterwards, so sense must be delivered on the thread that
 * issued the command. The driver record has to be stored before the first command, since the
 * pass-through calls fail without their callback.
 */
#include "qel_vs.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include <stdexcept>

#include "device_commands.h"
#include "qel_reg_util.h"
#include "qel_trace.h"

namespace vsl {

namespace {

// The sense the driver delivered on each thread during its last failing callback: one 14-byte
// block per thread in a thread-local slot (the block of a thread that ends stays until the
// slot is freed at unload; the layer's threads are few).
struct SenseSlot {
  // Stays TLS_OUT_OF_INDEXES until the first call of Mine, so the destructor frees a slot only if
  // one was allocated.
  DWORD index = TLS_OUT_OF_INDEXES;
  std::mutex lock;
  std::vector<uint8_t*> blocks;
  ~SenseSlot() {
    for (uint8_t* b : blocks) delete[] b;
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  }
  // Creates the slot index and the calling thread's block on first use. The lock guards the index
  // and the block list. Without a slot or memory the caller gets the fallback block, which all
  // threads share.
  uint8_t* Mine() {
    std::lock_guard<std::mutex> g(lock);
    if (index == TLS_OUT_OF_INDEXES) index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return fallback;
    uint8_t* b = static_cast<uint8_t*>(TlsGetValue(index));
    if (!b) {
      b = new (std::nothrow) uint8_t[14]();
      if (!b) return fallback;
      b[0] = 0xF0;
      // The list owns the blocks, as the thread-local slot holds only a bare pointer that nothing
      // frees when a thread ends.
      blocks.push_back(b);
      TlsSetValue(index, b);
    }
    return b;
  }
  uint8_t fallback[14] = {0xF0};
};
SenseSlot g_senseSlot;

void DumpSense(const char* label, CQelRequestSenseData& sense) {
  if (QelTraceEnabled()) GetTraceLog()->DumpData(label, sense.Data(), sense.GetSize());
}

void DumpCommand(const char* label, const uint8_t* cdb, const void* data, size_t length) {
  if (QelTraceEnabled()) GetTraceLog()->DumpCommand(label, cdb, data, length);
}

HMODULE g_layerModule = nullptr;

}  // namespace

void SetLayerModule(HMODULE module) { g_layerModule = module; }
HMODULE LayerModule() { return g_layerModule; }
// Without a module the fixed name is used, so Initialize still has a registry name to work with.
std::string LayerModuleTitle() { return g_layerModule ? CQelRegUtil::ModuleTitle(g_layerModule) : "QelVSSkerin"; }

// ---- CQelVSBase ----

CQelVSBase::CQelVSBase() { InitializeCriticalSection(&m_commandLock); }

CQelVSBase::~CQelVSBase() { DeleteCriticalSection(&m_commandLock); }

// All fields are checked before the assignment, so a refused record leaves the earlier one in
// force.
bool CQelVSBase::StoreDriverInformation(const VSDRIVERINFO* r) {
  if (!r || !r->write || !r->read || !r->none || !r->context || !r->maxTransferSize) return false;
  m_info = *r;
  return true;
}

bool CQelVSBase::SetDriverInformationEx(const VSDRIVERINFOEX* r) {
  if (!r || !StoreDriverInformation(&r->info)) return false;
  m_infoEx = *r;
  return true;
}

// The block kept is exactly 14 bytes: 8 bytes of sense leave bytes 8 to 13 zero, while of 18 bytes
// only the first 14 are kept.
bool CQelVSBase::SetScannerSense(const uint8_t* sense, size_t length) {
  if (!sense || length == 0) return false;
  uint8_t* mine = g_senseSlot.Mine();
  std::memset(mine, 0, 14);
  std::memcpy(mine, sense, length < 14 ? length : 14);
  return true;
}

// Hands over the calling thread's whole block whether or not the driver delivered anything; after
// ForgetScannerSense that is 0xF0 followed by 13 zeros.
CQelRequestSenseData CQelVSBase::ScannerSense() const {
  CQelRequestSenseData sense;
  sense.SetData(g_senseSlot.Mine(), 14);
  return sense;
}

// An empty sense object leaves 14 zero bytes, which differs from the 0xF0 start that
// ForgetScannerSense sets.
void CQelVSBase::PutScannerSense(CQelRequestSenseData& sense) {
  uint8_t* mine = g_senseSlot.Mine();
  std::memset(mine, 0, 14);
  size_t n = sense.GetSize() < 14 ? sense.GetSize() : 14;
  if (n) std::memcpy(mine, sense.Data(), n);
}

void CQelVSBase::ForgetScannerSense() {
  uint8_t* mine = g_senseSlot.Mine();
  std::memset(mine, 0, 14);
  mine[0] = 0xF0;
}

void CQelVSBase::SetNotify(VSNOTIFYCALLBACK fn, LONG_PTR user) {
  // Stored before the function, so a thread that sees the new callback also sees the user value
  // that belongs to it.
  m_notifyUser = user;
  m_notify = fn;
}

LONG CQelVSBase::NotifyError(LONG code) {
  // Loaded once into a local, so the null test and the call use the same pointer even if SetNotify
  // changes it in between.
  VSNOTIFYCALLBACK fn = m_notify;
  if (fn) fn(code, m_notifyUser);
  return code;
}

// ---- CQelVS ----

CQelVS::CQelVS(const QelEdition& edition) : m_edition(&edition) {}

// Messages still queued belong to this object and are deleted here. A queue's loop ends when it is
// empty or a Pop fails. No other thread may be using the queues by now.
CQelVS::~CQelVS() {
  for (CQelMsgQueue* q : {&m_qScanImage, &m_qExtractedImage, &m_qEditedImage}) {
    CQelMsg* m = nullptr;
    q->Resume();
    while (q->Count() && q->Pop(&m, 0)) delete m;
  }
}

bool CQelVS::Initialize() {
  if (m_initialized) return true;
  if (!m_general.GetHandle()) {
    CQelRegUtil reg(LayerModuleTitle().c_str());
    reg.Open(m_general, kGeneralKey);
  }
  // If a queue cannot be created, m_initialized stays false, and the next call goes through all
  // three queues again.
  for (CQelMsgQueue* q : {&m_qEditedImage, &m_qExtractedImage, &m_qScanImage})
    if (!q->Create(kQueueSize)) return false;
  m_initialized = true;
  return true;
}

// Both results are dropped, so this reports true even if the device refuses. The commands go
// straight to PassNone, past the command lock and the overridable handlers.
bool CQelVS::InitializeDevice() {
  const Cdb10 unload = devcmd::ObjectPosition(devcmd::kUnloadObject);
  PassNone(devcmd::kTestUnitReady.data(), 6);
  PassNone(unload.data(), 10);
  return true;
}

int CQelVS::ExecWrite(const uint8_t* cdb, const void* data, uint32_t length) {
  // OnCommand has one data pointer for both directions, hence the cast. The command length of 0
  // stands for the opcode's own length.
  return OnCommand(cdb, 0, const_cast<void*>(data), length, kDirWrite);
}
int CQelVS::ExecRead(const uint8_t* cdb, void* buffer, uint32_t length) {
  return OnCommand(cdb, 0, buffer, length, kDirRead);
}
int CQelVS::ExecNone(const uint8_t* cdb, uint32_t cdbLength) { return OnCommand(cdb, cdbLength, nullptr, 0, kDirNone); }

void CQelVS::TraceFailure(int result) {
  if (!QelTraceEnabled()) return;
  QelTrace("Exec: return value = %d", result);
  CQelRequestSenseData s = ScannerSense();
  DumpSense("Exec: SenseData", s);
}

// A set stop flag is answered without calling the notify callback, whereas a missing driver
// callback or a null command is reported through it.
int CQelVS::PassNone(const uint8_t* cdb, uint32_t cdbLength) {
  if (m_deviceStop) return QEL_NO_CALLBACK;
  if (!m_info.none) return NotifyError(QEL_NO_CALLBACK);
  if (!cdb) return NotifyError(QEL_NULL_ARGUMENT);
  DumpCommand("Exec", cdb, nullptr, 0);
  // Must come before the callback, because the driver stores new sense while the callback runs.
  ForgetScannerSense();
  int r = m_info.none(cdb, cdbLength, m_info.context);
  if (r != 0) TraceFailure(r);
  return r;
}

int CQelVS::PassRead(const uint8_t* cdb, void* buffer, uint32_t length) {
  if (m_deviceStop) return QEL_NO_CALLBACK;
  if (!m_info.read) return NotifyError(QEL_NO_CALLBACK);
  if (!cdb || !buffer) return NotifyError(QEL_NULL_ARGUMENT);
  if (length > 0) {
    uint8_t* b = static_cast<uint8_t*>(buffer);
    b[0] = b[length - 1] = 0x6A;
    // The length test keeps the unsigned subtraction from wrapping below zero. With a length of
    // 2048 the limit is 1792, so bytes 256, 768 and 1280 are marked besides 0 and 2047.
    for (uint32_t at = 256; length > 256 && at < length - 256; at += 512) b[at] = 0x6A;
  }
  ForgetScannerSense();
  int r = m_info.read(cdb, buffer, length, m_info.context);
  // Traced after the callback, unlike the other two primitives, because the buffer holds the
  // device's data only then.
  DumpCommand("Exec", cdb, buffer, length);
  if (r != 0) TraceFailure(r);
  return r;
}

int CQelVS::PassWrite(const uint8_t* cdb, const void* data, uint32_t length) {
  if (m_deviceStop) return QEL_NO_CALLBACK;
  if (!m_info.write) return NotifyError(QEL_NO_CALLBACK);
  // A null data pointer is refused even with a length of 0.
  if (!cdb || !data) return NotifyError(QEL_NULL_ARGUMENT);
  DumpCommand("Exec", cdb, data, length);
  ForgetScannerSense();
  int r = m_info.write(cdb, data, length, m_info.context);
  if (r != 0) TraceFailure(r);
  return r;
}

int CQelVS::ReadImageData(rst::CQelRaster& raster) {
  const size_t capacity = raster.GetSize();
  if (capacity == 0) return QEL_INVALID;
  uint8_t* at = raster.GetPtr();
  if (!at) return QEL_INVALID;
  CQelReadCDB cdb;
  if (!cdb.InitRead(devcmd::kTypeImage, devcmd::kNoQualifier)) return QEL_NO_MEMORY;
  // With no maximum transfer stored, the whole raster is asked for in one piece.
  const size_t maxTransfer = m_info.maxTransferSize ? m_info.maxTransferSize : capacity;
  size_t remainder = capacity;
  while (remainder) {
    // A raster of 100000 bytes with a maximum of 65536 is read as 65536 and then 34464 bytes.
    const uint32_t piece = static_cast<uint32_t>(remainder < maxTransfer ? remainder : maxTransfer);
    cdb.SetValue(ReadCdb::TransferLength, piece);
    int r = PassRead(cdb.Data(), at, piece);
    if (r != 0) {
      CQelRequestSenseData sense = ScannerSense();
      // Only an incorrect-length end has its sense rewritten; after any other failure the sense
      // stays as the driver left it.
      if (sense.GetSize() >= 14 && sense.GetValue(SenseData::IncorrectLength)) {
        // The residue of this READ (never more than the piece) plus the pieces not asked for.
        uint32_t residue = sense.GetValue(SenseData::Information);
        // A residue above the piece size would count bytes that this READ never asked for.
        if (residue > piece) residue = piece;
        sense.SetSense(0, 0, 0);
        sense.SetValue(SenseData::IncorrectLength, 1);
        // With 100000 bytes in pieces of 65536, a first piece that ends 5536 bytes short gives
        // 5536 + 34464 = 40000 missing, so 60000 arrived.
        sense.SetValue(SenseData::Information, static_cast<uint32_t>(residue + (remainder - piece)));
        PutScannerSense(sense);
      }
      // The driver's result is returned unchanged even for a short image, so the caller must look
      // at the scanner sense to tell a short end from another error.
      return r;
    }
    at += piece;
    remainder -= piece;
  }
  return 0;
}

// The direction matters only here, for opcodes that Dispatch does not list. The caller's command
// length is not handed in, so a command without data goes out as 10 bytes.
int CQelVS::UnknownCommand(const uint8_t* cdb, void* data, uint32_t length, int direction) {
  QelTrace("OnCommand:not support command");
  switch (direction) {
    case kDirNone: return PassNone(cdb, 10);
    case kDirWrite: return PassWrite(cdb, data, length);
    case kDirRead: return PassRead(cdb, data, length);
    default: return QEL_INVALID;
  }
}

int CQelVS::Send(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_INVALID;
  return cdb[2] == devcmd::kTypeGamma ? SendGamma(cdb, data, length) : PassWrite(cdb, data, length);
}

int CQelVS::Read(const uint8_t* cdb, void* data, uint32_t length) {
  if (!cdb) return QEL_INVALID;
  // The qualifier is stored high byte first: bytes 0x01 and 0x02 give 0x0102.
  const uint16_t qualifier = static_cast<uint16_t>((cdb[4] << 8) | cdb[5]);
  switch (cdb[2]) {
    case devcmd::kTypeImage: return ReadImage(cdb, data, length);
    // Three results share this data type and are told apart by the qualifier; any value other than
    // the two tested is taken as a margin read.
    case devcmd::kTypeSlantSize:
      if (qualifier == devcmd::kAutoSizeQualifier) return ReadAutoSizeResult(cdb, data, length);
      if (qualifier == devcmd::kSlantQualifier) return ReadSlantSizeResult(cdb, data, length);
      return ReadMarginResult(cdb, data, length);
    case devcmd::kTypeKeyStatus: return Read84(cdb, data, length);
    case devcmd::kTypeMicr: return ReadMicrData(cdb, data, length);
    case devcmd::kTypeFeederStatus: return Read8B(cdb, data, length);
    case devcmd::kTypeService: return Read8C(cdb, data, length);
    case devcmd::kTypeImprintedString: return Read8E(cdb, data, length);
    case devcmd::kTypeCartridge: return Read96(cdb, data, length);
    case devcmd::kTypeThickness: return Read99(cdb, data, length);
    case devcmd::kTypeOutline: return ReadOutlineResult(cdb, data, length);
    default: return PassRead(cdb, data, length);
  }
}

int CQelVS::ObjectPosition(const uint8_t* cdb, uint32_t n) {
  // Only the low three bits of byte 1 select the movement, so other bits set there do not change
  // the handler.
  switch (cdb[1] & 0x07) {
    case devcmd::kUnloadObject: return UnloadObject(cdb, n);
    case devcmd::kLoadObject: return LoadObject(cdb, n);
    case devcmd::kPositionObject: return PositionObject(cdb, n);
    default: return PassNone(cdb, n);
  }
}

int CQelVS::DefineScanModeDispatch(const uint8_t* cdb, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  CQelDefineScanModeData page(*m_edition);
  if (!page.SetData(data, length) || page.GetSize() == 0) return QEL_INVALID;
  // The page code sits in byte 4, so a shorter block has none to select by and is forwarded as it
  // came.
  if (page.GetSize() < 5) return PassWrite(cdb, data, length);
  switch (*page.At(4) & devcmd::kScanModePageMask) {
    // Page handlers get the page object instead of the caller's buffer, and by default PassPage
    // sends the bytes and size that the object holds.
    case devcmd::kScanModePage32: return DefineScanMode32(cdb, page);
    case devcmd::kScanModePage36: return DefineScanMode36(cdb, page);
    case devcmd::kScanModePage30: return DefineScanMode30(cdb, page);
    case devcmd::kScanModePage3A: return DefineScanMode3A(cdb, page);
    case devcmd::kScanModePage31: return DefineScanMode31(cdb, page);
    case devcmd::kScanModePage37: return DefineScanMode37(cdb, page);
    default: return PassWrite(cdb, data, length);
  }
}

int CQelVS::GetScanModeDispatch(const uint8_t* cdb, void* data, uint32_t length) {
  if (!data || length == 0) return QEL_INVALID;
  // The page code comes from the command block here, as the buffer is still to be filled. Pages 31
  // and 37 have no handler for reading and take the default.
  switch (cdb[2] & devcmd::kScanModePageMask) {
    case devcmd::kScanModePage32: return GetScanMode32(cdb, data, length);
    case devcmd::kScanModePage36: return GetScanMode36(cdb, data, length);
    case devcmd::kScanModePage30: return GetScanMode30(cdb, data, length);
    case devcmd::kScanModePage3A: return GetScanMode3A(cdb, data, length);
    default: return PassRead(cdb, data, length);
  }
}

int CQelVS::Dispatch(const uint8_t* cdb, uint32_t n, void* data, uint32_t length, int direction) {
  // A READ or SEND block given shorter than its 10 bytes cannot be taken (a length of 0 means the
  // opcode's own).
  if ((cdb[0] == devcmd::kOpRead || cdb[0] == devcmd::kOpSend) && n != 0 && n < 10) return QEL_INVALID;
  switch (cdb[0]) {
    case devcmd::kOpTestUnitReady: return TestUnitReady(cdb, n);
    case devcmd::kOpRequestSense: return RequestSense(cdb, data, length);
    case devcmd::kOpInquiry: return Inquiry(cdb, data, length);
    case devcmd::kOpModeSelect: return ModeSelect(cdb, data, length);
    case devcmd::kOpReserveUnit: return ReserveUnit(cdb, n);
    case devcmd::kOpReleaseUnit: return ReleaseUnit(cdb, n);
    case devcmd::kOpModeSense: return ModeSense(cdb, data, length);
    case devcmd::kOpScan: return Scan(cdb, data, length);
    case devcmd::kOpReceiveDiagnostic: return ReceiveDiagnostic(cdb, data, length);
    case devcmd::kOpSendDiagnostic: return SendDiagnostic(cdb, n);
    case devcmd::kOpSetWindow: return SetWindow(cdb, data, length);
    case devcmd::kOpGetWindow: return GetWindow(cdb, data, length);
    case devcmd::kOpRead: return Read(cdb, data, length);
    case devcmd::kOpSend: return Send(cdb, data, length);
    case devcmd::kOpObjectPosition: return ObjectPosition(cdb, n);
    case devcmd::kOpReScan: return Rescan(cdb, data, length);
    case devcmd::kOpDiscard: return Discard(cdb, data, length);
    case devcmd::kOpGetScanMode: return GetScanModeDispatch(cdb, data, length);
    case devcmd::kOpDefineScanMode: return DefineScanModeDispatch(cdb, data, length);
    case devcmd::kOpStopBatch: return StopBatch(cdb, n);
    case devcmd::kOpSleepControl: return SleepControl(cdb, n);
    case devcmd::kOpGetAdjustData: return GetAdjustData(cdb, data, length);
    case devcmd::kOpSetAdjustData: return SetAdjustData(cdb, data, length);
    case devcmd::kOpGetImprinter: return GetParameter(cdb, data, length);
    case devcmd::kOpSetImprinter: return SetParameter(cdb, data, length);
    default: return UnknownCommand(cdb, data, length, direction);
  }
}

int CQelVS::OnCommand(const uint8_t* cdb, uint32_t cdbLength, void* data, uint32_t length, int direction) {
  // The lock is held through the driver callback, so other threads' commands wait until this one
  // ends. A critical section can be re-entered by its owner, so a handler may itself call the Exec
  // functions.
  EnterCriticalSection(&m_commandLock);
  if (!cdb) {
    LeaveCriticalSection(&m_commandLock);
    return QEL_INVALID;
  }
  DumpCommand("OnCommand(driver in)", cdb, data, data ? length : 0);
  int result;
  try {
    result = Dispatch(cdb, cdbLength, data, length, direction);
    DumpCommand("OnCommand(driver out)", cdb, data, data ? length : 0);
    // Traced before the lock is released, because the driver sense is one object for all threads,
    // unlike the scanner sense.
    if (result != 0 && QelTraceEnabled()) {
      QelTrace("OnCommand(driver out): return value = %d", result);
      CQelRequestSenseData s = ScannerSense();
      DumpSense("OnCommand(driver out): SenseData(scanner)", s);
      DumpSense("OnCommand(driver out): SenseData(driver)", m_driverSense);
    }
  } catch (...) {
    DumpCommand("unKnown throw error", cdb, data, data ? length : 0);
    result = QEL_INVALID;
  }
  LeaveCriticalSection(&m_commandLock);
  return result;
}

}  // namespace vsl
