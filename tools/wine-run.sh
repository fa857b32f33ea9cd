#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix. Used by CTest as the cross-compiling
# emulator and by the run script. The prefix is created on first use.
# Usage: wine-run.sh [--win32] PREFIX PROGRAM [ARGS...]
#   --win32     a 32-bit program in a 32-bit prefix (32-bit Wine)
# KT_WINEPREFIX, when set, replaces PREFIX (the 32-bit test guest brings its own ready prefix).
set -euo pipefail
arch=win64 wine=/usr/lib/wine/wine64
if [ "${1:-}" = --win32 ]; then
  arch=win32 wine=/usr/lib/wine/wine
  shift
fi
prefix=${KT_WINEPREFIX:-$1}; shift
export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
# winedbg off: a program that crashes ends with the exception code rather than 0.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winedbg.exe=d"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Only one process creates the prefix; the others wait for it.
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  flock -u 9
fi
exec "$wine" "$@"
