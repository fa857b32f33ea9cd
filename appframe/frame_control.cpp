/*
 * Rewrites a dialog template so that controls named by class id become placeholders, then creates
 * the real COM objects once the dialog window exists. A host passes through MakeControlHost,
 * ControlHostStart, ControlHostStop and ControlHostDelete in that order, and it owns both the
 * template copy and the references to its controls. Calls go out from ControlWnd through
 * IDispatch::Invoke; events come back through an EventSink, which sends the dialog a message whose
 * data lives only as long as that send. COM has to be initialised in the dialog's thread before
 * the start.
 */
#include "frame_control.h"

#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_dialog.h"

// ---- the template copy with placeholders ----------------------------------------------------------

namespace {

struct HostedEntry {
  UINT id;
  CLSID clsid;
};

// Rounds up to a multiple of four: 26 becomes 28, and 28 stays 28.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Copying the bytes avoids any demand on the alignment of p.
WORD Word(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, 2);
  return w;
}

// The end of a name-or-ordinal field.
const BYTE* SkipField(const BYTE* p) {
  // A field is empty (one zero word), an ordinal (0xFFFF and one word) or a zero-terminated text.
  // "OK" therefore takes six bytes.
  if (Word(p) == 0) return p + 2;
  if (Word(p) == 0xFFFF) return p + 4;
  while (Word(p)) p += 2;
  return p + 2;
}

std::wstring FieldText(const BYTE* p) {
  std::wstring s;
  if (Word(p) == 0xFFFF) return s;
  for (; Word(p); p += 2) s += wchar_t(Word(p));
  return s;
}

// Walks a template; copies it with every "{CLSID}" control replaced by a hidden static
// placeholder. False when it hosts no control.
bool ConvertTemplate(const BYTE* t, std::vector<BYTE>* out, std::vector<HostedEntry>* entries) {
  // An extended template starts with the words 1 and 0xFFFF. It keeps style, item count and first
  // name at offsets 12, 16 and 26; a plain one has them at 0, 8 and 18.
  const bool extended = Word(t) == 1 && Word(t + 2) == 0xFFFF;
  DWORD style;
  std::memcpy(&style, t + (extended ? 12 : 0), 4);
  const WORD count = Word(t + (extended ? 16 : 8));
  const BYTE* p = t + (extended ? 26 : 18);
  p = SkipField(p);  // menu
  p = SkipField(p);  // class
  p = SkipField(p);  // title
  // The face name follows the point size alone (2 bytes) in a plain template, and point size,
  // weight, italic and character set (6 bytes) in an extended one.
  if (style & DS_SETFONT) p = SkipField(p + (extended ? 6 : 2));
  // Items are aligned by their distance from the template's start, not by their memory address.
  const BYTE* item = t + Align4(size_t(p - t));
  out->assign(t, item);
  for (WORD i = 0; i < count; ++i) {
    const size_t fixed = extended ? 24 : 18;
    const BYTE* cls = item + fixed;
    const BYTE* title = SkipField(cls);
    const BYTE* extra = SkipField(title);
    const WORD extraSize = Word(extra);
    const BYTE* end = extra + 2 + extraSize;
    const std::wstring name = Word(cls) == 0xFFFF ? std::wstring() : FieldText(cls);
    CLSID clsid;
    // The brace test keeps ordinary class names away from the conversion. A text with a brace that
    // is no valid class id falls through and is copied unchanged.
    if (!name.empty() && name[0] == L'{' && SUCCEEDED(CLSIDFromString(name.c_str(), &clsid))) {
      std::vector<BYTE> head(item, item + fixed);
      DWORD itemStyle = WS_CHILD;  // hidden, no tab stop
      // The style sits at offset 8 of an extended item and at 0 of a plain one. Position, size and
      // id stay as they were, because ControlHostStart finds the placeholder by its id and takes
      // over its rectangle.
      std::memcpy(&head[extended ? 8 : 0], &itemStyle, 4);
      const UINT id = extended ? UINT(*reinterpret_cast<const DWORD*>(item + 20)) : UINT(Word(item + 16));
      entries->push_back({id, clsid});
      out->insert(out->end(), head.begin(), head.end());
      const BYTE placeholder[] = {0xFF, 0xFF, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00};  // STATIC, "", no data
      out->insert(out->end(), placeholder, placeholder + sizeof placeholder);
    } else {
      out->insert(out->end(), item, end);
    }
    while (out->size() % 4) out->push_back(0);
    // Source and copy are aligned separately, since a replaced item usually differs in length from
    // its original.
    item = t + Align4(size_t(end - t));
  }
  return !entries->empty();
}

