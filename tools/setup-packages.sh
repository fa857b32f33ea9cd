#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run script need. Idempotent: does
# nothing when everything is present.
set -euo pipefail

PKGS=(
  cmake ninja-build ccache nasm make python3 git
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth x11-utils
  libtiff-tools libjpeg-turbo-progs imagemagick libxml2-utils srecord icoutils python3-pefile
  googletest libz-mingw-w64-dev dpkg-dev fonts-dejavu-core
  fonts-ocr-a fonts-ocr-b libfreetype-dev pkg-config
  stress-ng
  clang libclang-rt-14-dev libjpeg62-turbo-dev
)

need=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    need+=("$p")
  fi
done

# Source entries, for the libraries we cross-build from Debian's own sources.
srcfile=/etc/apt/sources.list.d/project-src.sources
if [ ! -f "$srcfile" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$srcfile"
  need_update=1
fi

if [ "${#need[@]}" -gt 0 ] || [ "${need_update:-0}" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
