/*
 * Supplies the default behaviour of a transport and the command layer that drives one. OpenDevice
 * tries the transport kinds in order and keeps the first that opens, and AttachCallerDevice
 * installs one over a caller's device instead. Commands then pass through Exec, which serialises
 * them, repeats one after a unit attention and writes the trace. Without a transport, commands
 * throw VDX_NOTSELECTED, while the other forwarding calls do nothing or return a default.
 */
#include "command_object.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "aspi_obj.h"
#include "command_trace.h"
#include "qel_if_obj.h"
#include "simulation_mode_obj.h"
#include "sti_command_block.h"
#include "sti_obj.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

CCommandObject::~CCommandObject() { std::free(m_portName); }

const char* CCommandObject::GetDeviceName(unsigned index) {
  // The question climbs from owner to owner; an object without one answers null, which callers
  // take as the end of the list.
  return m_owner ? m_owner->GetDeviceName(index) : nullptr;
}

// The default drops the tag and runs the plain command; a transport that needs the tag overrides
// this.
void CCommandObject::ExecReadEx(uint32_t, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  ExecRead(cdb, cdbLength, data, length);
}

void CCommandObject::ExecWriteEx(uint32_t, const uint8_t* cdb, unsigned cdbLength, const void* data,
                                 unsigned length) {
  ExecWrite(cdb, cdbLength, data, length);
}

void CCommandObject::ExecNoneEx(uint32_t, const uint8_t* cdb, unsigned cdbLength) { ExecNone(cdb, cdbLength); }

// By default an interrupt read is an ordinary command read, and the overlapped argument goes
// unused.
void CCommandObject::CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void*) {
  ExecRead(cdb, cdbLength, buffer, length);
}

int CCommandObject::GetLayerVersion(char*, unsigned) { return 0; }

void CCommandObject::SetPortName(const char* name) {
  // The old name is freed before the copy is made, so the argument must not point into it.
  std::free(m_portName);
  m_portName = name ? _strdup(name) : nullptr;
}

namespace {
CCommand::TransportFactory g_factory = nullptr;

// Traces only while the "WriteLog" switch is set and the log is active.
bool Tracing() { return VdxWriteLogEnabled() && VdxLogEnabled(); }
}  // namespace

CCommand::CCommand() { m_traceText.reserve(1024); }

CCommand::~CCommand() { delete m_transport; }

int CCommand::Open() { return m_transport ? m_transport->Open() : 0; }
void CCommand::Close() {
  if (m_transport) m_transport->Close();
}
void CCommand::Lock() {
  if (m_transport) m_transport->Lock();
}
void CCommand::Unlock() {
  if (m_transport) m_transport->Unlock();
}
// Builds and opens a new transport rather than reopening the held one, which stays in place if no
// candidate opens.
void CCommand::Reopen() { OpenDevice(1); }
unsigned CCommand::GetMaxTransferSize() { return m_transport ? m_transport->GetMaxTransferSize() : 0x10000; }
int CCommand::OpenIntIn() { return m_transport ? m_transport->OpenIntIn() : 0; }
void CCommand::CloseIntIn() {
  if (m_transport) m_transport->CloseIntIn();
}
void CCommand::ClearStall() {
  if (m_transport) m_transport->ClearStall();
}
void CCommand::CancelIntIn() {
  if (m_transport) m_transport->CancelIntIn();
}
unsigned CCommand::GetMaxIntInSize() { return m_transport ? m_transport->GetMaxIntInSize() : 0; }

// m_commandLock is not taken here, so a waiting interrupt read does not hold up commands in this
// layer. Integer status codes pass through without a closing trace line.
void CCommand::CmdIntIn(const uint8_t* cdb, unsigned cdbLength, void* buffer, unsigned length, void* overlapped) {
  if (!m_transport) throw int(VDX_NOTSELECTED);
  if (Tracing()) VdxLogPrintf("CmdIntIn --->\n");
  try {
    m_transport->CmdIntIn(cdb, cdbLength, buffer, length, overlapped);
  } catch (CVdxError*) {
    if (Tracing()) VdxLogPrintf("CmdIntIn<--- Error\n");
    throw;
  }
  if (Tracing()) VdxLogPrintf("CmdIntIn <---\n");
}

void CCommand::ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  Exec(Direction::Read, cdb, cdbLength, data, length);
}

void CCommand::ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) {
  Exec(Direction::Write, cdb, cdbLength, const_cast<void*>(data), length);
}

