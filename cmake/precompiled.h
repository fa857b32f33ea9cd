// The system headers most of the tree's sources include, read once per tree instead of once per
// source (cmake/KtPrecompiled.cmake): a source compiles in about half the time.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>
