#!/usr/bin/env bash
# Runs a Windows program in the run's Wine prefix and then in each prefix of its own desktops
# (KT_OWN_DESKTOPS, "PREFIX|DISPLAY ...", set by the run script), one after the other: a setting
# the tests need in every prefix they may be given.
# Usage: wine-every-world.sh WINE-RUN [--win32] PREFIX PROGRAM [ARGS...]   (WINE-RUN: tools/wine-run.sh)
set -euo pipefail
unset KT_OWN_DESKTOP
worlds=${KT_OWN_DESKTOPS:-}
unset KT_OWN_DESKTOPS
"$@"
for world in $worlds; do
  KT_WINEPREFIX=${world%%|*} DISPLAY=${world#*|} "$@"
done
