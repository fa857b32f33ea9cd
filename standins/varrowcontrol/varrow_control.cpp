// The scanning control stand-in as an in-process automation control: a window in its container's
// dialog, methods by DISPID, events through one connection point, all on the thread that made it.
#include <windows.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "varrow_control_ids.h"
#include "varrow_transport.h"

namespace {

// Serves an in-process COM control that passes method calls to a varrow::Transport and hands the
// transport's events to the connected sinks. The factory creates a VarrowControl; its container
// then connects sinks through the embedded EventPoint and shows the control with DoVerb. A hidden
// message window, driven by a timer and by posted wake-ups, runs the transport's Pump on the
// creating thread whether or not the visible window exists. Both windows share one window
// procedure and find their control through a pointer in their extra bytes. g_objects counts live
// controls and decides whether the module may unload.
HINSTANCE g_module = nullptr;
LONG g_objects = 0;
const char kWindowClass[] = "KtVarrowControlWindow";
// ControlWndProc tests for this value as a literal, so the two change together; WM_APP + 0x52 is
// already taken by VARROW_RELEASE_MESSAGE.
const UINT kPumpMessage = WM_APP + 0x51;

LRESULT CALLBACK ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void RegisterWindowClass() {
  WNDCLASSA wc = {};
  // Each new control comes through here, so a class that is already registered is left as it is.
  if (GetClassInfoA(g_module, kWindowClass, &wc)) return;
  wc.lpfnWndProc = ControlWndProc;
  wc.hInstance = g_module;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  // Room for the VarrowControl pointer at offset 0. It reads as zero until SetWindowLongPtrA
  // stores it, which is why ControlWndProc checks for null.
  wc.cbWndExtra = sizeof(void*);
  RegisterClassA(&wc);
}

// All the interfaces and the embedded EventPoint share one reference count, and the object deletes
// itself when that count reaches zero.
class VarrowControl : public IOleObject, public IOleInPlaceObject, public IDispatch, public IConnectionPointContainer,
                      public IProvideClassInfo2 {
 public:
  VarrowControl() {
    InterlockedIncrement(&g_objects);
    RegisterWindowClass();
    // This message-only window lives as long as the control, while m_hwnd comes and goes with
    // activation. It is made before the transport because the wake-up callback posts to it.
    m_pump = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    SetWindowLongPtrA(m_pump, 0, reinterpret_cast<LONG_PTR>(this));
    SetTimer(m_pump, 1, 25, nullptr);  // the plug-in's items are looked for on this thread
    // Events go straight to Fire. The wake-up only posts a message, so the pumping happens later,
    // on the thread that owns m_pump.
    m_transport = new varrow::Transport([this](const varrow::Event& e) { Fire(e); },
                                        [this] { PostMessageA(m_pump, kPumpMessage, 0, 0); });
    // The program's close box, as its user would press it.
    m_transport->SetCloser([this] {
      // Posting lets the transport's current call finish before the top-level window handles the
      // close. Without a visible window nothing happens.
      if (HWND top = m_hwnd ? GetAncestor(m_hwnd, GA_ROOT) : nullptr) PostMessageA(top, WM_CLOSE, 0, 0);
    });
  }

  void Pump() {
    // An event sink may drop the container's last reference during the pump; the extra one keeps
    // the control and its transport alive until Pump returns.
    AddRef();
    m_transport->Pump();
    Release();
  }
  void ReleaseStartup() { m_transport->Release(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // IUnknown is answered with the IOleObject base each time, since COM compares that pointer to
    // tell objects apart. The casts matter because each base sits at its own address inside the
    // object.
    if (iid == IID_IUnknown || iid == IID_IOleObject) *out = static_cast<IOleObject*>(this);
    else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow) *out = static_cast<IOleInPlaceObject*>(this);
    else if (iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IConnectionPointContainer) *out = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) *out = static_cast<IProvideClassInfo2*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // A plain increment is enough under the apartment model that DllRegisterServer writes: the
  // control is called on the thread that made it.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied because m_refs is gone once the object has deleted itself.
    const ULONG n = --m_refs;
    if (!n) delete this;
    return n;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    if (m_site) m_site->Release();
    m_site = site;
    if (m_site) m_site->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite** site) override {
    *site = m_site;
    if (m_site) m_site->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP Close(DWORD) override { return InPlaceDeactivate(); }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect) override {
    // In-place activation is the one supported verb, and it needs both a parent window and a
    // rectangle.
    if (verb != OLEIVERB_INPLACEACTIVATE || !parent || !rect) return E_NOTIMPL;
    IOleInPlaceSite* inPlace = nullptr;
    if (!site || FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) return E_FAIL;
    // Compared with S_OK, not tested with SUCCEEDED: a site refuses with S_FALSE, which is also a
    // success code.
    const bool canActivate = inPlace->CanInPlaceActivate() == S_OK;
    if (canActivate) inPlace->OnInPlaceActivate();
    inPlace->Release();
    if (!canActivate) return E_FAIL;
    m_hwnd = CreateWindowExA(WS_EX_CLIENTEDGE, kWindowClass, "", WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                             rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, g_module, nullptr);
    if (m_hwnd) SetWindowLongPtrA(m_hwnd, 0, reinterpret_cast<LONG_PTR>(this));
    return m_hwnd ? S_OK : E_FAIL;
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* clsid) override {
    *clsid = CLSID_VarrowControl;
    return S_OK;
  }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* status) override {
    *status = 0;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* out) override {
    *out = m_hwnd;
    return m_hwnd ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP InPlaceDeactivate() override {
    if (m_hwnd) DestroyWindow(m_hwnd);
    // Clearing the handle makes a second deactivation harmless and keeps the destructor from
    // destroying the window again.
    m_hwnd = nullptr;
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  STDMETHODIMP SetObjectRects(LPCRECT, LPCRECT) override { return S_OK; }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are not resolved and no type information is offered, so callers have to know the DISPIDs
  // beforehand.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info,
                      UINT*) override {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT*> args;
    // Automation passes arguments last first. With three of them, rgvarg[2] becomes args[0]. The
    // pointers refer to the caller's array and hold only for this call.
    for (UINT i = 0; i < p->cArgs; ++i) args.push_back(&p->rgvarg[p->cArgs - 1 - i]);
    // Held for the same reason as in Pump: the call may fire events whose handlers release the
    // control.
    AddRef();
    const varrow::CallResult r = m_transport->Call(id, args);
    Release();
    if (r.failed) {
      if (info) {
        *info = EXCEPINFO();
        info->scode = E_FAIL;
        std::wstring text(r.failure.begin(), r.failure.end());
        // The string passes to the caller, who frees it along with the rest of the exception
        // record.
        info->bstrDescription = SysAllocString(text.c_str());
      }
      return DISP_E_EXCEPTION;
    }
    if (!result) return S_OK;
    VariantInit(result);
    result->vt = r.type;
    switch (r.type) {
      // VARIANT_TRUE is -1, so a nonzero number such as 1 has to be mapped, not copied.
      case VT_BOOL: result->boolVal = r.number ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_I4: result->lVal = r.number; break;
      case VT_I8: result->llVal = r.address; break;
      case VT_BSTR: {
        // A length of -1 counts the terminator too: "abc" gives n = 4. SysAllocString then stops
        // at that terminator, and the caller owns the copy.
        const int n = MultiByteToWideChar(CP_ACP, 0, r.text.c_str(), -1, nullptr, 0);
        std::wstring w(size_t(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, r.text.c_str(), -1, &w[0], n);
        result->bstrVal = SysAllocString(w.c_str());
        break;
      }
      default: break;
    }
    return S_OK;
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // The events interface is the only outgoing one. The point is a member of the control, so the
  // reference handed out is counted on the control itself.
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (iid != DIID_VarrowEvents) {
      *point = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    *point = &m_point;
    AddRef();
    return S_OK;
  }
  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID_VarrowEvents;
    return S_OK;
  }

  // Has no lifetime of its own: its AddRef and Release go to the owner, so a client holding just
  // the connection point keeps the whole control alive. Its QueryInterface answers for the point
  // alone; the control is reached through GetConnectionPointContainer.
  class EventPoint : public IConnectionPoint {
   public:
    explicit EventPoint(VarrowControl* owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = this;
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      *iid = DIID_VarrowEvents;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      *out = m_owner;
      m_owner->AddRef();
      return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      IDispatch* events = nullptr;
      // A sink that does not know the events interface is still accepted through plain IDispatch.
      // The reference gained here is kept until Unadvise or the control's destructor releases it.
      if (FAILED(sink->QueryInterface(DIID_VarrowEvents, reinterpret_cast<void**>(&events))) &&
          FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&events))))
        return CONNECT_E_CANNOTCONNECT;
      m_owner->m_sinks.push_back(events);
      *cookie = DWORD(m_owner->m_sinks.size());
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      std::vector<IDispatch*>& sinks = m_owner->m_sinks;
      if (cookie == 0 || cookie > sinks.size() || !sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
      sinks[cookie - 1]->Release();
      // The slot is emptied, not erased, so other cookies stay valid: after Unadvise(1), cookie 2
      // still means index 1.
      sinks[cookie - 1] = nullptr;
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

   private:
    VarrowControl* m_owner;
  };

 private:
  virtual ~VarrowControl() {
    // The transport goes first because its callbacks use the sinks and both windows, which are
    // still there at this point.
    delete m_transport;
    for (IDispatch* s : m_sinks)
      if (s) s->Release();
    if (m_site) m_site->Release();
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_pump) {
      KillTimer(m_pump, 1);
      DestroyWindow(m_pump);
    }
    InterlockedDecrement(&g_objects);
  }

  void Fire(const varrow::Event& e) {
    std::vector<VARIANT> args(e.args.size());
    for (size_t i = 0; i < e.args.size(); ++i) {  // last first
      // Reversed as Invoke expects: for event arguments {7, 9}, args[1] holds 7 and args[0] holds
      // 9. As VT_I4 values they need no clearing afterwards.
      VARIANT& v = args[e.args.size() - 1 - i];
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = e.args[i];
    }
    DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
    // Looping over a copy keeps the iteration valid when a handler calls Advise and m_sinks
    // reallocates.
    const std::vector<IDispatch*> sinks = m_sinks;
    for (IDispatch* sink : sinks)
      if (sink) sink->Invoke(e.id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }

  // Starts at 1 for the creator; Factory::CreateInstance gives that reference up after its
  // QueryInterface.
  ULONG m_refs = 1;
  IOleClientSite* m_site = nullptr;
  HWND m_hwnd = nullptr;
  HWND m_pump = nullptr;
  std::vector<IDispatch*> m_sinks;
  EventPoint m_point{this};
  varrow::Transport* m_transport = nullptr;
};

