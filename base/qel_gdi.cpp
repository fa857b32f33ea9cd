/*
 * Wraps GDI pens, brushes and bitmaps and selects them into a window's device context so that
 * either side can be destroyed first. Each Create hands its new handle to Adopt, and SelectInto
 * links wrapper and holder through the wrapper's m_dc and a slot in the holder. Deleting a
 * selected wrapper puts the DC's initial object back, while destroying the holder restores the
 * initial objects and cuts the links. BeginWindow has to run on a real window before anything is
 * selected or drawn.
 */
#include "qel_gdi.h"

#include <cstdio>

#include "error_box.h"

CQelGDIObject::~CQelGDIObject() {
  if (m_created) CQelGDIObject::Delete();
}

int CQelGDIObject::Delete() {
  if (m_dc != nullptr) {
    // Forget clears m_dc, so the holder is kept in a local for the SelectObject below. The handle
    // has to leave the DC before DeleteObject, because GDI does not delete an object that is still
    // selected.
    CQelDC* dc = m_dc;
    dc->Forget(this);
    SelectObject(dc->m_hdc, m_previous);
  }
  BOOL deleted = DeleteObject(m_handle);
  m_handle = nullptr;
  m_created = false;
  if (!deleted) {
    char text[16];
    snprintf(text, sizeof text, "%d", int(GetLastError()));
    QelErrorBox(text);
    return 0;
  }
  return 1;
}

void CQelGDIObject::Adopt(HGDIOBJ handle) {
  if (m_handle != nullptr) Delete();
  m_handle = handle;
  m_created = true;
}

CQelPen::CQelPen(int style, int width, COLORREF colour) { Create(style, width, colour); }
void CQelPen::Create(int style, int width, COLORREF colour) {
  Adopt(CreatePen(style, width, colour));
}

CQelBrush::CQelBrush(UINT style, COLORREF colour, ULONG_PTR hatch) { Create(style, colour, hatch); }
void CQelBrush::Create(UINT style, COLORREF colour, ULONG_PTR hatch) {
  LOGBRUSH brush{style, colour, hatch};
  Adopt(CreateBrushIndirect(&brush));
}

CQelBitmap::CQelBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  Create(width, height, planes, bitsPerPixel, bits);
}
CQelBitmap::CQelBitmap(const BITMAP& bitmap) { Create(bitmap); }
void CQelBitmap::Create(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  Adopt(CreateBitmap(width, height, planes, bitsPerPixel, bits));
}
void CQelBitmap::Create(const BITMAP& bitmap) { Adopt(CreateBitmapIndirect(&bitmap)); }

CQelDC::CQelDC(HWND window) { BeginWindow(window); }

CQelDC::~CQelDC() {
  if (m_hdc != nullptr) {
    // An initial handle stays null until something of its kind is selected, so null means there is
    // nothing to undo. Restoring comes before ReleaseDC, while m_hdc is still valid.
    if (m_initialPen) SelectObject(m_hdc, m_initialPen);
    if (m_initialBrush) SelectObject(m_hdc, m_initialBrush);
    if (m_initialBitmap) SelectObject(m_hdc, m_initialBitmap);
    EndPaint(m_window, &m_paint);
    ReleaseDC(m_window, m_hdc);
    m_window = nullptr;
    m_hdc = nullptr;
  }
  // Wrappers that outlive the holder must not reach back into it.
  if (m_pen) Forget(m_pen);
  if (m_brush) Forget(m_brush);
  if (m_bitmap) Forget(m_bitmap);
}

void CQelDC::BeginWindow(HWND window) {
  if (window == nullptr) return;
  m_window = window;
  m_hdc = GetDC(window);
  // Drawing goes to the GetDC context; the painting DC that BeginPaint returns is not kept.
  BeginPaint(window, &m_paint);
}

void CQelDC::EndWindow() {
  EndPaint(m_window, &m_paint);
  ReleaseDC(m_window, m_hdc);
  m_window = nullptr;
  m_hdc = nullptr;
}

void CQelDC::Forget(CQelGDIObject* object) {
  if (m_pen == object) m_pen = nullptr;
  if (m_brush == object) m_brush = nullptr;
  if (m_bitmap == object) m_bitmap = nullptr;
  if (object->m_dc == this) object->m_dc = nullptr;
}

HGDIOBJ CQelDC::SelectHandle(HGDIOBJ handle, HGDIOBJ& initial) {
  HGDIOBJ replaced = SelectObject(m_hdc, handle);
  // Only the first selection of a kind meets the DC's own object; later calls replace something
  // selected through this holder, so the first result is kept.
  if (initial == nullptr) initial = replaced;
  return replaced;
}

HGDIOBJ CQelDC::SelectInto(CQelGDIObject*& slot, CQelGDIObject* object, HGDIOBJ& initial) {
  // The wrapper being replaced loses its link, so deleting it later does not disturb the new
  // selection.
  if (slot != nullptr && slot->m_dc == this) slot->m_dc = nullptr;
  // An object still recorded by another holder leaves that one first.
  if (object->m_dc != nullptr && object->m_dc != this) object->m_dc->Forget(object);
  slot = object;
  object->m_dc = this;
  HGDIOBJ replaced = SelectHandle(object->m_handle, initial);
  // This takes initial, not replaced: with pen A and then pen B selected, replaced is A's handle,
  // which may be deleted before B.
  object->m_previous = initial;
  return replaced;
}

HGDIOBJ CQelDC::SelectPen(CQelPen* pen) { return SelectInto(m_pen, pen, m_initialPen); }
HGDIOBJ CQelDC::SelectBrush(CQelBrush* brush) { return SelectInto(m_brush, brush, m_initialBrush); }
HGDIOBJ CQelDC::SelectBitmap(CQelBitmap* bitmap) {
  return SelectInto(m_bitmap, bitmap, m_initialBitmap);
}

void CQelDC::SelectPenAndBrush(CQelPen* pen, CQelBrush* brush) {
  SelectPen(pen);
  SelectBrush(brush);
}

HGDIOBJ CQelDC::SelectPenHandle(HGDIOBJ pen) { return SelectHandle(pen, m_initialPen); }
HGDIOBJ CQelDC::SelectBrushHandle(HGDIOBJ brush) { return SelectHandle(brush, m_initialBrush); }
HGDIOBJ CQelDC::SelectBitmapHandle(HGDIOBJ bitmap) {
  return SelectHandle(bitmap, m_initialBitmap);
}

BOOL CQelDC::DrawFilledRect(int left, int top, int right, int bottom, COLORREF colour) {
  CQelBrush brush(BS_SOLID, colour, 0);
  CQelPen pen(PS_SOLID, 1, colour);
  SelectPenAndBrush(&pen, &brush);
  // Rectangle leaves out its right and bottom edges, hence the + 1: left 0 and right 9 pass 10 and
  // fill columns 0 to 9. On return the local pen and brush are destroyed, which leaves the DC with
  // its initial objects, not those selected before the call.
  return Rectangle(m_hdc, left, top, right + 1, bottom + 1);
}
