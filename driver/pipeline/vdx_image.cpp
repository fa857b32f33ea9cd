#include "vdx_image.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "bmp_file.h"
#include "jpeg_file.h"
#include "qel_large_mem_file.h"
#include "qel_mem_file.h"
#include "tiff_file.h"
#include "vdx_error.h"
#include "vdx_exports.h"
#include "vdx_status_codes.h"
#include "vdx_trace_lib.h"


// The image calls without their trace, for the driver's own images.
extern "C" {
static int CreateImageUntraced(QELIMAGEINFO* record);
static int ReleaseImageUntraced(QELIMAGEINFO* record);
}

namespace {

// Compressions and decompressions of all threads run one at a time.
std::mutex g_codecLock;

const DWORD kCompressMemoryLimit = 0x2000000;  // beyond it the stream moves to a temporary file

struct CallerImages {
  std::mutex lock;
  std::set<CImage*> images;
};

CallerImages& Callers() {
  static CallerImages* callers = new CallerImages;  // images may be released at any time
  return *callers;
}

[[noreturn]] void Fail(int code) { throw int(code); }

// A missing record, options record, path or count: a failure, never a silent success.
int NullArgument() {
  VdxSetLastError(VDX_BADPARM);
  return VDX_BADPARM;
}

// The image-file object of a call, deleted when the call ends.
using ImageFilePtr = std::unique_ptr<CImageFile>;

// The words lpImage to lYResolution of one record over another's.
void CopyDescription(QELIMAGEINFO* to, const void* from) {
  std::memcpy(&to->lpImage, &static_cast<const QELIMAGEINFO*>(from)->lpImage,
              sizeof(QELIMAGEINFO) - offsetof(QELIMAGEINFO, lpImage));
}

// The caller's image a record designates; `code` thrown when there is none.
CImage* OwnerOf(const QELIMAGEINFO* record, int code) {
  CImage* owner = VdxFindCallerImage(record->lpImage);
  if (!owner) Fail(code);
  return owner;
}

// Compression 4 takes 8-bit samples: a 1- or 4-bit image is widened (black stays 0).
void WidenForJpeg(CImage& image) {
  if (image.GetBitsPerSample() >= 8) return;
  if (image.GetMinIsWhite()) {
    if (!image.Invert()) Fail(VDX_NOMEM);
    image.SetMinIsWhite(0);
  }
  if (!image.ConvertTo8Bit()) Fail(VDX_NOMEM);
}

// A 1-bit result that came back in the normal form is stored min-is-white.
void MakeBiLevelMinIsWhite(CVdxCoreImage& result) {
  if (result.GetBitsPerSample() != 1 || result.GetMinIsWhite()) return;
  uint8_t* data = static_cast<uint8_t*>(result.GetBits());
  for (uint32_t i = 0, n = result.GetImageSize(); i < n; ++i) data[i] = uint8_t(~data[i]);
  result.SetMinIsWhite(1);
}

// Puts a read result into the caller's record in place of what the record held.
void HandOver(QELIMAGEINFO* record, CVdxCoreImage& result) {
  QELIMAGEINFO info = result.TakeImage();
  CImage* owner = VdxFindCallerImage(info.lpImage);
  if (!owner) Fail(VDX_BADFILE);
  owner->SetMinIsWhite(result.GetMinIsWhite());
  owner->SetResolution(info.lXResolution, info.lYResolution);
  ReleaseImageUntraced(record);
  CopyDescription(record, &info);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CImageFile* CreateInternalImageFile(int32_t fileType, int32_t compression) {
  switch (fileType) {
    case VDX_FILETYPE_STREAM:
      if (compression == VDX_COMP_G4) return new CTiffComp(0);
      if (compression == VDX_COMP_JPEG) return new CJpegFile;
      return nullptr;
    case VDX_FILETYPE_TIFF: return new CTiffFile;
    case VDX_FILETYPE_JPEG: return new CJpegFile;
    case VDX_FILETYPE_BMP: return new CBmpFile;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------

CVdxCoreImage::CVdxCoreImage() : CRecordImage(1) {}

CVdxCoreImage::CVdxCoreImage(const QELIMAGEINFO* record) : CVdxCoreImage() {
  if (!record) return;
  std::memcpy(&m_info, record, sizeof m_info);
  m_minIsWhite = m_info.lBps == 1 ? 1 : 0;
}

CVdxCoreImage::~CVdxCoreImage() {
  if (m_created) ReleaseImageUntraced(&m_info);
}

int CVdxCoreImage::Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bitsPerSample,
                          int32_t samplesPerPixel, uint32_t colorOrder) {
  if (m_created) ReleaseImageUntraced(&m_info);
  m_created = false;
  m_info.cbSize = sizeof(QELIMAGEINFO);
  m_info.lpImage = nullptr;
  m_info.lWidth = width;
  m_info.lHeight = length;
  m_info.lSync = bytesPerLine;
  m_info.tImageSize = uint32_t(int64_t(bytesPerLine) * length);
  m_info.lBps = bitsPerSample;
  m_info.lSpp = samplesPerPixel;
  m_info.dwRGBOrder = colorOrder;
  if (width <= 0 || length <= 0 || CreateImageUntraced(&m_info) != 0 || !m_info.lpImage) return 0;
  m_created = true;
  // The created image is in line order; a reader that asks for interleaved colour gets its
  // lines relabelled as pixels, which the block always has room for.
  CImage* owner = VdxFindCallerImage(m_info.lpImage);
  if (owner && colorOrder == PIXEL_ORDER && samplesPerPixel > 1 && bytesPerLine > 0 &&
      uint64_t(bytesPerLine) * uint64_t(length) <= owner->GetImageSize()) {
    owner->dwRGBOrder = PIXEL_ORDER;
    owner->lSync = bytesPerLine;
    CopyDescription(&m_info, static_cast<tagQELIMAGEINFO2*>(owner));
  }
  return 1;
}

QELIMAGEINFO CVdxCoreImage::TakeImage() {
  m_created = false;
  return m_info;
}

// ---------------------------------------------------------------------------------------------

void VdxAdoptImage(CImage* image) {
  if (!image) return;
  CallerImages& c = Callers();
  std::lock_guard<std::mutex> guard(c.lock);
  c.images.insert(image);
}

CImage* VdxFindCallerImage(const void* data) {
  CImage* image = CImage::FromImageData(data);
  if (!image) return nullptr;
  CallerImages& c = Callers();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.images.count(image) ? image : nullptr;
}

size_t VdxCallerImageCount() {
  CallerImages& c = Callers();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.images.size();
}

namespace {

// Deletes a caller's image (it leaves the set first).
void DeleteCallerImage(CImage* image) {
  {
    CallerImages& c = Callers();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.images.erase(image)) return;
  }
  delete image;
}

CImage* NewCallerImage(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerSample <= 0 || samplesPerPixel <= 0) Fail(VDX_BADPARM);
  std::unique_ptr<CImage> image(new (std::nothrow) CImage);
  CImage local;
  if (!image || !local.CreateSamples(width, height, bitsPerSample, samplesPerPixel) || !local.GetImage())
    Fail(VDX_NOMEM);
  image->TakeOver(local);
  VdxAdoptImage(image.get());
  return image.release();
}

}  // namespace

extern "C" {

void* __stdcall VdxCreateImageClass(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel) {
  VdxSetLastError(0);
  CImage* image = nullptr;
  VdxGuard([&] {
    image = NewCallerImage(width, height, bitsPerSample, samplesPerPixel);
    return 0;
  });
  return image;
}

tagQELIMAGEINFO2* __stdcall VdxCreateImageEx(int32_t width, int32_t height, int32_t bitsPerSample,
                                             int32_t samplesPerPixel) {
  CImage* image = static_cast<CImage*>(VdxCreateImageClass(width, height, bitsPerSample, samplesPerPixel));
  return image ? static_cast<tagQELIMAGEINFO2*>(image) : nullptr;
}

static int CreateImageUntraced(QELIMAGEINFO* record) {
  if (!record) return NullArgument();
  return VdxGuard([&] {
    tagQELIMAGEINFO2* created = VdxCreateImageEx(record->lWidth, record->lHeight, record->lBps, record->lSpp);
    if (!created) Fail(VdxGetLastError());
    CImage* image = static_cast<CImage*>(created);
    if (record->lXResolution != 0 && record->lYResolution != 0)
      image->SetResolution(record->lXResolution, record->lYResolution);
    std::memcpy(record, created, sizeof(QELIMAGEINFO));
    return 0;
  });
}

static int ReleaseImageUntraced(QELIMAGEINFO* record) {
  VdxSetLastError(0);
  if (!record) return 0;
  VdxGuard([&] {
    if (!record->lpImage || record->tImageSize == 0) return 0;
    if (CImage* owner = VdxFindCallerImage(record->lpImage)) DeleteCallerImage(owner);
    record->lpImage = nullptr;
    record->tImageSize = 0;
    record->lSync = 0;
    return 0;
  });
  return 0;
}

// Image creation reports its result to the tracer; the release, its call and result.
int __stdcall VdxCreateImage(QELIMAGEINFO* record) {
  VdxTraceCall trace;
  return trace.Status(CreateImageUntraced(record));
}

int __stdcall VdxReleaseImage(QELIMAGEINFO* record) {
  VdxTraceCall trace;
  trace->ReleaseImage(record);
  return trace.Status(ReleaseImageUntraced(record));
}

int __stdcall VdxLoadImage(QELIMAGEINFO* record, const char* path, uint32_t reserved, int32_t fileType) {
  if (!record) return NullArgument();
  VDXOPTIONS options = {sizeof(VDXOPTIONS), fileType, 0, reserved, 0};
  return VdxLoadImageEx(record, &options, path);
}

int __stdcall VdxLoadImageEx(QELIMAGEINFO* record, VDXOPTIONS* options, const char* path) {
  if (!record || !path || !options) return NullArgument();
  return VdxGuard([&] {
    ImageFilePtr file(CreateInternalImageFile(options->nFileType, 0));
    if (!file) Fail(VDX_BADFILE);
    file->SetProperty(IMAGEFILE_PROP_IMAGERECORD, reinterpret_cast<intptr_t>(record));
    // No reader that a file type chooses takes a compression from the caller; the record's word
    // past its 52 bytes is not read (a short record says 68 once a create call has filled it).
    file->SetProperty(IMAGEFILE_PROP_COMPRESSION, 0);
    CQelFile source;
    source.SetAccessRead();
    source.SetModeOpenExisting();
    if (!source.Open(path)) Fail(VDX_BADFILE);
    CVdxCoreImage result;
    if (!file->ReadFromFile(&source, &result)) Fail(VDX_BADFILE);
    file.reset();
    MakeBiLevelMinIsWhite(result);
    HandOver(record, result);
    return 0;
  });
}

int __stdcall VdxSaveImage(QELIMAGEINFO* record, const char* path, uint32_t reserved, int32_t fileType) {
  if (!record) return NullArgument();
  int32_t compression = VDX_COMP_NONE;
  if (record->lBps == 1)
    compression = fileType == VDX_FILETYPE_TIFF ? VDX_COMP_G4 : VDX_COMP_NONE;
  else if (record->lBps == 8)
    compression = VDX_COMP_JPEG;
  VDXOPTIONS options = {sizeof(VDXOPTIONS), fileType, compression, reserved, 75};
  return VdxSaveImageEx(record, &options, path);
}

int __stdcall VdxSaveImageEx(QELIMAGEINFO* record, VDXOPTIONS* options, const char* path) {
  if (!record || !path || !options) return NullArgument();
  return VdxGuard([&] {
    CImage* owner = OwnerOf(record, VDX_BADPARM);
    if (owner->GetSync() == 0 && (owner->nFileType != 0 || owner->nCompType != 0)) Fail(VDX_BADPARM);  // a stream
    ImageFilePtr file(CreateInternalImageFile(options->nFileType, options->nCompType));
    if (!file) return int(VDX_NOMEM);
    CImage copy;  // the caller's image is never changed
    if (!copy.CopyFrom(*owner)) Fail(VDX_NOMEM);
    copy.SetMinIsWhite(owner->GetMinIsWhite());
    if (options->nCompType == VDX_COMP_JPEG) WidenForJpeg(copy);
    CQelFile target;
    target.SetModeCreateAlways();
    if (!target.Open(path)) Fail(VDX_BADFILE);
    // A file that could not be written whole is not left under the name.
    bool written = false;
    try {
      CVdxCoreImage core(reinterpret_cast<const QELIMAGEINFO*>(static_cast<tagQELIMAGEINFO2*>(&copy)));
      file->SetProperty(IMAGEFILE_PROP_COMPRESSION, options->nCompType);
      file->SetProperty(IMAGEFILE_PROP_JPEGQUALITY, options->nJpegQuality);
      written = file->WriteToFile(&target, &core) != 0;
    } catch (...) {
      file.reset();
      target.Close();
      DeleteFileA(path);
      throw;
    }
    file.reset();
    target.Close();
    if (!written) {
      DeleteFileA(path);
      Fail(VDX_BADFILE);
    }
    return 0;
  });
}

int __stdcall VdxCompImage(QELIMAGEINFO* record, VDXOPTIONS* options) {
  if (!record || !options) return NullArgument();
  std::lock_guard<std::mutex> codec(g_codecLock);
  return VdxGuard([&] {
    CImage* owner = OwnerOf(record, VDX_BADPARM);
    if (owner->GetSync() == 0 && (owner->nFileType != 0 || owner->nCompType != 0)) Fail(VDX_BADPARM);  // a stream
    // The class is chosen first: a combination without one leaves the image as it was.
    ImageFilePtr file(CreateInternalImageFile(options->nFileType, options->nCompType));
    if (!file) return int(VDX_NOMEM);
    if (options->nCompType == VDX_COMP_JPEG) WidenForJpeg(*owner);
    CQelLargeMemFile memory;
    memory.SetMemoryLimit(kCompressMemoryLimit);
    QELIMAGEINFO description;
    std::memcpy(&description, static_cast<tagQELIMAGEINFO2*>(owner), sizeof description);
    CVdxCoreImage core(&description);
    file->SetProperty(IMAGEFILE_PROP_COMPRESSION, options->nCompType);
    file->SetProperty(IMAGEFILE_PROP_JPEGQUALITY, options->nJpegQuality);
    if (!file->WriteToFile(&memory, &core)) Fail(VDX_BADFILE);
    file.reset();
    const DWORD length = memory.GetLength();
    CBuffer stream;
    if (!stream.SetSize(length)) Fail(VDX_NOMEM);
    if (memory.Seek(0, FILE_BEGIN) != 0 || memory.Read(stream.GetData(), length) != length) Fail(VDX_BADFILE);
    owner->nFileType = options->nFileType;
    owner->nCompType = options->nCompType;
    owner->nJpegQuality = options->nJpegQuality;
    owner->AttachBuffer(stream);
    owner->lSync = 0;
    CopyDescription(record, static_cast<tagQELIMAGEINFO2*>(owner));
    return 0;
  });
}

int __stdcall VdxDecompImage(QELIMAGEINFO* record) {
  if (!record) return NullArgument();
  std::lock_guard<std::mutex> codec(g_codecLock);
  return VdxGuard([&] {
    CImage* owner = OwnerOf(record, VDX_BADFILE);
    ImageFilePtr file(CreateInternalImageFile(owner->nFileType, owner->nCompType));
    if (!file) Fail(VDX_BADFILE);
    // The stream is described by its owner, never by what the caller's record says of it.
    const tagQELIMAGEINFO2* held = owner;
    file->SetProperty(IMAGEFILE_PROP_IMAGERECORD, reinterpret_cast<intptr_t>(held));
    file->SetProperty(IMAGEFILE_PROP_COMPRESSION, owner->nCompType);
    CQelMemFile source(owner->GetImage(), owner->GetImageSize());
    CVdxCoreImage result;
    if (!file->ReadFromFile(&source, &result)) Fail(VDX_BADFILE);
    file.reset();
    // A bare stream carries no resolution: the page keeps the one it had.
    if (result.GetXResolution() == 0 && result.GetYResolution() == 0)
      result.SetResolution(owner->GetXResolution(), owner->GetYResolution());
    MakeBiLevelMinIsWhite(result);
    HandOver(record, result);
    return 0;
  });
}

int __stdcall VdxGetPageNumber(const char* path, int32_t* count, int32_t fileType) {
  if (!path || !count) return NullArgument();
  return VdxGuard([&] {
    ImageFilePtr file(CreateInternalImageFile(fileType, 0));
    if (!file) Fail(VDX_BADFILE);
    if (!file->Open(path)) Fail(VDX_BADFILE);
    intptr_t pages = 0;
    file->GetProperty(IMAGEFILE_PROP_PAGENUMBER, &pages);
    file->Close();
    *count = int32_t(pages);
    return 0;
  });
}

}  // extern "C"
