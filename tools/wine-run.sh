#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix. Used by CTest as the cross-compiling
# emulator and by the run script. The prefix is created on first use.
# Usage: wine-run.sh [--win32] PREFIX PROGRAM [ARGS...]
#   --win32     a 32-bit program in a 32-bit prefix (32-bit Wine)
# KT_WINEPREFIX, when set, replaces PREFIX (the 32-bit test guest brings its own ready prefix).
# KT_OWN_DESKTOP=1 (a test program whose windows must keep the activation) with KT_OWN_DESKTOPS
# ("PREFIX|DISPLAY ...", set by the run script, each prefix with its own running server and desktop):
# the program takes one of those for its whole run, waiting for one when all are taken, so that
# no other program's window can take the activation from it.
set -euo pipefail
arch=win64 wine=/usr/lib/wine/wine64
if [ "${1:-}" = --win32 ]; then
  arch=win32 wine=/usr/lib/wine/wine
  shift
fi
prefix=${KT_WINEPREFIX:-$1}; shift
if [ "${KT_OWN_DESKTOP:-}" = 1 ] && [ -n "${KT_OWN_DESKTOPS:-}" ]; then
  read -r -a worlds <<<"$KT_OWN_DESKTOPS"
  taken=
  for world in "${worlds[@]}"; do
    exec 8>"${world%%|*}.own.lock"
    if flock -n 8; then taken=$world; break; fi
    exec 8>&-
  done
  if [ -z "$taken" ]; then
    taken=${worlds[0]}
    exec 8>"${taken%%|*}.own.lock"
    flock 8
  fi
  # What the program starts stays with it.
  prefix=${taken%%|*}
  export KT_WINEPREFIX=$prefix DISPLAY=${taken#*|}
  unset KT_OWN_DESKTOP KT_OWN_DESKTOPS
fi
export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
# winedbg off: a program that crashes ends with the exception code rather than 0.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winedbg.exe=d"
# A prefix is made when its system folder holds kernel32: on a loaded machine wineboot can end
# having written the registry but not the system folder, and such a prefix is made again.
made="$prefix/drive_c/windows/system32/kernel32.dll"
if [ ! -f "$made" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Only one process creates the prefix; the others wait for it.
  exec 9>"$prefix.lock"
  flock 9
  for attempt in 1 2 3; do
    [ -f "$made" ] && break
    [ "$attempt" = 1 ] || { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
    "$wine" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  done
  flock -u 9
fi
exec "$wine" "$@"
