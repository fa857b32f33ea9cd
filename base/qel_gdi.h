// Owner classes of GDI pens, brushes and bitmaps, and the device-context holder that selects
// them and puts the DC's initial objects back. Used on the one thread that paints.
#pragma once
#include <windows.h>

class CQelDC;

class CQelGDIObject {
 public:
  // Deletes what Create made, unless Delete already did.
  virtual ~CQelGDIObject();
  // Puts the previous object back into the DC this one is selected in, then deletes the handle.
  // 1, or 0 after the error box when DeleteObject fails (also for a null handle).
  virtual int Delete();

  HGDIOBJ GetHandle() const { return m_handle; }

  CQelGDIObject(const CQelGDIObject&) = delete;
  CQelGDIObject& operator=(const CQelGDIObject&) = delete;

 protected:
  CQelGDIObject() = default;
  // Stores a freshly created handle, deleting the one held before.
  void Adopt(HGDIOBJ handle);

  HGDIOBJ m_handle = nullptr;
  CQelDC* m_dc = nullptr;          // the DC this object is selected in, or null
  HGDIOBJ m_previous = nullptr;    // what to select back into that DC
  bool m_created = false;          // Create ran and Delete has not

  friend class CQelDC;
};

class CQelPen : public CQelGDIObject {
 public:
  CQelPen() = default;
  CQelPen(int style, int width, COLORREF colour);
  void Create(int style, int width, COLORREF colour);
};

class CQelBrush : public CQelGDIObject {
 public:
  CQelBrush() = default;
  CQelBrush(UINT style, COLORREF colour, ULONG_PTR hatch);
  void Create(UINT style, COLORREF colour, ULONG_PTR hatch);
};

class CQelBitmap : public CQelGDIObject {
 public:
  CQelBitmap() = default;
  CQelBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
  explicit CQelBitmap(const BITMAP& bitmap);
  void Create(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
  void Create(const BITMAP& bitmap);
};

class CQelDC {
 public:
  // A null window gives an empty holder.
  explicit CQelDC(HWND window = nullptr);
  virtual ~CQelDC();

  CQelDC(const CQelDC&) = delete;
  CQelDC& operator=(const CQelDC&) = delete;

  void BeginWindow(HWND window);
  void EndWindow();
  HDC GetHDC() const { return m_hdc; }

  // Select a wrapper; deleting it later puts the DC's initial object of that kind back.
  HGDIOBJ SelectPen(CQelPen* pen);
  HGDIOBJ SelectBrush(CQelBrush* brush);
  HGDIOBJ SelectBitmap(CQelBitmap* bitmap);
  void SelectPenAndBrush(CQelPen* pen, CQelBrush* brush);

  // Select a raw handle; returns the replaced one.
  HGDIOBJ SelectPenHandle(HGDIOBJ pen);
  HGDIOBJ SelectBrushHandle(HGDIOBJ brush);
  HGDIOBJ SelectBitmapHandle(HGDIOBJ bitmap);

  // Fills left..right, top..bottom (edges included) with one colour.
  BOOL DrawFilledRect(int left, int top, int right, int bottom, COLORREF colour);

 private:
  HGDIOBJ SelectInto(CQelGDIObject*& slot, CQelGDIObject* object, HGDIOBJ& initial);
  HGDIOBJ SelectHandle(HGDIOBJ handle, HGDIOBJ& initial);
  void Forget(CQelGDIObject* object);

  HDC m_hdc = nullptr;
  HWND m_window = nullptr;
  PAINTSTRUCT m_paint{};
  HGDIOBJ m_initialPen = nullptr;
  HGDIOBJ m_initialBrush = nullptr;
  HGDIOBJ m_initialBitmap = nullptr;
  CQelGDIObject* m_pen = nullptr;
  CQelGDIObject* m_brush = nullptr;
  CQelGDIObject* m_bitmap = nullptr;

  friend class CQelGDIObject;
};
