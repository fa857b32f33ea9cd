#!/usr/bin/env bash
# The project's one entry point.
#   run.sh setup          install what is missing and build the third-party libraries
#   run.sh build          setup, then configure and build both trees
#   run.sh test [ARGS]    build, then run every test under Wine (ARGS go to ctest, e.g. -L base)
#   run.sh main           build, then run the main job against the scanner emulator
#   run.sh bench          build, then run the benchmarks
# BUILD_DIR (default ./build) holds both trees, the third-party libraries and the Wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
# Compiler cache hits across clones: paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
prefix=$build/wineprefix

setup() {
  bash "$root/tools/setup-packages.sh"
  bash "$root/tools/build-deps.sh" "$build/deps"
}

configure_tree() {  # configure_tree ARCH(x86|x64) TRIPLE_ARCH(i686|x86_64) TESTS(ON|OFF)
  local arch=$1 tarch=$2 tests=$3 dir=$build/$1
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Configured every time (quick when nothing changed), so new module folders are picked up.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$tarch.cmake" \
      -DKT_ARCH="$arch" -DKT_BUILD_TESTS="$tests" -DKT_DEPS_DIR="$build/deps/$tarch" \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/tools/wine-run.sh;$prefix" \
      "${launcher[@]}" >"$build/configure-$arch.log" 2>&1 || { cat "$build/configure-$arch.log"; exit 1; }
}

build_all() {
  setup
  # x86: the 32-bit deliverables. x64: the 64-bit deliverables, and every module again in
  # 64-bit for the tests, which run under 64-bit Wine.
  configure_tree x86 i686 OFF
  configure_tree x64 x86_64 ON
  cmake --build "$build/x86" -j "$jobs"
  cmake --build "$build/x64" -j "$jobs"
}

# Starts Xvfb on a free display for the programs that open windows; stopped by cleanup.
xvfb_pid=
start_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return 0; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}

run_tests() {
  build_all
  start_display
  trap cleanup EXIT
  "$root/tools/wine-run.sh" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true  # create the prefix once
  cd "$build/x64"
  ctest --output-on-failure -j "$jobs" "$@"
}

run_main() {
  build_all
  start_display
  trap cleanup EXIT
  if [ -f "$build/x64/bin/ktscan.exe" ]; then
    "$root/tools/wine-run.sh" "$prefix" "$build/x64/bin/ktscan.exe" "$@"
  else
    echo "Everything is built (32-bit deliverables in $build/x86/bin, 64-bit in $build/x64/bin)."
    echo "No scan is available yet: the driver cannot scan a batch in this build."
  fi
}

run_bench() {
  build_all
  trap cleanup EXIT
  local found=0
  for b in "$build"/x64/bin/*_bench.exe; do
    [ -e "$b" ] || continue
    found=1
    echo "== $(basename "$b" .exe)"
    "$root/tools/wine-run.sh" "$prefix" "$b"
  done
  [ "$found" = 1 ] || echo "no benchmarks are built yet"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  setup) setup ;;
  build) build_all ;;
  test) run_tests "$@" ;;
  main) run_main "$@" ;;
  bench) run_bench "$@" ;;
  *) sed -n '2,8p' "$0"; exit 2 ;;
esac
