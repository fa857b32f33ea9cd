#!/usr/bin/env bash
# The load check: runs the test command several times in a row while stress-ng keeps every core
# of this machine busy, and prints each run's result and time. The tests must pass however loaded
# the machine is.
# Usage: loadcheck.sh [RUNS (default 3)] [CTEST ARGS...]
#   Each run's whole output goes to BUILD_DIR/loadcheck-N.log (BUILD_DIR default ./build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=3
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
mkdir -p "$build"
bash "$root/tools/setup-packages.sh"
command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 1; }

stress-ng --cpu 0 --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
echo "stress-ng keeps all $(nproc) cores busy (process $stress_pid)"

failed=0
for n in $(seq 1 "$runs"); do
  out=$build/loadcheck-$n.log
  t0=$SECONDS rc=0
  bash "$root/tools/run.sh" test "$@" >"$out" 2>&1 || rc=$?
  summary=$(grep -E '^== 64-bit tests: ' "$out" | tail -n 1 || true)
  echo "run $n: $([ $rc = 0 ] && echo passed || echo FAILED) in $((SECONDS - t0)) s${summary:+ (${summary#== })}; log $out"
  if [ $rc != 0 ]; then
    failed=1
    grep -E 'tests passed|The following tests FAILED|^\s+[0-9]+ - |\*\*\*Failed|Timeout|FAILED' "$out" | tail -n 20 || true
  fi
done
exit $failed
