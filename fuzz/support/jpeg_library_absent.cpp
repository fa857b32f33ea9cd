// The JPEG codec library in the fuzzing tree: never found, so JPEG pages fail as they do when
// the library is missing.
#include "qel_jpeg_library.h"

CQelJpegLibrary::CQelJpegLibrary() : m_module(nullptr) {}
CQelJpegLibrary::~CQelJpegLibrary() {}
QELJPEG_SAVE CQelJpegLibrary::GetSave() const { return nullptr; }
QELJPEG_READ CQelJpegLibrary::GetRead() const { return nullptr; }
