// The driver's binding to the trace library VdxTrace: while "Trace Log" is on, every traced export
// reports its call and result to the tracer made by VdxTrace; otherwise to a tracer that does
// nothing, so the exports call their tracer unconditionally.
#pragma once
#include <memory>
#include <mutex>

#include "library.h"
#include "vdx_trace.h"

class CVdxTraceLib {
  struct Binding;

 public:
  // One traced call's hold on the tracer current when it began. A tracer unbound meanwhile is
  // released only when the last hold on it ends, so no traced call runs on a released tracer.
  class Use {
   public:
    Use(CVdxTraceEx* tracer, std::shared_ptr<Binding> binding) : m_tracer(tracer), m_binding(std::move(binding)) {}
    CVdxTraceEx* operator->() const { return m_tracer; }
    CVdxTraceEx* Get() const { return m_tracer; }

   private:
    CVdxTraceEx* m_tracer;
    std::shared_ptr<Binding> m_binding;
  };

  CVdxTraceLib() = default;
  ~CVdxTraceLib() { Unbind(); }
  CVdxTraceLib(const CVdxTraceLib&) = delete;
  CVdxTraceLib& operator=(const CVdxTraceLib&) = delete;

  // Loads VdxTrace beside the driver library and creates a tracer for the file: 1 when a tracer
  // is bound (also when one was bound already: it stays), 0 when none could be made.
  int Bind(const char* fileName);
  // Back to the do-nothing tracer; the tracer is released once no traced call holds it.
  void Unbind();
  Use GetTracer();
  bool IsBound();

 private:
  struct Binding {
    CQelLibrary library;
    PFN_ReleaseTraceLog release = nullptr;
    CVdxTraceEx* tracer = nullptr;
    ~Binding();
  };

  CVdxNullTraceEx m_null;
  std::mutex m_lock;
  std::shared_ptr<Binding> m_binding;
};

// The tracer of one traced export: the driver object's, or the do-nothing tracer without one.
class VdxTraceCall {
 public:
  VdxTraceCall();
  CVdxTraceEx* operator->() const { return m_use.Get(); }
  // Reports the result and returns it.
  int Status(int code) {
    m_use->Status(code);
    return code;
  }

 private:
  CVdxTraceLib::Use m_use;
};
