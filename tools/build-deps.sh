#!/usr/bin/env bash
# Cross-builds the third-party libraries that Debian ships only as sources (static, cached):
#   libjpeg-turbo for i686 and x86_64;
#   libtiff for x86_64, only its CCITT codecs, for the Group 4 benchmark (never linked into a
#   product module), in its own prefix DEPS_DIR/libtiff-x86_64.
# Usage: build-deps.sh DEPS_DIR [main]
#   main        only what the main job needs (libjpeg-turbo for x86_64)
set -euo pipefail
deps=$1
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$deps/src"

fetch_source() {  # fetch_source PACKAGE -> prints the unpacked folder
  local pkg=$1
  local dir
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
  [ -n "$dir" ] || { echo "could not fetch the $pkg source package" >&2; exit 1; }
  echo "$dir"
}

build_jpeg() {  # build_jpeg ARCH(i686|x86_64)
  local arch=$1 out="$deps/$1"
  [ -f "$out/lib/libjpeg.a" ] && return 0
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
  [ -f "$out/lib/libtiff.a" ] && return 0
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
  build_jpeg x86_64
  exit 0
fi
build_jpeg i686
build_jpeg x86_64
build_tiff x86_64