// ---- the client site and the event sink ----------------------------------------------------------

class ClientSite : public IOleClientSite, public IOleInPlaceSite {
 public:
  ClientSite(HWND dialog, const RECT& rect) : m_dialog(dialog), m_rect(rect) {}
  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // Both bases derive from IUnknown, so a request for IUnknown has to be answered through the
    // same one each time to keep the object's COM identity.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleInPlaceSite || iid == IID_IOleWindow)
      *out = static_cast<IOleInPlaceSite*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (!n) delete this;
    return ULONG(n);
  }
  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow
  STDMETHODIMP GetWindow(HWND* out) override {
    *out = m_dialog;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  // Gives the control no frame or document interface, so there are no menus or toolbars to
  // negotiate. Position and clip are both the placeholder's rectangle in the dialog's client
  // coordinates.
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO info) override {
    if (frame) *frame = nullptr;
    if (doc) *doc = nullptr;
    if (position) *position = m_rect;
    if (clip) *clip = m_rect;
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = m_dialog;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  // The request is acknowledged without moving anything; the control keeps the placeholder's
  // rectangle.
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

 private:
  virtual ~ClientSite() = default;
  // The count starts at one for the creator. ControlHostStart stores that reference in Hosted and
  // ControlHostStop gives it back.
  LONG m_refs = 1;
  HWND m_dialog;
  RECT m_rect;
};

// Receives a control's events and hands them to the dialog's table, on the dialog's thread.
class EventSink : public IDispatch {
 public:
  EventSink(HWND dialog, UINT id, const IID& events) : m_dialog(dialog), m_id(id), m_events(events) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // A connection point usually asks the sink for its own source interface. Answering only
    // IDispatch would make Advise fail for such controls.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_events) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (!n) delete this;
    return ULONG(n);
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (result) VariantInit(result);
    // Stands in when the control passes no parameters, so a handler gets a usable pointer with
    // zero arguments.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ControlEvent event = {dispid, params ? params : &none};
    // The message is sent, not posted: the event is on this stack and its arguments belong to the
    // control, so both must outlive the handler. Sending also moves the handler to the dialog's
    // thread when the control fires from another one.
    if (m_dialog && IsWindow(m_dialog))
      SendMessageA(m_dialog, KT_CONTROL_EVENT_MESSAGE, WPARAM(m_id), reinterpret_cast<LPARAM>(&event));
    return S_OK;
  }
  // A control may keep a reference to the sink after the host stops; events that arrive then are
  // dropped.
  void Detach() { m_dialog = nullptr; }

 private:
  virtual ~EventSink() = default;
  LONG m_refs = 1;
  HWND m_dialog;
  UINT m_id;
  IID m_events;
};

// Holds one reference in each interface pointer, and null for a step that did not succeed. Copying
// the struct adds no references, so just the copy in the host's list is released. A zero cookie
// means that no event connection was made.
struct Hosted {
  HostedEntry entry;
  IOleObject* object = nullptr;
  IDispatch* dispatch = nullptr;
  ClientSite* site = nullptr;
  EventSink* sink = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  HWND hwnd = nullptr;
};

}  // namespace

class ControlHost {
 public:
  std::vector<BYTE> templateCopy;
  std::vector<HostedEntry> entries;
  std::vector<Hosted> controls;
  // Stays set after a stop: a host starts its controls once, and a new showing through
  // LoadTemplate gets a new host.
  bool started = false;
};

// The null answer tells the dialog to use its original template.
ControlHost* MakeControlHost(const void* dialogTemplate) {
  ControlHost* host = new ControlHost;
  if (!ConvertTemplate(static_cast<const BYTE*>(dialogTemplate), &host->templateCopy, &host->entries)) {
    delete host;
    return nullptr;
  }
  return host;
}

// The pointer belongs to the host and ends with it.
const void* ControlHostTemplate(ControlHost* host) { return host->templateCopy.data(); }

