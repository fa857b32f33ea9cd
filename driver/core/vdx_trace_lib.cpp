/*
 * Loads the trace library, keeps one tracer from it, and hands each traced call a hold on that
 * tracer or on a do-nothing one. The lock covers only the switch of the binding; shared ownership
 * keeps a tracer alive for calls already under way.
 */
#include "vdx_trace_lib.h"

#include <new>

#include "driver_module.h"
#include "driver_process.h"
#include "vdx_driver.h"

namespace {
CVdxNullTraceEx g_noDriverTracer;
}

CVdxTraceLib::Binding::~Binding() {
  // The release function lives in the library, so it must run before the library is freed.
  if (release && tracer) release(tracer);
  library.Free();
}

int CVdxTraceLib::Bind(const char* fileName) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_binding) return 1;
  // Built in a local and published only when complete; on an early return its destructor releases
  // whatever was obtained.
  std::shared_ptr<Binding> binding;
  try {
    binding = std::make_shared<Binding>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!binding->library.LoadBesideModule(GetDriverModule(), "VdxTrace.dll")) return 0;
  auto create = reinterpret_cast<PFN_CreateTraceLogEx>(
      reinterpret_cast<void*>(binding->library.GetProc("CreateTraceLogEx")));
  binding->release =
      reinterpret_cast<PFN_ReleaseTraceLog>(reinterpret_cast<void*>(binding->library.GetProc("ReleaseTraceLogEx")));
  if (!create || !binding->release) return 0;
  binding->tracer = create(1, fileName ? fileName : "", 0);
  if (!binding->tracer) return 0;
  binding->tracer->SetDriverModule(GetDriverModule());
  m_binding = std::move(binding);
  return 1;
}

void CVdxTraceLib::Unbind() {
  // Declared outside the locked block, so a release started here runs without the lock.
  std::shared_ptr<Binding> old;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    old.swap(m_binding);
  }
  // `old` ends here unless a traced call still holds it; the last hold releases the tracer.
}

CVdxTraceLib::Use CVdxTraceLib::GetTracer() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_binding) return Use(&m_null, nullptr);
  return Use(m_binding->tracer, m_binding);
}

bool CVdxTraceLib::IsBound() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_binding != nullptr;
}

namespace {
CVdxTraceLib::Use CurrentTracer() {
  VdxOsprin* driver = GetDriver();
  if (!driver) return CVdxTraceLib::Use(&g_noDriverTracer, nullptr);
  return driver->GetTraceLib().GetTracer();
}
}  // namespace

VdxTraceCall::VdxTraceCall() : m_use(CurrentTracer()) {}