LRESULT CALLBACK ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  VarrowControl* control = reinterpret_cast<VarrowControl*>(GetWindowLongPtrA(hwnd, 0));
  switch (msg) {
    case WM_APP + 0x51:
    case WM_TIMER:
      if (control) control->Pump();
      return 0;
    case VARROW_RELEASE_MESSAGE:
      if (control) control->ReleaseStartup();
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text first; the repaint requested next reads it back in
      // WM_PAINT.
      const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      RECT client;
      GetClientRect(hwnd, &client);
      char text[512] = {};
      GetWindowTextA(hwnd, text, sizeof text);
      SetBkMode(dc, TRANSPARENT);
      HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      DrawTextA(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      // The previous font goes back into the device context before EndPaint releases it.
      SelectObject(dc, old);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      // This is the last message a window receives; clearing the pointer cuts its link to the
      // control.
      SetWindowLongPtrA(hwnd, 0, 0);
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is not freed by counting, so the counts are fixed values.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    VarrowControl* control = new VarrowControl;
    const HRESULT hr = control->QueryInterface(iid, out);
    // On success the caller's reference remains; if the interface was refused, this drops the last
    // one and deletes the control.
    control->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
Factory g_factory;

const char kClassKey[] = "CLSID\\" VARROW_CONTROL_CLSID_TEXT;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Needed later to register the window class, create the windows and find the path to register.
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != CLSID_VarrowControl) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllRegisterServer() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(g_module, path, MAX_PATH);
  HKEY key = nullptr;
  // RegCreateKeyExA also creates the missing class key above InprocServer32.
  const std::string inproc = std::string(kClassKey) + "\\InprocServer32";
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, inproc.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  // The length includes the terminating zero, as REG_SZ data requires; `sizeof model` below counts
  // it as well.
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), DWORD(strlen(path) + 1));
  // Makes COM keep calls on the apartment thread that created the control, which its windows and
  // plain reference count rely on.
  static const char model[] = "Apartment";
  RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
  RegCloseKey(key);
  return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  // Removes the class key with its subkeys. The result is ignored, so unregistering a control that
  // was not registered also succeeds.
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
  return S_OK;
}
