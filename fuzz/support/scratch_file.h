// A file of the harness's own in memory-backed storage, rewritten for each input: for parsers
// that read their data only through a path.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string ScratchFolder() {
  static const std::string folder = [] {
    std::string f = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/ktfuzz-" : "/tmp/ktfuzz-") + std::to_string(getpid());
    mkdir(f.c_str(), 0700);
    return f;
  }();
  return folder;
}

// Writes `size` bytes to `path`; false when it could not.
inline bool WriteScratch(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
