// Stand-in for the JPEG writer library: JPEG image-file objects (file type 2) on the foundation's
// JPEG class.
#include <windows.h>

#include <new>

#include "jpeg_file.h"

extern "C" {

CImageFile* __stdcall CreateImageFileClassObject(int32_t) { return new (std::nothrow) CJpegFile; }

void __stdcall DeleteImageFileClassObject(CImageFile* object) { delete object; }

CImageFile* __stdcall CreateCompImageFileClassObject(int32_t, int32_t) { return CreateImageFileClassObject(2); }

void __stdcall DeleteCompImageFileClassObject(CImageFile* object) { delete object; }

}  // extern "C"
