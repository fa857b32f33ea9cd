// A control registered in this process, hosted in a dialog's placeholder: method calls of each
// argument and result type, events by DISPID, and a failing call.
#include <gtest/gtest.h>
#include <windows.h>

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <vector>

#include "appframe.h"
#include "dialog_driver.h"
#include "sample_resource.h"
#include "test_wait.h"

namespace {

// {5B0E2D7A-3C51-4A8E-9E0B-6F3A2C1D4E57}
const CLSID CLSID_TestControl = {0x5b0e2d7a, 0x3c51, 0x4a8e, {0x9e, 0x0b, 0x6f, 0x3a, 0x2c, 0x1d, 0x4e, 0x57}};
// {0C7A4F21-8B3D-4E5A-A1C2-7D9E8F6B5A43}
const IID DIID_TestEvents = {0x0c7a4f21, 0x8b3d, 0x4e5a, {0xa1, 0xc2, 0x7d, 0x9e, 0x8f, 0x6b, 0x5a, 0x43}};

// DISPIDs of the control's methods. The events that kFire sends are numbered separately, from 1 to
// 3, on the sink's interface.
enum { kAdd = 1, kRepeat = 2, kIsPositive = 3, kFail = 4, kFire = 5, kWindowId = 6 };

// The test control: a static window, methods by DISPID, events through one connection point.
class TestControl : public IOleObject, public IOleInPlaceObject, public IDispatch, public IConnectionPointContainer,
                    public IProvideClassInfo2 {
 public:
  // Controls constructed and not yet destroyed; the test expects 0 once the dialog has closed,
  // which shows that no reference was left over.
  static LONG s_live;
  TestControl() { InterlockedIncrement(&s_live); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // IUnknown is reached through several bases, so one of them has to be picked. COM compares
    // objects by this pointer, and it must therefore be the same one on each query.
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
  // A plain counter is enough while the control is used only from the dialog's single apartment
  // thread.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is copied because m_refs no longer exists after the delete.
    const ULONG n = --m_refs;
    if (!n) {
      if (m_hwnd) DestroyWindow(m_hwnd);
      InterlockedDecrement(&s_live);
      delete this;
    }
    return n;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override {
    // The control holds one reference on its site until another site, or null, replaces it; the
    // destructor drops whatever is left.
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
    // In-place activation is the one verb supported, and it needs both a parent window and a
    // rectangle to place the control in.
    if (verb != OLEIVERB_INPLACEACTIVATE || !parent || !rect) return E_NOTIMPL;
    IOleInPlaceSite* inPlace = nullptr;
    if (!site || FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) return E_FAIL;
    HWND siteWindow = nullptr;
    inPlace->GetWindow(&siteWindow);
    // The site must agree to the activation, and its own window must be the parent that was passed
    // in; a host that mixes up the two gets E_FAIL and no window.
    const bool canActivate = inPlace->CanInPlaceActivate() == S_OK && siteWindow == parent;
    if (canActivate) inPlace->OnInPlaceActivate();
    // Released before the result is looked at, so the refusing path does not keep the site's
    // interface.
    inPlace->Release();
    if (!canActivate) return E_FAIL;
    // The window gets no control id here, as the menu argument is null. The id that the test later
    // finds on it has to come from the host.
    m_hwnd = CreateWindowExA(0, "STATIC", "hosted test control", WS_CHILD | WS_VISIBLE | SS_SUNKEN | SS_CENTER,
                             rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    return m_hwnd ? S_OK : E_FAIL;
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID* clsid) override {
    *clsid = CLSID_TestControl;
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
  // Clearing the handle makes a second call harmless: Close, a direct deactivation and the final
  // Release may follow each other, and the window is destroyed once.
  STDMETHODIMP InPlaceDeactivate() override {
    if (m_hwnd) DestroyWindow(m_hwnd);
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
  // With no type information and no name lookup, a caller can reach the methods by DISPID alone.
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info,
                      UINT*) override {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    // DISPPARAMS holds the arguments last first. This turns the index round to call order: with
    // two arguments, arg(0) reads rgvarg[1] and arg(1) reads rgvarg[0].
    auto arg = [p](UINT i) -> VARIANT& { return p->rgvarg[p->cArgs - 1 - i]; };
    auto want = [p](UINT n) { return p->cArgs == n; };
    switch (id) {
      case kAdd:
        // Types are compared exactly, without conversion, so the call succeeds only if the host
        // packed the integers as VT_I4. A wrong argument count gives the same error.
        if (!want(2) || arg(0).vt != VT_I4 || arg(1).vt != VT_I4) return DISP_E_TYPEMISMATCH;
        result->vt = VT_I4;
        result->lVal = arg(0).lVal + arg(1).lVal;
        return S_OK;
      case kRepeat: {
        if (!want(2) || arg(0).vt != VT_BSTR || arg(1).vt != VT_I4) return DISP_E_TYPEMISMATCH;
        std::wstring s;
        // A count of zero or less leaves the string empty, which is still returned as a valid
        // BSTR.
        for (long i = 0; i < arg(1).lVal; ++i) s += arg(0).bstrVal;
        result->vt = VT_BSTR;
        // The string passes to the caller, who has to free it.
        result->bstrVal = SysAllocString(s.c_str());
        return S_OK;
      }
      case kIsPositive:
        if (!want(1) || arg(0).vt != VT_I4) return DISP_E_TYPEMISMATCH;
        result->vt = VT_BOOL;
        // Automation's true is -1, not 1, hence the named constants. Zero counts as not positive.
        result->boolVal = arg(0).lVal > 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case kFail:
        if (!want(1) || arg(0).vt != VT_I4) return DISP_E_TYPEMISMATCH;
        // Argument 0 fails with a bare HRESULT; other values report an exception whose code and
        // text travel in EXCEPINFO. The host has to turn both forms into its own error.
        if (arg(0).lVal == 0) return E_INVALIDARG;
        if (info) {
          info->scode = 0x80040201;
          info->bstrDescription = SysAllocString(L"control failure");
        }
        return DISP_E_EXCEPTION;
      case kFire: {
        if (!want(2) || arg(0).vt != VT_I4 || arg(1).vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        VARIANT args[2];  // last first
        args[1].vt = VT_I4;
        args[1].lVal = arg(0).lVal;
        args[0].vt = VT_BSTR;
        // The BSTR is only lent: it still belongs to the caller of kFire, so it is not freed here,
        // and a sink must copy the text if it wants to keep it.
        args[0].bstrVal = arg(1).bstrVal;
        DISPPARAMS two = {args, nullptr, 2, 0};
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT one[1];
        one[0].vt = VT_I4;
        one[0].lVal = -1;
        DISPPARAMS single = {one, nullptr, 1, 0};
        for (IDispatch* sink : m_sinks) {
          // Unadvise leaves null slots behind.
          if (!sink) continue;
          sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr);
          sink->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
          sink->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &single, nullptr, nullptr, nullptr);  // not in the table
        }
        return S_OK;
      }
      case kWindowId:
        result->vt = VT_I4;
        // Reports the id that the window has now, which tells whether the host has given it the
        // placeholder's id; -1 means the control is not active.
        result->lVal = m_hwnd ? GetDlgCtrlID(m_hwnd) : -1;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (iid != DIID_TestEvents) {
      *point = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    *point = &m_point;
    // The point is a member of the control, so a reference on the point is counted on the control.
    AddRef();
    return S_OK;
  }
  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo**) override { return E_NOTIMPL; }
  // Lets a host learn which event interface to connect to even though GetClassInfo offers no type
  // information.
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = DIID_TestEvents;
    return S_OK;
  }

  // The connection point of the events (its references are the control's).
  class EventPoint : public IConnectionPoint {
   public:
    explicit EventPoint(TestControl* owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = this;
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The point has no life of its own; forwarding both calls keeps the control alive for as long
    // as someone holds the point.
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      *iid = DIID_TestEvents;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      *out = m_owner;
      m_owner->AddRef();
      return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      IDispatch* events = nullptr;
      if (FAILED(sink->QueryInterface(DIID_TestEvents, reinterpret_cast<void**>(&events)))) return CONNECT_E_CANNOTCONNECT;
      // The reference from QueryInterface stays in the list until Unadvise or the control's
      // destructor releases it. The cookie is the size after the insertion, so the first sink gets
      // 1 and 0 never names a connection.
      m_owner->m_sinks.push_back(events);
      *cookie = DWORD(m_owner->m_sinks.size());
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      std::vector<IDispatch*>& sinks = m_owner->m_sinks;
      if (cookie == 0 || cookie > sinks.size() || !sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
      sinks[cookie - 1]->Release();
      // The slot is emptied, not erased. Erasing the first of two sinks would move the second to
      // index 0, and its cookie 2 would no longer find it.
      sinks[cookie - 1] = nullptr;
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

   private:
    TestControl* m_owner;
  };

 private:
  // Private, so that code outside the class has to end the control through Release.
  virtual ~TestControl() {
    for (IDispatch* s : m_sinks)
      if (s) s->Release();
    if (m_site) m_site->Release();
  }
  // Starts with the creator's reference, which CreateInstance gives back.
  ULONG m_refs = 1;
  IOleClientSite* m_site = nullptr;
  HWND m_hwnd = nullptr;
  std::vector<IDispatch*> m_sinks;
  EventPoint m_point{this};
};
LONG TestControl::s_live = 0;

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
  // Constant counts: the factory is a local variable of the test, so references must not govern
  // its life. That is also why QueryInterface hands it out without AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    TestControl* control = new TestControl;
    const HRESULT hr = control->QueryInterface(iid, out);
    // On success the caller's reference from QueryInterface remains. On failure this was the only
    // one, and the control is destroyed here.
    control->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// ---- the hosting dialog ----

class HostDlg : public CDialog {
 public:
  HostDlg() : CDialog(IDD_HOST) {}
  ControlWnd m_control;
  std::vector<std::string> m_events;
  std::function<void(HostDlg&)> m_job;
  void ExchangeData(DataExchange& dx) override { ExchangeControl(dx, IDC_HOSTED, m_control); }
  // The indexes follow call order, so 0 is the number and 1 the text, although the array holds
  // them reversed.
  void OnValue(DISPPARAMS* params) {
    m_events.push_back("value " + std::to_string(EventLong(params, 0)) + " " + EventText(params, 1).c_str());
  }
  void OnPlain(DISPPARAMS* params) { m_events.push_back("plain " + std::to_string(params->cArgs)); }
  // Runs the test's calls on the dialog's own thread, where the control was created; an
  // apartment-threaded object must be called from there.
  LRESULT OnJob(WPARAM, LPARAM) {
    m_job(*this);
    return 0;
  }
  KT_DECLARE_MESSAGES()
};

KT_BEGIN_MESSAGES(HostDlg, CDialog)
  KT_ON_EVENT(IDC_HOSTED, 1, OnValue)
  KT_ON_EVENT(IDC_HOSTED, 2, OnPlain)
  KT_ON_MESSAGE(WM_USER + 1, OnJob)
KT_END_MESSAGES()

TEST(ControlHostTest, HostedControlCallsEventsAndFailures) {
  Factory factory;
  HostDlg dialog;
  // A start value that DoModal does not replace if the registration fails, so the check against
  // IDOK at the end fails too.
  INT_PTR result = -99;
  kt_test::UiThread thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    DWORD cookie = 0;
    // Registers the class for this process only, so creating the control by its CLSID needs no
    // registry entry.
    if (SUCCEEDED(CoRegisterClassObject(CLSID_TestControl, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
      result = dialog.DoModal();
      // Revoked while COM is still initialized on this thread and the factory still exists.
      CoRevokeClassObject(cookie);
    }
    CoUninitialize();
  });
  HWND hwnd = nullptr;
  ASSERT_TRUE(kt_test::AwaitedWindow(thread.Id(), "Hosted Control", &hwnd));
  const HWND control = GetDlgItem(hwnd, IDC_HOSTED);
  ASSERT_TRUE(control);
  EXPECT_EQ("hosted test control", kt_test::Text(control));  // the control's window took the id
  EXPECT_TRUE(IsWindowVisible(control));
  RECT expected = {7, 18, 186, 30}, actual;  // the placeholder's rectangle
  MapDialogRect(hwnd, &expected);
  GetWindowRect(control, &actual);
  // GetWindowRect gives screen coordinates. The rectangle is converted as two points to the
  // dialog's client area, in which the expected one is measured.
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&actual), 2);
  EXPECT_EQ(expected.left, actual.left);
  EXPECT_EQ(expected.top, actual.top);
  // The expected rectangle was written as position and size, so the far edges are sums: in dialog
  // units 7 + 186 = 193 across and 18 + 30 = 48 down.
  EXPECT_EQ(expected.left + expected.right, actual.right);
  EXPECT_EQ(expected.top + expected.bottom, actual.bottom);
  EXPECT_TRUE(GetDlgItem(hwnd, IDC_HOST_EDIT));  // the controls after it are made as well

  // The start values differ from the expected results, so a call that did not happen shows up as a
  // failure.
  struct Outcome {
    long sum = 0, id = 0;
    std::string repeated;
    BOOL positive = FALSE, negative = TRUE;
    HRESULT plainFailure = S_OK, excepFailure = S_OK;
    std::string description;
    std::vector<std::string> events;
  } out;
  dialog.m_job = [&out](HostDlg& d) {
    out.sum = d.m_control.CallLong(kAdd, {40, 2});
    // The byte above 127 makes the text pass a real conversion to UTF-16 and back, which plain
    // ASCII would not test.
    out.repeated = d.m_control.CallText(kRepeat, {"ab\xe4", 3}).c_str();
    out.positive = d.m_control.CallBool(kIsPositive, {5});
    out.negative = d.m_control.CallBool(kIsPositive, {-5});
    out.id = d.m_control.CallLong(kWindowId);
    try {
      d.m_control.CallVoid(kFail, {0});
    } catch (const ControlCallError& e) {
      out.plainFailure = e.m_hr;
    }
    try {
      d.m_control.CallVoid(kFail, {1});
    } catch (const ControlCallError& e) {
      out.excepFailure = e.m_hr;
      out.description = e.m_description.c_str();
    }
    d.m_control.CallVoid(kFire, {7, "seven"});
    out.events = d.m_events;  // delivered before the call returned
  };
  // SendMessageA returns only after the job has run, so the results can be read here without
  // further waiting, and the reference to them stays valid throughout.
  SendMessageA(hwnd, WM_USER + 1, 0, 0);
  EXPECT_EQ(42, out.sum);
  // The literal is split because a hex escape takes all hex digits that follow: unsplit, the a and
  // b after \xe4 would become part of it.
  EXPECT_EQ("ab\xe4" "ab\xe4" "ab\xe4", out.repeated);
  EXPECT_TRUE(out.positive);
  EXPECT_FALSE(out.negative);
  EXPECT_EQ(IDC_HOSTED, out.id);
  EXPECT_EQ(E_INVALIDARG, out.plainFailure);
  // The error carries the code from EXCEPINFO and not DISP_E_EXCEPTION, which Invoke itself
  // returned.
  EXPECT_EQ(HRESULT(0x80040201), out.excepFailure);
  EXPECT_EQ("control failure", out.description);
  // The third event, with no entry in the dialog's table, leaves no trace here and does not
  // disturb the other two.
  EXPECT_EQ((std::vector<std::string>{"value 7 seven", "plain 0"}), out.events);

  kt_test::CapturePng(hwnd, "hosted_control");
  kt_test::Click(hwnd, IDOK);
  // The result and the live count are settled only after the dialog's thread has ended, so the
  // join comes before both checks.
  ASSERT_TRUE(thread.Joined());
  EXPECT_EQ(IDOK, result);
  EXPECT_EQ(0, TestControl::s_live);  // closed and released with the dialog
}

}  // namespace