void ControlHostStart(ControlHost* host, HWND dialog) {
  if (!host || host->started) return;
  host->started = true;
  for (const HostedEntry& entry : host->entries) {
    Hosted c;
    c.entry = entry;
    const HWND placeholder = GetDlgItem(dialog, int(entry.id));
    RECT rect = {0, 0, 0, 0};
    if (placeholder) {
      GetWindowRect(placeholder, &rect);
      // Two points are mapped, which turns the whole rectangle from screen to dialog coordinates.
      // The placeholder is then destroyed so that its id is free for the control's window.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
      DestroyWindow(placeholder);
    }
    if (FAILED(CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&c.object)))) {
      // A control that cannot be made keeps its place with null pointers. The other controls still
      // start, and a lookup by this id gives null.
      host->controls.push_back(c);
      continue;
    }
    c.site = new ClientSite(dialog, rect);
    // The site must be set before the activation, during which the control asks it for the parent
    // window and the rectangle.
    c.object->SetClientSite(c.site);
    c.object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, c.site, 0, dialog, &rect);
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(c.object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->GetWindow(&c.hwnd);
      inPlace->Release();
    }
    // With the template's id on the control's window, GetDlgItem and AttachDlgItem find it like
    // any other dialog item.
    if (c.hwnd) SetWindowLongPtrA(c.hwnd, GWLP_ID, LONG_PTR(entry.id));
    c.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&c.dispatch));
    // Events: the control's default source interface, else its IDispatch connection point.
    IID events = IID_IDispatch;
    IProvideClassInfo2* info = nullptr;
    if (SUCCEEDED(c.object->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)))) {
      GUID guid;
      if (SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid))) events = guid;
      info->Release();
    }
    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(c.object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
      if (SUCCEEDED(container->FindConnectionPoint(events, &c.point))) {
        c.sink = new EventSink(dialog, entry.id, events);
        if (FAILED(c.point->Advise(c.sink, &c.cookie))) c.cookie = 0;
      }
      container->Release();
    }
    host->controls.push_back(c);
  }
}

// Undoes the start in an order that matters: events are disconnected first, so closing a control
// cannot reach the dialog, and the object lets go of the site before the host does. Emptying the
// list makes a second call, as from ControlHostDelete, do nothing.
void ControlHostStop(ControlHost* host) {
  if (!host) return;
  for (Hosted& c : host->controls) {
    if (c.point) {
      if (c.cookie) c.point->Unadvise(c.cookie);
      c.point->Release();
    }
    if (c.sink) {
      c.sink->Detach();
      c.sink->Release();
    }
    if (c.dispatch) c.dispatch->Release();
    if (c.object) {
      c.object->Close(OLECLOSE_NOSAVE);
      c.object->SetClientSite(nullptr);
      c.object->Release();
    }
    if (c.site) c.site->Release();
  }
  host->controls.clear();
}

void ControlHostDelete(ControlHost* host) {
  if (!host) return;
  ControlHostStop(host);
  delete host;
}

// The pointer is lent without a new reference; Bind adds its own. With duplicate ids the first
// control wins.
IDispatch* ControlHostDispatch(ControlHost* host, UINT id) {
  if (!host) return nullptr;
  for (const Hosted& c : host->controls)
    if (c.entry.id == id) return c.dispatch;
  return nullptr;
}

// ---- calls ----------------------------------------------------------------------------------------

ControlCallError::ControlCallError(HRESULT hr, const char* description) : m_hr(hr), m_description(description) {}

ControlWnd::ControlWnd() = default;
ControlWnd::~ControlWnd() {
  if (m_dispatch) m_dispatch->Release();
}

// Setting the pointer to null keeps the destructor from releasing it a second time.
void ControlWnd::PostNcDestroy() {
  if (m_dispatch) m_dispatch->Release();
  m_dispatch = nullptr;
}

// Fails without touching an existing binding when the window is no CDialog or the id has no
// running control.
bool ControlWnd::Bind(CWnd* dialog, UINT id) {
  CDialog* owner = dynamic_cast<CDialog*>(dialog);
  IDispatch* dispatch = owner ? owner->HostedDispatch(id) : nullptr;
  if (!dispatch) return false;
  // Rebinding to the same control works in this order because the host still holds a reference of
  // its own.
  if (m_dispatch) m_dispatch->Release();
  m_dispatch = dispatch;
  m_dispatch->AddRef();
  if (!m_hWnd) AttachDlgItem(id, dialog);
  return true;
}

