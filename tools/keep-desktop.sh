#!/usr/bin/env bash
# Starts a desktop keeper for a test run and returns once it has its window; the keeper goes on
# and holds the Wine desktop open until the run's server ends. A keeper whose window could not be
# made (Wine gives its desktop's start a few seconds, too few on a loaded machine, and that
# process then stays without a display) ends at once; a fresh one is started, up to eight times.
# Usage: keep-desktop.sh OUT COMMAND...
#   OUT gets the keeper's output, OUT.earlier each failed try's, OUT.pid the keeper's process id.
#   Ends with 1, naming OUT, when no try got a window.
set -u
out=$1
shift
: >"$out.earlier"
rm -f "$out.pid"
for try in 1 2 3 4 5 6 7 8; do
  "$@" >"$out" 2>&1 &
  pid=$!
  while ! grep -q "^ready\|^no desktop" "$out" && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
  if grep -q "^ready" "$out"; then
    echo "$pid" >"$out.pid"
    exit 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  { echo "== try $try"; cat "$out"; } >>"$out.earlier"
done
echo "no Wine desktop after eight tries; see $out and $out.earlier" >&2
exit 1
