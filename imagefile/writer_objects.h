// The writer objects that the writer libraries hand out: the foundation's image-file classes,
// built so that a failing operation leaves the object as a bare status code (an int) instead of
// an error object, which is what callers of these libraries catch.
#pragma once
#include <cstdint>

#include "bmp_file.h"
#include "image_file.h"
#include "tiff_file.h"
#include "vdx_error.h"
#include "vdx_status_codes.h"

namespace imagefile {

// Runs one operation of a writer, turning a thrown error object into its code.
template <class Call>
int AsIntThrowing(Call call) {
  try {
    return call();
  } catch (CVdxError* error) {
    const int code = error ? int(error->GetErrorCode()) : int(VDX_UNKNOWN);
    delete error;
    throw code;
  }
}

template <class Base>
class IntThrowingFile : public Base {
 public:
  using Base::Base;
  int Create(const char* pattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override {
    return AsIntThrowing([&] {
      return Base::Create(pattern, width, length, bitsPerSample, samplesPerPixel, xResolution, yResolution);
    });
  }
  // A file that cannot be opened or is not of the writer's kind (missing, corrupt) throws 4, and
  // with it Load and ReadFromFile, which open first.
  int Open(const char* path) override {
    const int opened = AsIntThrowing([&] { return Base::Open(path); });
    if (!opened) throw int(VDX_BADFILE);
    return opened;
  }
  int ReadImage(CImageBase* image) override {
    return AsIntThrowing([&] { return Base::ReadImage(image); });
  }
  int WriteImage(CImageBase* image) override {
    return AsIntThrowing([&] { return Base::WriteImage(image); });
  }
  int Close() override {
    return AsIntThrowing([&] { return Base::Close(); });
  }
  int Save(const char* path, CImageBase* image) override {
    return AsIntThrowing([&] { return Base::Save(path, image); });
  }
  int Load(const char* path, CImageBase* image) override {
    return AsIntThrowing([&] { return Base::Load(path, image); });
  }
};

// The TIFF writer of the TIFF library: JPEG compression of a 1-bit image is refused (5) when the
// file is created rather than widened to 8 bits.
class CTiffWriter : public IntThrowingFile<CTiffFile> {
 public:
  int Create(const char* pattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override {
    if (nCompType == VDX_COMP_JPEG && bitsPerSample == 1) throw int(VDX_BADPARM);
    return IntThrowingFile<CTiffFile>::Create(pattern, width, length, bitsPerSample, samplesPerPixel, xResolution,
                                              yResolution);
  }
};

typedef IntThrowingFile<CTiffComp> CTiffCompWriter;

// The BMP writer creates its file at Create: a file that cannot be created throws 4.
class CBmpWriter : public IntThrowingFile<CBmpFile> {
 public:
  int Create(const char* pattern, int32_t width, int32_t length, int32_t bitsPerSample, int32_t samplesPerPixel,
             int32_t xResolution, int32_t yResolution) override {
    const int made = IntThrowingFile<CBmpFile>::Create(pattern, width, length, bitsPerSample, samplesPerPixel,
                                                       xResolution, yResolution);
    if (!made && pattern) throw int(VDX_BADFILE);
    return made;
  }
};

}  // namespace imagefile

// The four exports of a writer library (the Windows API calling convention).
extern "C" {
typedef CImageFile*(__stdcall* PFN_CreateImageFileClassObject)(int32_t fileType);
typedef void(__stdcall* PFN_DeleteImageFileClassObject)(CImageFile* object);
typedef CImageFile*(__stdcall* PFN_CreateCompImageFileClassObject)(int32_t kind, int32_t type);
typedef void(__stdcall* PFN_DeleteCompImageFileClassObject)(CImageFile* object);
}
