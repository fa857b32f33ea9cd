// The maker's JPEG codec library "qeljpeg.dll", loaded for one use and freed after it: first from
// the folder of the module this library is linked into, then through the shared-files search.
#pragma once
#include <windows.h>

// 0 on success. kind 1 grey rows, 2 colour rows of B,G,R pixels.
typedef int(__stdcall* QELJPEG_SAVE)(const char* path, const unsigned char* image, int width, int height,
                                      int dpi, int kind, int rowBytes, int quality);
// Fills at most *height rows of rowBytes bytes, colour as B,G,R; 0 on success.
typedef int(__stdcall* QELJPEG_READ)(const char* path, unsigned char* dest, int* width, int* height,
                                      int rowBytes);

class CQelJpegLibrary {
 public:
  CQelJpegLibrary();
  ~CQelJpegLibrary();
  CQelJpegLibrary(const CQelJpegLibrary&) = delete;
  CQelJpegLibrary& operator=(const CQelJpegLibrary&) = delete;

  // The entry points, null when the library or the entry point is missing.
  QELJPEG_SAVE GetSave() const;
  QELJPEG_READ GetRead() const;

 private:
  HMODULE m_module;
};
