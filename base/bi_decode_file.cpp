// The decoder's file access, through the library's file class.
#include "bi_decode.h"
#include "qel_file.h"

long CBiDecode::Read(void* buffer, long count) {
  if (!m_file || !buffer || count <= 0) return 0;
  return long(m_file->Read(buffer, DWORD(count)));
}

long CBiDecode::Seek(long offset, int origin) {
  if (!m_file) return -1;
  DWORD position;
  if (origin == 1 && offset < 0) {  // the file takes distances as unsigned offsets
    DWORD current = m_file->GetPosition();
    if (current == INVALID_SET_FILE_POINTER || DWORD(-offset) > current) return -1;
    position = m_file->Seek(LONG(current - DWORD(-offset)), FILE_BEGIN);
  } else {
    position = m_file->Seek(offset, DWORD(origin));
  }
  return position == INVALID_SET_FILE_POINTER ? -1 : long(position);
}