void CCommand::ExecNone(const uint8_t* cdb, unsigned cdbLength) { Exec(Direction::None, cdb, cdbLength, nullptr, 0); }

void CCommand::Exec(Direction direction, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) {
  // The command lock is held over the resend and the trace, so another thread's command cannot
  // slip between them. The trace lock guards the shared m_traceText.
  std::lock_guard<std::recursive_mutex> command(m_commandLock);
  std::lock_guard<std::recursive_mutex> trace(m_traceLock);
  if (!m_transport) throw int(VDX_NOTSELECTED);
  bool hasData = direction != Direction::None;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  auto send = [&] {
    switch (direction) {
      case Direction::Read: m_transport->ExecRead(cdb, cdbLength, data, length); break;
      case Direction::Write: m_transport->ExecWrite(cdb, cdbLength, data, length); break;
      case Direction::None: m_transport->ExecNone(cdb, cdbLength); break;
    }
  };
  // The inner try handles the unit attention. The second send runs inside its handler, so a
  // further failure goes to the outer catch and there is no third attempt.
  try {
    try {
      send();
    } catch (CVdxError* error) {
      // A device that was reset or powered on since the last command reports it once (unit
      // attention) without running the command: the command is sent once more.
      if (!error->IsSense(6, 0x2900)) throw;
      // The error object is owned by whoever catches it, so it must go before the command is
      // repeated.
      delete error;
      if (VdxLogEnabled()) VdxLogPrintf("Unit attention (power on or reset): the command is sent again\n");
      send();
    }
  } catch (CVdxError* error) {
    if (Tracing()) {
      uint8_t sense[14] = {};
      error->GetSense(sense);
      m_traceText = TraceErrorLines(cdb, cdbLength, hasData, bytes, length, sense);
      VdxLogWriteText(0, m_traceText.c_str());
    }
    // Rethrowing hands the same object to the caller, who then has to delete it.
    throw;
  }
  if (Tracing()) {
    m_traceText = TraceCommandLines(cdb, cdbLength, hasData, bytes, length);
    VdxLogWriteText(0, m_traceText.c_str());
  }
}

int CCommand::AttachCallerDevice(IQelSti* device) {
  // The new transport is neither opened nor given an owner: its Open does nothing and it asks for
  // no device names. The previous one is deleted after the swap.
  CCommandObject* previous = SetTransport(new CQelIfObj(device));
  delete previous;
  return 1;
}

int CCommand::OpenDevice(int reopen) {
  TransportKind kinds[3] = {IsWow64() ? TransportKind::Sti64 : TransportKind::Sti, TransportKind::Aspi,
                            TransportKind::Simulation};
  // Simulation sits last in the list, so with the switch off the count of 2 ends the loop before
  // it, and with it on it is used when the real transports fail.
  int count = m_simulation ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    CCommandObject* candidate = CreateTransport(kinds[i]);
    if (!candidate) continue;
    int opened = 0;
    // An exception means the same as a failed open: the candidate is deleted and the next kind is
    // tried.
    try {
      if (reopen) candidate->Reopen();
      // The owner must be set before Open, because the STI and ASPI transports ask it for the
      // accepted names.
      candidate->SetOwner(this);
      opened = candidate->Open();
    } catch (CVdxError* error) {
      delete error;
    } catch (...) {
    }
    if (opened) {
      delete SetTransport(candidate);  // a reopen replaces the transport held before
      return 1;
    }
    delete candidate;
  }
  return 0;
}

// Waits for a running Exec to finish before swapping. The old transport is returned, not deleted,
// and the caller becomes its owner.
CCommandObject* CCommand::SetTransport(CCommandObject* transport) {
  std::lock_guard<std::recursive_mutex> command(m_commandLock);
  CCommandObject* previous = m_transport;
  m_transport = transport;
  return previous;
}

void CCommand::SetTransportFactory(TransportFactory factory) { g_factory = factory; }

CCommandObject* CCommand::CreateTransport(TransportKind kind) {
  // An installed factory replaces the choice for all kinds; its null makes OpenDevice skip that
  // kind.
  if (g_factory) return g_factory(kind);
  try {
    switch (kind) {
      case TransportKind::Sti: return new CStiObj;
      case TransportKind::Sti64: return new CStiObj64;
      case TransportKind::Aspi: return new CAspiObj;
      case TransportKind::Simulation: return new CSimulationModeObj;
    }
  } catch (...) {
  }
  return nullptr;
}

bool CCommand::IsWow64() { return StiProcessIsWow64(); }

void CCommand::SetWow64Override(int answer) { StiSetWow64Override(answer); }
