// The few calls of the Windows C runtime's <io.h> that the host's INI file makes, natively.
#pragma once
#include <cerrno>
#include <cstdio>
#include <unistd.h>

inline int _chsize_s(int fd, long long size) { return ftruncate(fd, off_t(size)) == 0 ? 0 : errno; }
#define _fileno fileno
