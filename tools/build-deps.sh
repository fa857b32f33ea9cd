#!/usr/bin/env bash
# Cross-builds the third-party libraries that Debian ships only as sources (static, cached):
#   libjpeg-turbo for i686 and x86_64.
# Usage: build-deps.sh DEPS_DIR
set -euo pipefail
deps=$1
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$deps/src"

fetch_source() {  # fetch_source PACKAGE -> prints the unpacked folder
  local pkg=$1
  local dir
  dir=$(find "$deps/src" -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  if [ -z "$dir" ]; then
    (cd "$deps/src" && { apt-get source -qq "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get source -qq "$pkg" >/dev/null; }; })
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

build_jpeg i686
build_jpeg x86_64
