// Hosting of controls made by class id in dialogs: a template control whose class is a "{CLSID}"
// text is replaced in a copy of the template by a hidden placeholder; when the dialog starts, the
// control is made by its class id, activated in place in the placeholder's rectangle through the
// layer's own client site, and its window takes the id. Methods are called by DISPID; the
// control's events reach the dialog's message table (control id, DISPID) on the dialog's thread.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <initializer_list>

#include "frame_wnd.h"

// A failed call of a control method.
class KTAPPFRAME_API ControlCallError : public FrameObject {
 public:
  ControlCallError(HRESULT hr, const char* description);
  HRESULT m_hr;
  AString m_description;
};

// One argument of a method call: a 32-bit integer or a text.
struct ControlArg {
  ControlArg(long value) : isText(false), number(value), text(nullptr) {}
  ControlArg(int value) : isText(false), number(value), text(nullptr) {}
  ControlArg(const char* value) : isText(true), number(0), text(value) {}
  ControlArg(const AString& value) : isText(true), number(0), text(value.c_str()) {}
  bool isText;
  long number;
  const char* text;
};

// The window object of a hosted control; bound to the control with data exchange
// (ExchangeControl) or Bind.
class KTAPPFRAME_API ControlWnd : public CWnd {
 public:
  ControlWnd();
  ~ControlWnd() override;
  // Binds to the hosted control with this id in the dialog.
  bool Bind(CWnd* dialog, UINT id);
  IDispatch* Dispatch() const { return m_dispatch; }

  // Method calls by DISPID; a failure throws ControlCallError.
  void CallVoid(DISPID id, std::initializer_list<ControlArg> args = {});
  BOOL CallBool(DISPID id, std::initializer_list<ControlArg> args = {});
  long CallLong(DISPID id, std::initializer_list<ControlArg> args = {});
  AString CallText(DISPID id, std::initializer_list<ControlArg> args = {});

 protected:
  // The control is let go with its window.
  void PostNcDestroy() override;

 private:
  void Call(DISPID id, std::initializer_list<ControlArg> args, VARIANT* result);
  IDispatch* m_dispatch = nullptr;
};

// Event arguments in declaration order.
KTAPPFRAME_API long EventLong(const DISPPARAMS* params, int index);
KTAPPFRAME_API AString EventText(const DISPPARAMS* params, int index);

struct ControlEvent {
  DISPID dispid;
  DISPPARAMS* params;
};

// void Handler(DISPPARAMS* params)
#define KT_ON_EVENT(controlId, dispid, fn)                                                       \
  {MessageEvent, KT_CONTROL_EVENT_MESSAGE, UINT(dispid), UINT(controlId), UINT(controlId),     \
   KT_THUNK(self_->fn(reinterpret_cast<ControlEvent*>(lp_)->params); return 0;)},

// Used by CDialog: the hosted controls of one dialog.
class ControlHost;
ControlHost* MakeControlHost(const void* dialogTemplate);  // null when the template hosts none
const void* ControlHostTemplate(ControlHost* host);
void ControlHostStart(ControlHost* host, HWND dialog);
void ControlHostStop(ControlHost* host);
void ControlHostDelete(ControlHost* host);
IDispatch* ControlHostDispatch(ControlHost* host, UINT id);