// Invokes a method and hands the caller a result to clear. On failure it throws after freeing
// everything itself, the result included, since the callers' own clean-up is then skipped.
void ControlWnd::Call(DISPID id, std::initializer_list<ControlArg> args, VARIANT* result) {
  if (!m_dispatch) throw ControlCallError(E_POINTER, "no control is bound");
  std::vector<VARIANT> values(args.size());
  // For {7, "x"} the index goes from 2 to 1 and 0: 7 lands in values[1] and "x" in values[0].
  size_t i = args.size();
  for (const ControlArg& a : args) {  // DISPPARAMS hold the arguments last first
    VARIANT& v = values[--i];
    VariantInit(&v);
    if (a.isText) {
      wchar_t* wide = AString(a.text).ToWide();
      v.vt = VT_BSTR;
      // The BSTR is a copy, so the wide buffer can be freed at once; the BSTR itself goes with
      // VariantClear after the call.
      v.bstrVal = SysAllocString(wide);
      AString::FreeWide(wide);
    } else {
      v.vt = VT_I4;
      v.lVal = a.number;
    }
  }
  DISPPARAMS params = {values.empty() ? nullptr : values.data(), nullptr, UINT(values.size()), 0};
  EXCEPINFO info = {};
  UINT badArg = 0;
  VariantInit(result);
  HRESULT hr = m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &info, &badArg);
  for (VARIANT& v : values) VariantClear(&v);
  if (FAILED(hr)) {
    AString description;
    if (hr == DISP_E_EXCEPTION) {
      // A control may delay filling in its error details, so this has to run before they are read.
      // Its scode then replaces the general exception code.
      if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
      if (info.scode) hr = info.scode;
      if (info.bstrDescription) description = AString::FromWide(info.bstrDescription);
    }
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    VariantClear(result);
    throw ControlCallError(hr, description);
  }
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
}

void ControlWnd::CallVoid(DISPID id, std::initializer_list<ControlArg> args) {
  VARIANT result;
  Call(id, args, &result);
  VariantClear(&result);
}

BOOL ControlWnd::CallBool(DISPID id, std::initializer_list<ControlArg> args) {
  VARIANT result;
  Call(id, args, &result);
  BOOL value = FALSE;
  // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE. Other types count as true when they
  // convert to a nonzero integer; a failed conversion gives FALSE.
  if (result.vt == VT_BOOL)
    value = result.boolVal != VARIANT_FALSE;
  else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
    value = result.lVal != 0;
  VariantClear(&result);
  return value;
}

long ControlWnd::CallLong(DISPID id, std::initializer_list<ControlArg> args) {
  VARIANT result;
  Call(id, args, &result);
  long value = 0;
  // Converts in place: the text "12" gives 12, and a value that does not convert gives 0.
  if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4))) value = result.lVal;
  VariantClear(&result);
  return value;
}

AString ControlWnd::CallText(DISPID id, std::initializer_list<ControlArg> args) {
  VARIANT result;
  Call(id, args, &result);
  AString value;
  if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR)) && result.bstrVal)
    value = AString::FromWide(result.bstrVal);
  VariantClear(&result);
  return value;
}

static const VARIANT* EventArg(const DISPPARAMS* params, int index) {
  if (!params || index < 0 || UINT(index) >= params->cArgs) return nullptr;
  // Undoes the reversed storage: with three arguments, index 0 reads rgvarg[2] and index 2 reads
  // rgvarg[0].
  return &params->rgvarg[params->cArgs - 1 - UINT(index)];
}

long EventLong(const DISPPARAMS* params, int index) {
  const VARIANT* arg = EventArg(params, index);
  if (!arg) return 0;
  VARIANT v;
  VariantInit(&v);
  long value = 0;
  // The conversion goes into a separate variant, because the argument still belongs to the control
  // that fired the event.
  if (SUCCEEDED(VariantChangeType(&v, const_cast<VARIANT*>(arg), 0, VT_I4))) value = v.lVal;
  VariantClear(&v);
  return value;
}

// A missing argument or one that does not convert to text gives an empty string.
AString EventText(const DISPPARAMS* params, int index) {
  const VARIANT* arg = EventArg(params, index);
  if (!arg) return AString();
  VARIANT v;
  VariantInit(&v);
  AString value;
  if (SUCCEEDED(VariantChangeType(&v, const_cast<VARIANT*>(arg), 0, VT_BSTR)) && v.bstrVal)
    value = AString::FromWide(v.bstrVal);
  VariantClear(&v);
  return value;
}
