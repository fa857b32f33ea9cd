#!/usr/bin/env bash
# Cross-builds the third-party libraries that Debian ships only as sources (static, cached):
#   libjpeg-turbo for i686 and x86_64;
#   libtiff for x86_64, only its CCITT codecs, for the Group 4 benchmark (never linked into a
#   product module), in its own prefix DEPS_DIR/libtiff-x86_64.
# Usage: build-deps.sh DEPS_DIR [main|bench]
#   main        only what the main job needs (libjpeg-turbo for x86_64)
#   bench       libtiff too (the benchmarks only)
# Each library is built once per machine and kept in KT_DEPS_CACHE (default ~/.cache/kt-deps),
# keyed by this script, the toolchain files and the compiler; a fresh clone copies it from there.
set -euo pipefail
deps=$1
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$deps/src"
cache_key=$({ cat "$here/tools/build-deps.sh" "$here"/cmake/toolchain-*.cmake
              x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -n 1
              i686-w64-mingw32-g++-posix --version 2>/dev/null | head -n 1; } | sha256sum | cut -c1-16)
cache=${KT_DEPS_CACHE:-$HOME/.cache/kt-deps}/$cache_key

# cached NAME BUILDER ARCH: the prefix DEPS_DIR/NAME from the machine's cache, or built by
# BUILDER ARCH and then kept there. Parallel clones take a lock, so one builds and the rest copy.
cached() {
  local name=$1 builder=$2 arch=$3 out="$deps/$1"
  [ -e "$out/.complete" ] && return 0
  mkdir -p "$cache"
  (
    flock 9
    if [ ! -e "$cache/$name/.complete" ]; then
      rm -rf "$out"
      "$builder" "$arch"
      touch "$out/.complete"
      rm -rf "$cache/$name.tmp" && cp -a "$out" "$cache/$name.tmp" && mv "$cache/$name.tmp" "$cache/$name"
    else
      rm -rf "$out" && cp -a "$cache/$name" "$out"
      echo "took $name from $cache"
    fi
  ) 9>"$cache/$name.lock"
}

fetch_source() {  # fetch_source PACKAGE -> prints the unpacked folder (one fetch at a time)
  local pkg=$1
  local dir
  exec 7>"$deps/src/.lock"
  flock 7
  dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  if [ -z "$dir" ]; then
    (cd "$deps/src" && { apt-get source -qq "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get source -qq "$pkg" >/dev/null 2>&1; }; }) || true
    dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  fi
  if [ -z "$dir" ]; then
    # A mirror may lack the newest source version: try the other versions the index lists.
    local v
    for v in $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
      (cd "$deps/src" && apt-get source -qq "$pkg=$v" >/dev/null 2>&1) && break
    done
    dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  fi
  exec 7>&-
  [ -n "$dir" ] || { echo "could not fetch the $pkg source package" >&2; exit 1; }
  echo "$dir"
}

build_jpeg() {  # build_jpeg ARCH(i686|x86_64)
  local arch=$1 out="$deps/$1"
  local src
  src=$(fetch_source libjpeg-turbo)
  local bdir="$deps/build-jpeg-$arch"
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$deps/jpeg-$arch.log" 2>&1
  cmake --build "$bdir" >>"$deps/jpeg-$arch.log" 2>&1
  cmake --install "$bdir" >>"$deps/jpeg-$arch.log" 2>&1
  rm -rf "$bdir"
  echo "built libjpeg-turbo for $arch"
}

build_tiff() {  # build_tiff ARCH(x86_64)
  local arch=$1 out="$deps/libtiff-$1"
  local src
  src=$(fetch_source tiff)
  local bdir="$deps/build-tiff-$arch"
  rm -rf "$bdir"
  local off=()
  for o in zlib libdeflate pixarlog jpeg old-jpeg jpeg12 jbig lerc lzma zstd webp cxx \
           tiff-tools tiff-tests tiff-contrib tiff-docs; do
    off+=("-D$o=OFF")
  done
  cmake -S "$src" -B "$bdir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -Dccitt=ON "${off[@]}" >"$deps/tiff-$arch.log" 2>&1
  cmake --build "$bdir" --target tiff >>"$deps/tiff-$arch.log" 2>&1
  mkdir -p "$out/lib" "$out/include"
  cp "$bdir"/libtiff/libtiff.a "$out/lib/"
  cp "$src"/libtiff/tiffio.h "$src"/libtiff/tiff.h "$src"/libtiff/tiffvers.h \
     "$bdir"/libtiff/tiffconf.h "$out/include/"
  rm -rf "$bdir"
  echo "built libtiff for $arch"
}

if [ "${2:-}" = main ]; then
  cached x86_64 build_jpeg x86_64
  exit 0
fi
# Side by side (each a build of its own, each with its own lock).
cached i686 build_jpeg i686 &
i686=$!
cached x86_64 build_jpeg x86_64
wait "$i686"
if [ "${2:-}" = bench ]; then
  cached libtiff-x86_64 build_tiff x86_64
fi
