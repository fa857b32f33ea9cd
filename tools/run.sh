#!/usr/bin/env bash
# The project's one entry point.
#   run.sh setup          install what is missing and build the third-party libraries
#   run.sh build          setup, then configure and build both trees
#   run.sh test [ARGS]    build, then run every test under Wine (ARGS go to ctest, e.g. -L base); the
#                         32-bit tests run beside the 64-bit ones. On a machine of fewer than eight
#                         cores only the 32-bit tests named in tools/x86-quick-tests.txt are built
#                         and run (the output says so)
#   run.sh test --x86-all [ARGS]
#                         the same with every 32-bit test, whatever the machine
#   run.sh test --x64-only [ARGS]
#                         only the 64-bit tree: build the test programs ARGS select (all when
#                         none), run them; no 32-bit build, no emulated machine (e.g. -R base_tests)
#   run.sh main [ARGS]    build what the main job needs, then scan a batch from the scanner emulator
#                         (tools/ktscan: --model, --count, --mode bw|grey|colour, --out FOLDER)
#   run.sh host [--model KT-70|KT-40|KT-S1] [--count N] [--out FOLDER]
#                         a batch from the host stand-in through the scanner plug-in, the driver
#                         and the model's scanner layer to the scanner emulator: prints a line per
#                         item and a summary; FOLDER (default BUILD_DIR/host-out) gets the images
#                         as the host got them, the item documents and the call record
#   run.sh oldhost [--model KT-70|KT-40] [--count N] [--out FOLDER]
#                         the same through the older host's stand-in and the older plug-in, with an
#                         endorsement and a few pass-through requests (default BUILD_DIR/oldhost-out)
#   run.sh bench [NAME [ARGS...]]
#                         build, then build and run the benchmarks (the target kt_benches); with
#                         NAME (e.g. plugin_bench) only that one, with ARGS (e.g. plugin_bench 2000)
#   run.sh pages [--model KT-70|KT-40|KT-S1] [--network] [--certificate-dialog] [--lang LOCALE]
#                [--shot FILE.png]
#                         show the still-image property page of the model's library against the
#                         scanner emulator (--shot: save the filled page as PNG and close it;
#                         --network: KT-S1's test build with its network section; --certificate-
#                         dialog: its certificate dialog; --lang: a user locale such as ar_SA)
#   run.sh shots          pictures of every settings page and dialog template, in English and German
#   run.sh fuzz [TARGET...] [--time SECONDS] [--wine]
#                         build the native sanitizer tree (build/native) and fuzz its harnesses
#                         (fuzz/README.md)
#   run.sh svc COMMAND... run the service tool's device engine against the scanner emulator
#                         (tools/ktsvc: identify, boot, reset, counters, clear-counters,
#                         serial [TEXT], params, flash-read ADDR LEN FILE, mot2bin IN.mot OUT.bin;
#                         KT_EMULATOR_MODEL=KT-40 for the other model)
#   run.sh tool [--model KT-70|KT-40] [--key WORD] [--lang de] [--screenshot FILE.png]
#                         start the service tool KT40_70Tool against the scanner emulator (the
#                         64-bit build; --key: the access word in its key file, else the Password
#                         dialog asks; --lang de: the German localisation file and user language;
#                         --screenshot: on a display of its own, save its first window and close it)
#   run.sh flex [--model KT-70|KT-40|KT-S1] [--script FILE]
#                         start the host control test program BrenvikFlex from a run folder of its
#                         own (build/flex-run: program, scanning control, current plug-in, driver and
#                         layers in "API Files", the emulator's sti.dll), the control registered in
#                         the prefix, against the scanner emulator (64-bit build; --script: the
#                         control's scripted mode with that script instead of the plug-in; the
#                         script's lines "plugin", "images FOLDER", "batch", "close": one batch
#                         through the plug-in, its images into FOLDER, then the program closed)
#   run.sh logprefs       start the log preference editor ZorLogPreferenceEditor (64-bit build; a
#                         segment "Varrow" is made when the prefix has none)
# BUILD_DIR (default ./build) holds both trees, the third-party libraries and the Wine prefix.
# What the set-up and the builds print goes to BUILD_DIR/build.log; the terminal shows one line
# per phase, and the end of the log when a phase fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
# Compiler cache hits across clones: paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# The sources start with precompiled headers (cmake/KtPrecompiled.cmake), which the compiler cache
# takes only with this sloppiness (no source of the tree reads the compile time); it keeps their
# hashes (the inode cache) instead of reading them for every source, and on a miss it compiles
# at once (depend mode: no preprocessor run first; hits come from the dependency list).
export CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_INODECACHE=1 CCACHE_DEPEND=1
prefix=$build/wineprefix
prefix32=$build/wineprefix32
log=$build/build.log
: >"$log"

# phase TITLE COMMAND...: runs COMMAND with its output in the log, showing one line for it (with
# the build's progress while it runs, on a terminal); on a failure, the end of the log.
phase() {
  local title=$1 t0=$SECONDS rc=0 pid step=
  shift
  printf '\n==== %s\n' "$title" >>"$log"
  local start; start=$(wc -c <"$log")
  if [ -t 1 ]; then
    "$@" >>"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      step=$(tail -c +$((start + 1)) "$log" | tail -c 4000 | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1 || true)
      printf '\r\033[K%s ... %s %d s' "$title" "$step" $((SECONDS - t0))
      sleep 1
    done
    wait "$pid" || rc=$?
    printf '\r\033[K'
  else
    "$@" >>"$log" 2>&1 || rc=$?
  fi
  step=$(tail -c +$((start + 1)) "$log" | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1 | tr -d '[]' | cut -d/ -f2 || true)
  if [ "$rc" = 0 ]; then
    echo "$title: done${step:+ ($step steps)} in $((SECONDS - t0)) s"
    return 0
  fi
  echo "$title: FAILED after $((SECONDS - t0)) s; the end of $log:"
  # A build's first error and what follows it, else the last lines.
  local failed
  failed=$(tail -c +$((start + 1)) "$log" | grep -n -m 1 '^FAILED: ' | cut -d: -f1 || true)
  if [ -n "$failed" ]; then
    tail -c +$((start + 1)) "$log" | tail -n +"$failed" | head -n 60
  else
    tail -n 40 "$log"
  fi
  exit "$rc"
}

setup_done= packages_done=
setup() {  # setup [main|bench]: with "main", only the libraries the main job needs; with "bench",
  # those of the benchmarks too (once a run)
  [ -n "$setup_done" ] && return 0
  setup_done=1
  setup_packages
  phase "third-party libraries" "${beside[@]}" bash "$root/tools/build-deps.sh" "$build/deps" "$@"
}
setup_packages() {
  [ -n "$packages_done" ] && return 0
  packages_done=1
  phase "set-up (packages)" bash "$root/tools/setup-packages.sh"
}

configure_tree() {  # configure_tree ARCH(x86|x64) TRIPLE_ARCH(i686|x86_64) TESTS(ON|OFF) [CMAKE ARGS...]
  local arch=$1 tarch=$2 tests=$3 dir=$build/$1
  shift 3
  local launcher=() emulator="$root/tools/wine-run.sh;$prefix" scale=${KT_TEST_TIME_SCALE:-1} own=ON
  if [ "$arch" = x86 ]; then
    emulator="$root/tools/wine-run.sh;--win32;$prefix32"
    # Tests that run in the emulated machine get the longer limits its hang guard gets. Only the
    # 64-bit runs and the emulated machine's give programs a desktop of their own.
    own=OFF
    [ "$(x86_mode_planned)" = guest ] && scale=${KT_TEST_TIME_SCALE:-5} own=ON
  fi
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Configured every time (quick when nothing changed), so new module folders are picked up. The
  # code model of CMake's file API is asked for (tools/check_test_dependencies.py reads it).
  mkdir -p "$dir/.cmake/api/v1/query"
  : >"$dir/.cmake/api/v1/query/codemodel-v2"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$tarch.cmake" \
      -DKT_ARCH="$arch" -DKT_BUILD_TESTS="$tests" -DKT_DEPS_DIR="$build/deps/$tarch" \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=$emulator" -DKT_TEST_TIME_SCALE="$scale" -DKT_TEST_OWN_DESKTOPS=$own \
      "${launcher[@]}" "$@"
}

# A test run that makes the emulated machine or runs the 32-bit tests in it beside the builds gives
# the builds the lower priority: that machine's build and its run are the run's longest path.
beside=()
build_tree() {  # build_tree ARCH [TARGETS...]
  local arch=$1 dir=$build/$1 targets=()
  shift
  [ $# -gt 0 ] && targets=(--target "$@")
  "${beside[@]}" cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

build_all() {  # build_all [CTEST ARGS...]: both trees (build_x86, then the 64-bit tree)
  build_x86 "$@"
  phase "build the 64-bit tree (build/x64)" build_tree x64
}
build_x86() {  # build_x86 [CTEST ARGS...]: configures both trees and builds the 32-bit one; with
  # arguments, its deliverables (everything but its test programs) and only the test programs of
  # the tests they select
  setup
  # x86: the 32-bit deliverables with their tests. x64: the 64-bit deliverables, and every module
  # again in 64-bit with the same tests, which run under 64-bit Wine.
  local all86=ON targets
  [ $# -gt 0 ] && all86=OFF
  phase "configure the 32-bit tree (build/x86)" configure_tree x86 i686 ON -DKT_TEST_PROGRAMS_IN_ALL=$all86
  phase "configure the 64-bit tree (build/x64)" configure_tree x64 x86_64 ON
  if [ $# -gt 0 ]; then
    targets=$(test_programs x86 "$@" 2>/dev/null || true)
    # shellcheck disable=SC2086
    phase "build the 32-bit tree (build/x86: the deliverables, $(echo $targets | wc -w) test program(s))" \
      build_tree x86 all $targets
  else
    phase "build the 32-bit tree (build/x86)" build_tree x86
  fi
}

# test_programs ARCH [CTEST ARGS...]: the test programs the tests the arguments select run (a test
# that runs a script names none); fails when no test matches.
test_programs() {
  local arch=$1 listed
  shift
  listed=$(cd "$build/$arch" && ctest -N -V "$@")
  if ! grep -q '^ *Test *#[0-9]*:' <<<"$listed"; then
    echo "no test matches: $*" >&2
    return 1
  fi
  sed -n 's|.*Test command: .*/bin/\([A-Za-z0-9_]*\)\.exe.*|\1|p' <<<"$listed" | sort -u | tr '\n' ' '
}

# Starts Xvfb on a free display for the programs that open windows; stopped by cleanup.
# start_xvfb: prints the display it started (":N"); start_display: the run's own, in DISPLAY.
xvfb_pids=()
start_xvfb() {
  local n pid
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { echo "$pid :$n"; return 0; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}
start_display() {
  local started
  started=$(start_xvfb) || return 1
  xvfb_pids+=("${started% *}")
  export DISPLAY=${started#* }
}
# kill_tree PID: ends PID and every process under it.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

cleanup() {
  [ -n "${x86_pid:-}" ] && kill_tree "$x86_pid"
  local p
  for p in "$prefix" "${own_prefixes[@]}"; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; done
  [ -d "$prefix32" ] && { WINEPREFIX=$prefix32 wineserver -k >/dev/null 2>&1 || true; }
  [ ${#xvfb_pids[@]} -gt 0 ] && kill "${xvfb_pids[@]}" 2>/dev/null || true
}

# keep_desktop OUT WINE-RUN ARGS...: starts a desktop keeper (tools/keep-desktop.sh: it holds the
# Wine desktop open until the run's server ends, and is started again while its window cannot be
# made); desktops_kept: waits until each keeper has its window or has given up.
keepers=()
keep_desktop() {
  bash "$root/tools/keep-desktop.sh" "$@" &
  keepers+=("$!")
}
desktops_kept() {
  local k
  for k in "${keepers[@]}"; do wait "$k" || true; done
  keepers=()
}

# The Wine servers and desktops of a 64-bit test run: the run's prefix, with its server and
# desktop on the run's display, for most test programs; and, for the programs whose windows must
# keep the activation (KT_OWN_DESKTOP), prefixes of their own, each with its own server, desktop
# and X display, which wine-run.sh hands out one program at a time (KT_OWN_DESKTOPS), so that
# those programs run beside the others instead of alone. A server started by a test program would
# hold that program's output open, and CTest would wait for it to its end: every server is
# started here.
# As many as one tree has such programs. In the emulated machine, where each world costs about a
# minute of processor time to start and those programs take a small part of the run, two.
own_desktops=6 guest_own_desktops=2 own_prefixes=()
start_worlds() {
  start_display
  trap cleanup EXIT
  local i own started worlds=()
  for i in $(seq 1 "$own_desktops"); do own_prefixes+=("$build/wineprefix-own$i"); done
  make_prefixes "the Wine prefixes (build/wineprefix, -own1 to -own$own_desktops)" "$prefix" "${own_prefixes[@]}"
  WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1 || true
  keep_desktop "$build/desktop-keeper.out" "$root/tools/wine-run.sh" "$prefix" "$build/x64/bin/desktop_keeper.exe"
  i=0
  for own in "${own_prefixes[@]}"; do
    i=$((i + 1))
    started=$(start_xvfb) || return 1
    xvfb_pids+=("${started% *}")
    WINEPREFIX=$own wineserver -p >/dev/null 2>&1 || true
    keep_desktop "$build/desktop-keeper-own$i.out" \
      env DISPLAY="${started#* }" "$root/tools/wine-run.sh" "$own" "$build/x64/bin/desktop_keeper.exe"
    worlds+=("$own|${started#* }")
  done
  desktops_kept
  export KT_OWN_DESKTOPS="${worlds[*]}"
}

# make_prefixes TITLE PREFIX...: makes the 64-bit Wine prefixes not made yet, side by side, as one
# phase; each one's server has ended when it returns. make_prefix: the run's own.
make_prefixes() {
  local title=$1 p missing=()
  shift
  for p in "$@"; do [ -f "$p/drive_c/windows/system32/kernel32.dll" ] || missing+=("$p"); done
  [ ${#missing[@]} = 0 ] || phase "$title" make_missing_prefixes "${missing[@]}"
}
make_missing_prefixes() {
  local p rc=0 made=()
  for p in "$@"; do
    ("$root/tools/wine-run.sh" "$p" cmd /c exit 0 && WINEPREFIX=$p wineserver -w) &
    made+=($!)
  done
  for p in "${made[@]}"; do wait "$p" || rc=1; done
  return $rc
}
make_prefix() { make_prefixes "the Wine prefix (build/wineprefix)" "$prefix"; }

# True when this machine runs 32-bit code: a minimal 32-bit Linux program that only exits.
runs_32bit_code() {
  local d ok=1
  d=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$d/t.s"
  if as --32 -o "$d/t.o" "$d/t.s" 2>/dev/null && ld -m elf_i386 -o "$d/t" "$d/t.o" 2>/dev/null; then
    ( "$d/t" ) >/dev/null 2>&1 && ok=0
  fi
  rm -rf "$d"
  return $ok
}

# True when 32-bit Wine is installed here (installed on first use) and starts its prefix.
direct_wine32() {
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null 2>&1 || return 1
  fi
  "$root/tools/wine-run.sh" --win32 "$prefix32" cmd /c exit 0 >/dev/null 2>&1
}

# How the 32-bit tests run: KT_X86_TESTS=direct (this machine's own 32-bit Wine), guest (the
# emulated 32-bit test machine, tools/guest32.sh), or auto (default: direct when this machine runs
# 32-bit code and its 32-bit Wine starts, otherwise the guest).
x86_mode() {
  case ${KT_X86_TESTS:-auto} in
    direct|guest) echo "$KT_X86_TESTS" ;;
    *) if runs_32bit_code && direct_wine32; then echo direct; else echo guest; fi ;;
  esac
}

# The way x86_mode will choose, told without installing anything (for the configuration).
x86_mode_planned() {
  case ${KT_X86_TESTS:-auto} in
    direct|guest) echo "$KT_X86_TESTS" ;;
    *) if runs_32bit_code; then echo direct; else echo guest; fi ;;
  esac
}

# The 32-bit tree's programs for the emulated machine, which copies them into its memory at every
# start: build/x86/bin-guest, the test programs there without their debugging sections (three
# quarters of the tree's size), the rest as built (tests compare them with what embeds them).
# Only what changed is copied again.
guest_bin() {
  local from=$build/x86/bin to=$build/x86/bin-guest rel rule="test programs stripped"
  # A folder made by another rule is made again.
  [ "$(cat "$to.rule" 2>/dev/null)" = "$rule" ] || rm -rf "$to"
  mkdir -p "$to"
  echo "$rule" >"$to.rule"
  (cd "$from" && find . -type d) | while read -r rel; do mkdir -p "$to/$rel"; done
  (cd "$from" && find . -type f) | while read -r rel; do
    [ -e "$to/$rel" ] && ! [ "$from/$rel" -nt "$to/$rel" ] && ! [ "$from/$rel" -ot "$to/$rel" ] && continue
    case $rel in
      *_tests.exe) i686-w64-mingw32-strip --strip-debug -o "$to/$rel" "$from/$rel" 2>/dev/null ||
        cp -p "$from/$rel" "$to/$rel" ;;
      *) cp -p "$from/$rel" "$to/$rel" ;;
    esac
    touch -r "$from/$rel" "$to/$rel"
  done
  (cd "$to" && find . -type f) | while read -r rel; do [ -e "$from/$rel" ] || rm -f "$to/$rel"; done
}

run_x86_tests() {  # run_x86_tests MODE [CTEST ARGS...]
  local mode=$1; shift
  if [ "$mode" = direct ]; then
    direct_wine32 || { echo "32-bit Wine does not start on this machine" >&2; return 1; }
    (cd "$build/x86" && ctest --output-on-failure -j "$jobs" "$@")
    return
  fi
  # The guest shares the folder that holds both the sources and the build, at the same path.
  local share=$root
  while [ "${build#"$share"/}" = "$build" ]; do share=$(dirname "$share"); done
  local job=$build/guest-job/job.sh
  mkdir -p "$build/guest-job"
  guest_bin
  # Windows programs mapped from the shared folder load wrong in the guest: the tree's programs
  # are copied into the guest's memory and put over their own path, so CTest's paths still hold.
  {
    echo 'set -e'
    # The emulated machine runs code 10 to 50 times slower: its hang guard is five times longer.
    echo "export KT_TEST_TIME_SCALE=$(printf '%q' "${KT_TEST_TIME_SCALE:-5}")"
    echo "bin=$(printf '%q' "$build/x86/bin")"
    echo "mkdir -p /mnt/kt-bin && mount -t tmpfs tmpfs /mnt/kt-bin && cp -a $(printf '%q' "$build/x86/bin-guest")/. /mnt/kt-bin/"
    echo 'mount --bind /mnt/kt-bin "$bin"'
    # The Wine worlds, as on this machine: the run's prefix with its server and desktop, and
    # prefixes of their own (server, desktop, X display) for the programs that need the
    # activation. Each is a layer over the guest's ready prefix, which stays as it is.
    echo 'worlds=/tmp/kt-worlds; mkdir -p $worlds; modprobe overlay 2>/dev/null || true'
    echo 'world() {  # world NAME: prints the prefix'
    echo '  mkdir -p $worlds/$1.upper $worlds/$1.work $worlds/$1'
    echo '  mount -t overlay overlay -o lowerdir=$KT_WINEPREFIX,upperdir=$worlds/$1.upper,workdir=$worlds/$1.work $worlds/$1 >&2 ||'
    echo '    cp -a "$KT_WINEPREFIX/." $worlds/$1/'
    echo '  echo $worlds/$1'
    echo '}'
    echo "owns=; for n in \$(seq 1 $guest_own_desktops); do owns=\"\$owns \$(world own\$n)\"; done"
    echo 'export KT_WINEPREFIX=$(world main)'
    echo 'WINEPREFIX=$KT_WINEPREFIX wineserver -p >/dev/null 2>&1 || true'
    echo 'server=$(pgrep -o wineserver || true)'
    # The desktop keeper's output (with Wine's error lines, also those of the desktop it starts)
    # stays in the job folder; a keeper that ended before the run did is reported.
    echo "keeper=$(printf '%q' "$build/guest-job/desktop-keeper.out")"
    # The guest gives its X server ten seconds to start; a loaded machine may need more.
    echo 'while [ ! -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && cat /proc/[0-9]*/comm 2>/dev/null | grep -qx Xvfb; do sleep 0.2; done'
    # keep OUT PREFIX DISPLAY: a desktop keeper for that world, as on this machine.
    echo "keep() { bash $(printf '%q' "$root/tools/keep-desktop.sh") \"\$1\" env DISPLAY=\"\$3\" KT_WINEPREFIX=\"\$2\" WINEDEBUG=err+all $(printf '%q' "$root/tools/wine-run.sh") --win32 \"\$2\" \"\$bin/desktop_keeper.exe\"; }"
    echo 'keep "$keeper" "$KT_WINEPREFIX" "$DISPLAY" & waits=$!'
    echo 'KT_OWN_DESKTOPS=; n=0'
    echo 'for p in $owns; do'
    echo '  n=$((n+1)); d=$((${DISPLAY#:}+n))'
    echo '  Xvfb :$d -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &'
    echo '  x=$!; while [ ! -e /tmp/.X11-unix/X$d ] && kill -0 $x 2>/dev/null; do sleep 0.2; done'
    echo '  WINEPREFIX=$p wineserver -p >/dev/null 2>&1 || true'
    echo '  keep "$keeper-own$n" "$p" ":$d" & waits="$waits $!"'
    echo '  KT_OWN_DESKTOPS="$KT_OWN_DESKTOPS${KT_OWN_DESKTOPS:+ }$p|:$d"'
    echo 'done'
    # The desktops start side by side; the run waits for each.
    echo 'for w in $waits; do wait $w || true; done'
    echo 'export KT_OWN_DESKTOPS'
    echo "cd $(printf '%q' "$build/x86")"
    echo 'rc=0'
    # What the guest is doing, every two minutes, in the job folder (processes with their states,
    # times and where they wait; memory; load): a program that hangs can be read afterwards.
    echo "state=$(printf '%q' "$build/guest-job/guest-state.log")"
    echo ': >"$state"; (while sleep 120; do { echo "== $(date)"; cat /proc/loadavg; free -m; ps -eo pid,ppid,stat,etime,time,rss,wchan:20,args --sort=pid | cut -c1-200; } >>"$state" 2>&1; done) &'
    # A test program whose processor time stands still for eight minutes is likely stuck: the
    # stacks of every Windows process go to the job folder then (at most three times a run).
    echo "stacks=$(printf '%q' "$build/guest-job/guest-stacks.log")"
    echo ': >"$stacks"; (n=0; while sleep 120; do'
    echo '  ps -eo pid=,time=,args= | grep "bin[/\\\\][^ ]*\\.exe" | grep -v desktop_keeper >/tmp/kt-cpu.0'
    echo '  if [ $n -lt 3 ] && [ -f /tmp/kt-cpu.4 ] && awk "NR==FNR {t[\$1]=\$2; next} (\$1 in t) && t[\$1]==\$2 {f=1} END {exit !f}" /tmp/kt-cpu.4 /tmp/kt-cpu.0; then'
    echo '    n=$((n+1)); { echo "== $(date)"; cat /tmp/kt-cpu.4 /tmp/kt-cpu.0; printf "bt all\nquit\n" | WINEPREFIX=$KT_WINEPREFIX WINEDEBUG=-all timeout 600 /usr/lib/wine/wine winedbg; } >>"$stacks" 2>&1; rm -f /tmp/kt-cpu.[1-4]'
    echo '  fi'
    echo '  for i in 3 2 1 0; do [ -f /tmp/kt-cpu.$i ] && mv /tmp/kt-cpu.$i /tmp/kt-cpu.$((i+1)); done'
    echo 'done) &'
    printf 'ctest --output-on-failure -j "$KT_GUEST_CPUS"'
    printf ' %q' "$@"
    echo ' || rc=$?'
    echo 'kill -0 "$(cat "$keeper.pid" 2>/dev/null)" 2>/dev/null || echo "the desktop keeper ended during the run; its output: $keeper"'
    # Programs whose Wine server ends end with it, and may leave nothing but a zero exit code.
    echo 'if [ -n "$server" ] && ! kill -0 "$server" 2>/dev/null; then'
    echo '  echo "the Wine server ended during the run: the programs running then ended with it"; dmesg | grep wineserver | tail -3; rc=1'
    echo 'fi'
    echo 'for p in $KT_WINEPREFIX $owns; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; done'
    echo 'exit $rc'
  } >"$job"
  # The run ends as a failure when it prints nothing for longer than any one test may take (the
  # guest's own bound), not after a fixed time: a loaded machine only makes it slower.
  bash "$root/tools/guest32.sh" run "$share" "$job"
}

# The 64-bit run alone: configures the 64-bit tree, builds the test programs the CTest arguments
# select (and what they depend on), and runs them.
run_x64_tests() {
  setup
  phase "configure the 64-bit tree (build/x64)" configure_tree x64 x86_64 ON
  local targets
  targets=$(test_programs x64 "$@") || return
  # shellcheck disable=SC2086
  phase "build $(echo $targets | wc -w) test program(s) (build/x64)" build_tree x64 desktop_keeper $targets
  start_worlds
  (cd "$build/x64" && ctest --output-on-failure -j "$jobs" "$@")
}

# The 32-bit tests a test run on a machine of fewer than eight cores runs (tools/x86-quick-tests.txt:
# the tests of the deliverables' exports and those whose result depends on the pointer size, the
# calling convention or the floating-point arithmetic); --x86-all runs every one there too.
x86_quick_list=$root/tools/x86-quick-tests.txt
x86_quick_regex() {
  local names
  names=$(sed 's/#.*//' "$x86_quick_list" | tr -s ' \t' '\n' | grep -v '^$' | paste -sd '|')
  echo "^($names)\$"
}

wait_for_guest() {  # wait_for_guest PID LOG: the guest's build started before (from any shell); its output
  tail -f /dev/null --pid="$1"
  cat "$2"
  [ "$(cat "$2.rc" 2>/dev/null)" = 0 ]
}

run_tests() {
  if [ "${1:-}" = --x64-only ]; then
    shift
    run_x64_tests "$@"
    return
  fi
  local x86_all=0 cores x86_args=("$@") x86_part=
  if [ "${1:-}" = --x86-all ]; then
    x86_all=1
    shift
    x86_args=("$@")
  fi
  cores=$(nproc)
  setup_packages
  local mode; mode=$(x86_mode)
  # The emulated machine, when it is not built yet, is built from the start, beside the libraries
  # and the trees (it waits mostly on its packages and on its own first boot).
  local guest_pid= guest_log=$build/guest-build.log
  if [ "$mode" = guest ]; then
    mkdir -p "$build"
    rm -f "$guest_log.rc"
    (bash "$root/tools/guest32.sh" build >"$guest_log" 2>&1; echo $? >"$guest_log.rc") &
    guest_pid=$!
    beside=(nice -n 10)
  fi
  setup
  local all86=()
  if [ $x86_all = 0 ] && [ "$cores" -lt 8 ]; then
    # The list, then the user's own selection: -L narrows it, an -R of the user's replaces it.
    x86_args=(-R "$(x86_quick_regex)" "$@")
    x86_part="$(sed 's/#.*//' "$x86_quick_list" | tr -s ' \t' '\n' | grep -vc '^$') named tests of tools/x86-quick-tests.txt, as this machine has $cores cores; --x86-all runs them all"
    echo "== 32-bit tests: only the $x86_part"
    all86=("${x86_args[@]}")
  fi
  build_x86 "${all86[@]}"
  local rc64=0 rc32=0 rcn=0 t0 t1 t86=$SECONDS x86_log=$build/x86-tests.log started
  # The 32-bit run starts as soon as its tree is built (in the emulated machine once that is
  # built too) and goes on beside the 64-bit tree's build and the native and 64-bit tests; its
  # output is shown once theirs has ended. Run directly, it has an X display of its own (its
  # programs that must keep the activation run one at a time there, and no window of the 64-bit
  # run comes over theirs) and a Wine prefix and server of its own (build/wineprefix32).
  trap cleanup EXIT
  if [ "$mode" = direct ]; then
    started=$(start_xvfb) || return 1
    xvfb_pids+=("${started% *}")
    (export DISPLAY=${started#* }; run_x86_tests "$mode" "${x86_args[@]}") >"$x86_log" 2>&1 &
  else
    ( t=$SECONDS
      if [ -n "$guest_pid" ]; then
        wait_for_guest "$guest_pid" "$guest_log" || { echo "the emulated 32-bit test machine could not be built"; exit 1; }
        echo "(the emulated 32-bit test machine, built beside the trees, was ready $((SECONDS - t)) s after the 32-bit tree)"
      fi
      run_x86_tests "$mode" "${x86_args[@]}" ) >"$x86_log" 2>&1 &
  fi
  x86_pid=$!
  phase "build the 64-bit tree (build/x64)" build_tree x64
  phase "build the native fuzzing tree (build/native)" "${beside[@]}" bash "$root/fuzz/run.sh" "$build" --build-only
  start_worlds
  t0=$SECONDS
  # The fuzzing harnesses, native, each once over its seeds and kept inputs.
  echo "== native fuzz replays (build/native)"
  (cd "$build/native" && ctest --output-on-failure -j "$jobs" "$@") || rcn=$?
  echo "== 64-bit tests (build/x64)"
  (cd "$build/x64" && ctest --output-on-failure -j "$jobs" "$@") || rc64=$?
  t1=$SECONDS
  echo "== 32-bit tests (build/x86, $([ "$mode" = direct ] && echo "32-bit Wine" || echo "emulated 32-bit machine"), beside the 64-bit ones${x86_part:+; $x86_part})"
  tail -n +1 -f --pid="$x86_pid" "$x86_log"
  wait "$x86_pid" || rc32=$?
  x86_pid=
  echo "== 64-bit tests: $([ $rc64 = 0 ] && echo passed || echo FAILED) ($((t1 - t0)) s);" \
       "32-bit tests: $([ $rc32 = 0 ] && echo passed || echo FAILED) ($((SECONDS - t86)) s from the end of the 32-bit tree's build${x86_part:+; only the named part})"
  [ $rcn = 0 ] || echo "== native fuzz replays: FAILED"
  [ $rc32 != 0 ] && [ "$mode" = guest ] && [ -s "$build/guest-job/guest-state.log" ] &&
    echo "== the emulated machine's processes, every two minutes: $build/guest-job/guest-state.log"
  [ $rc32 != 0 ] && [ "$mode" = guest ] && [ -s "$build/guest-job/guest-stacks.log" ] &&
    echo "== the stacks of its Windows processes while a test program stood still: $build/guest-job/guest-stacks.log"
  [ $rc64 = 0 ] && [ $rc32 = 0 ] && [ $rcn = 0 ]
}

run_main() {
  # Only what the main job runs: the 64-bit tree's scanning program and the libraries it loads.
  setup main
  phase "configure the 64-bit tree (build/x64)" configure_tree x64 x86_64 ON
  phase "build the scanning program and its libraries (build/x64)" build_tree x64 ktscan_run
  start_display
  trap cleanup EXIT
  # A run folder: the program, the driver and the libraries it loads, our still-image service,
  # and both scanner layers.
  local run=$build/x64/main-run
  rm -rf "$run" && mkdir -p "$run"
  cp "$build"/x64/bin/*.dll "$build/x64/bin/ktscan.exe" "$run/"
  [ -f "$build/x64/bin/QelIQA.ini" ] && cp "$build/x64/bin/QelIQA.ini" "$run/"
  # The pages go to build/ktscan-out unless the caller names a folder.
  local args=("$@")
  case " $* " in *" --out "*) ;; *) args+=(--out "$build/ktscan-out") ;; esac
  make_prefix
  WINEDLLOVERRIDES="mscoree,mshtml=;sti=n" "$root/tools/wine-run.sh" "$prefix" "$run/ktscan.exe" "${args[@]}"
}

# The run folders' one list, tools/run_folders.txt: what a command builds and what its run folder
# holds (tools/check_run_folders.py checks that it names everything their programs load).
# run_list COMMAND: a line "TARGET<tab>FILE<tab>PLACE" for each file of the command's folder.
run_list() {
  local commands target file place
  while read -r commands target file place; do
    case $commands in ''|'#'*) continue ;; esac
    case ",$commands," in *",$1,"*) ;; *) continue ;; esac
    [ "$target" = '!' ] && continue
    printf '%s\t%s\t%s\n' "$target" "$file" "${place:-$(basename "$file")}"
  done <"$root/tools/run_folders.txt"
}
# run_targets COMMAND: the targets that make the files of the command's folder.
run_targets() { run_list "$1" | cut -f1 | grep -v '^-$' | sort -u | tr '\n' ' '; }
# build_run_folder COMMAND TITLE: builds the command's targets in the 64-bit tree (configured first).
build_run_folder() {
  phase "configure the 64-bit tree (build/x64)" configure_tree x64 x86_64 ON
  # shellcheck disable=SC2046
  phase "build $2 (build/x64)" build_tree x64 $(run_targets "$1")
}
# fill_run_folder COMMAND FOLDER: the folder made anew with the files of the command's list.
fill_run_folder() {
  local target file place
  rm -rf "$2" && mkdir -p "$2"
  while IFS=$'\t' read -r target file place; do
    [ "$place" = - ] && continue
    mkdir -p "$(dirname "$2/$place")"
    cp "$build/x64/$file" "$2/$place"
  done < <(run_list "$1")
}

# A host's run folder RUN for the host COMMAND (host, oldhost): the files of its list (the program
# with the libraries beside it, our still-image service with the emulated scanner among them, the
# driver and its scanner layers in "API Files" under it, the exception texts in the data folder),
# the emulator's batch file of COUNT documents and the plug-in's start-up document. The caller's
# OUT is made absolute and emptied of earlier images and item documents; w_run and w_out get the
# Windows forms of both.
host_run_folder() {  # host_run_folder RUN COMMAND COUNT
  local run=$1
  fill_run_folder "$2" "$run"
  mkdir -p "$run/data"
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  rm -rf "$out/images" "$out/items" && mkdir -p "$out/images" "$out/items"
  w_run=$(winepath_of "$run")
  w_out=$(winepath_of "$out")
  printf 'count %s\n' "$3" >"$run/batch.txt"
  printf '<InitializePlugin><LocalDataDirectory>%s</LocalDataDirectory><LocalProgramDirectory>%s</LocalProgramDirectory></InitializePlugin>' \
    "$w_run\\data" "$w_run" >"$run/initialize.xml"
}

# The options of a host run (--model M, --count N, --out DIR) into the caller's model, count and
# out; MODELS lists the models the host takes.
host_run_options() {  # host_run_options MODELS [OPTIONS...]
  local models=$1
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --model) model=$2; shift 2 ;;
      --count) count=$2; shift 2 ;;
      --out) out=$2; shift 2 ;;
      *) echo "unknown argument: $1" >&2; return 2 ;;
    esac
  done
  case ", $models, " in *", $model, "*) ;; *) echo "unknown model: $model ($models)" >&2; return 2 ;; esac
  case "$count" in ''|*[!0-9]*) echo "--count takes a number of documents" >&2; return 2 ;; esac
}

# Runs the host program EXE in the caller's run folder with the plug-in PLUGIN and its
# batch.script, on the emulated model with the batch file, recording into the output folder.
host_run() {  # host_run EXE PLUGIN
  (cd "$run" && KT_EMULATOR_MODEL=$model KT_EMULATOR_BATCH="$w_run\\batch.txt" \
    WINEDLLOVERRIDES="mscoree,mshtml=;sti,wnaspi32=n" \
    "$root/tools/wine-run.sh" "$prefix" "$1" "$2" batch.script "$w_out\\record.txt")
  echo "the images: $out/images; the item documents: $out/items; the call record: $out/record.txt"
}

run_host() {
  local model=KT-70 count=3 out=$build/host-out
  host_run_options "KT-70, KT-40, KT-S1" "$@" || return
  setup main
  build_run_folder host "the host stand-in, the plug-in, the driver and what they load"
  trap cleanup EXIT
  make_prefix
  # A run folder: the host stand-in and the plug-in, the driver and its companions in "API Files"
  # under it, our still-image service with the emulated scanner.
  local run=$build/x64/host-run w_run w_out
  host_run_folder "$run" host "$count"
  printf '<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1><NeedRearImage2>true</NeedRearImage2></OptionalDevices></GenericOptions>' \
    >"$run/generic.xml"
  printf '<UniqueOptions><FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>200</Resolution></FrontBitonalImage><RearGrayscaleImage><ImageFormat>JPEG</ImageFormat><Resolution>100</Resolution></RearGrayscaleImage></UniqueOptions>' \
    >"$run/unique.xml"
  # The host's side of a batch: bring the plug-in and the scanner up, set front and rear images,
  # feed, complete the items, shut down.
  cat >"$run/batch.script" <<SCRIPT
InitializeDll
callbacks
exceptions host
images $w_out\\images
InitializePlugin @initialize.xml
InitializeDevices
wait DevicesInitialized
PrepareToChangeOptions \$DEVICE
EnableOptions \$DEVICE @generic.xml @unique.xml
StartFeeding \$DEVICE 0 0
wait DeviceIsIdle 2
join
report $w_out\\items
complete \$DEVICE
ShutdownPlugin
DeInitializeDll
SCRIPT
  echo "== a batch of $count documents on the emulated $model"
  host_run KtHostStandIn.exe Brenvik-KT40KT70KTS1.dll
}

run_oldhost() {
  local model=KT-70 count=10 out=$build/oldhost-out
  host_run_options "KT-70, KT-40" "$@" || return
  setup main
  build_run_folder oldhost "the older host stand-in, the older plug-in, the driver and what they load"
  # The older host keeps a window (the plug-in's hidden window is its child).
  [ -n "${DISPLAY:-}" ] || start_display
  trap cleanup EXIT
  make_prefix
  # A run folder: the older host stand-in and the older plug-in, the driver and its companions in
  # "API Files" under it, our still-image service with the emulated scanner.
  local run=$build/x64/oldhost-run w_run w_out
  host_run_folder "$run" oldhost "$count"
  printf '<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1><NeedRearImage2>true</NeedRearImage2><NeedRearEndorser>true</NeedRearEndorser></OptionalDevices></GenericOptions>' \
    >"$run/generic.xml"
  printf '<UniqueOptions><FrontBitonalImage><ImageFormat>TIFF</ImageFormat><Resolution>200</Resolution></FrontBitonalImage><RearGrayscaleImage><ImageFormat>JPEG</ImageFormat><Resolution>100</Resolution></RearGrayscaleImage></UniqueOptions>' \
    >"$run/unique.xml"
  printf '<EndorseText><Line1>PAID BRENVIK TEST BANK</Line1></EndorseText>' >"$run/endorse.xml"
  # The older host's side of a batch: bring the plug-in and the scanner up, set front and rear
  # images and an endorsement, feed, ask the scanner a few pass-through questions, shut down.
  cat >"$run/batch.script" <<SCRIPT
itemcreated inside
complete on
exceptions host
images $w_out\\images
InitializePlugin @initialize.xml
AreDevicesAttached
InitializeDevices
GetDeviceConfiguration \$DEVICE
PrepareToChangeOptions \$DEVICE
EnableOptions \$DEVICE @generic.xml @unique.xml
SetEndorseText \$DEVICE 1 @endorse.xml
StartFeeding \$DEVICE 0 0
wait DeviceIsIdle|RequestPluginDisconnect
report $w_out\\items
passthrough \$DEVICE GetFirmwareVersion
passthrough \$DEVICE GetSerialNumber
passthrough \$DEVICE GetLastEndorseText
passthrough \$DEVICE IsHopperEmpty
ShutdownPlugin
SCRIPT
  echo "== a batch of $count documents on the emulated $model through the older plug-in"
  host_run OlderHostStandIn.exe Brenvik-KT40KT70.dll
}

run_pages() {
  local model=KT-70 shot= network= lang= press=
  while [ $# -gt 0 ]; do
    case "$1" in
      --model) model=$2; shift 2 ;;
      --shot) shot=$2; shift 2 ;;
      --network) network=1; shift ;;
      --lang) lang=$2; shift 2 ;;
      --certificate-dialog) press=1037; shift ;;
      *) echo "unknown argument: $1" >&2; return 2 ;;
    esac
  done
  local library
  case "$model" in
    KT-70|KT-40) library=KT70CPL ;;
    KT-S1) library=KTS1CPL ;;
    *) echo "unknown model: $model" >&2; return 2 ;;
  esac
  if [ -n "$network$press" ]; then
    [ "$library" = KTS1CPL ] || { echo "--network and --certificate-dialog need --model KT-S1" >&2; return 2; }
    library=KTS1CPLNET
  fi
  setup main
  build_run_folder pages "the page host and the pages"
  [ -n "${DISPLAY:-}" ] || start_display
  trap cleanup EXIT
  make_prefix
  local bin=$build/x64/pages-run
  fill_run_folder pages "$bin"
  # A user locale such as es_ES or ar_SA: compiled into the build folder when the host lacks it
  # (Wine takes a program's language from the environment it starts in).
  local -a env=(KT_EMULATOR_MODEL=$model "WINEDLLOVERRIDES=mscoree,mshtml=;sti=n")
  if [ -n "$lang" ]; then
    local locales=$build/locales
    mkdir -p "$locales"
    [ -d "$locales/$lang.UTF-8" ] || localedef -i "$lang" -f UTF-8 "$locales/$lang.UTF-8" >/dev/null 2>&1 || true
    env+=(LANG=$lang.UTF-8 LC_ALL=$lang.UTF-8 LOCPATH=$locales)
  fi
  if [ -z "$shot" ]; then
    (cd "$bin" && env "${env[@]}" "$root/tools/wine-run.sh" "$prefix" KtPageHost.exe "$library.dll")
  else
    local bmp=$build/pages-shot.bmp
    (cd "$bin" && env "${env[@]}" "$root/tools/wine-run.sh" "$prefix" KtPageHost.exe "$library.dll" \
      --shot "$(winepath_of "$bmp")" ${press:+--press $press})
    convert "$bmp" "$shot" && rm -f "$bmp" && echo "saved $shot"
  fi
}

# Pictures of every settings page and dialog template, in English and German, into a folder it
# prints (for a person's look).
run_shots() {
  setup main
  phase "configure the 64-bit tree (build/x64)" configure_tree x64 x86_64 ON
  phase "build the dialog pictures program (build/x64)" build_tree x64 kt_dlgshots
  [ -n "${DISPLAY:-}" ] || start_display
  trap cleanup EXIT
  make_prefix
  local out=$build/dialog-shots
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && "$root/tools/wine-run.sh" "$prefix" "$build/x64/bin/kt_dlgshots.exe")
  # The About dialog as the driver shows it over the emulated KT-70, with the device's counters.
  phase "build the emulated About dialog's program (build/x64)" build_tree x64 driver_ui_emulator_tests
  if (cd "$out" && WINEDLLOVERRIDES="mscoree,mshtml=;sti,wnaspi32=n" KT_TEST_DATA="$root/driver/ui/tests" \
      "$root/tools/wine-run.sh" "$prefix" "$build/x64/bin/driver_ui_emulator_tests.exe" \
      --gtest_filter='*TheAboutDialogShowsTheDevicesCounters' >"$out/about.log" 2>&1); then
    echo "  about-emulated-kt70.png"
  else
    echo "  about-emulated-kt70: not captured (see $out/about.log)"
  fi
  echo "the pictures: $out/screenshots"
}

# The Windows path of a host path (drive Z:).
winepath_of() { echo "Z:${1//\//\\}"; }

run_svc() {
  setup main
  build_run_folder svc "the service harness"
  trap cleanup EXIT
  make_prefix
  local bin=$build/x64/svc-run
  fill_run_folder svc "$bin"
  # From the caller's folder: the files a command names are taken from there and written there.
  WINEDLLOVERRIDES="mscoree,mshtml=;sti,wnaspi32=n" "$root/tools/wine-run.sh" "$prefix" "$bin/ktsvc.exe" "$@"
}

run_tool() {
  local model=KT-70 key= lang= shot=
  while [ $# -gt 0 ]; do
    case "$1" in
      --model) model=$2; shift 2 ;;
      --key) key=$2; shift 2 ;;
      --lang) lang=$2; shift 2 ;;
      --screenshot) shot=$2; shift 2 ;;
      *) echo "unknown argument: $1" >&2; return 2 ;;
    esac
  done
  setup main
  build_run_folder tool "the service tool"
  if [ -n "$shot" ]; then
    start_display
  else
    [ -n "${DISPLAY:-}" ] || start_display
  fi
  trap cleanup EXIT
  make_prefix
  # The program runs from a folder of its own: its key file, INI and log stay there.
  local run=$build/tool-run
  fill_run_folder tool "$run"
  [ -n "$key" ] && printf '%s\r\n' "$key" >"$run/KT40_70TOOL.KEY"
  local -a env=(KT_EMULATOR_MODEL=$model KT_EMULATOR_ANNOUNCE=1 "WINEDLLOVERRIDES=mscoree,mshtml=;sti=n")
  if [ "$lang" = de ]; then
    cp "$build/x64/service/app/KT40_70Tool.LOC" "$run/KT40_70Tool.LOC"
    local locales=$build/locales
    mkdir -p "$locales"
    [ -d "$locales/de_DE.UTF-8" ] || localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" >/dev/null 2>&1 || true
    env+=(LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LOCPATH=$locales)
  elif [ -n "$lang" ]; then
    echo "unknown language: $lang (de)" >&2; return 2
  fi
  if [ -z "$shot" ]; then
    (cd "$run" && env "${env[@]}" "$root/tools/wine-run.sh" "$prefix" KT40_70Tool.exe)
    return
  fi
  (cd "$run" && env "${env[@]}" "$root/tools/wine-run.sh" "$prefix" KT40_70Tool.exe) &
  local pid=$! title=
  # Until a window of the tool (or its Password or Config dialog) is mapped.
  for _ in $(seq 1 600); do
    title=$(xwininfo -root -tree 2>/dev/null | grep -o -E '"(KT-40/70[^"]*|KT40/70 Tool|Password|Config)"' | head -n 1 || true)
    [ -n "$title" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  sleep 1
  import -window root "$shot" && echo "saved $shot (${title:-no window})"
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  wait "$pid" 2>/dev/null || true
}

run_flex() {
  local model=KT-70 script=
  while [ $# -gt 0 ]; do
    case "$1" in
      --model) model=$2; shift 2 ;;
      --script) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
      *) echo "unknown argument: $1" >&2; return 2 ;;
    esac
  done
  setup main
  build_run_folder flex "the test program, its control, the plug-in, the driver and what they load"
  [ -n "${DISPLAY:-}" ] || start_display
  trap cleanup EXIT
  make_prefix
  local run=$build/flex-run
  fill_run_folder flex "$run"
  # The host's option stores beside the control: front bitonal TIFF and rear grayscale JPEG.
  printf '[OptionalDevices]\r\nNeedImaging=true\r\nNeedFrontImage1=true\r\nNeedRearImage2=true\r\n' >"$run/GenericOptions.ini"
  printf '[FrontBitonalImage]\r\nImageFormat=TIFF\r\nResolution=200\r\n[RearGrayscaleImage]\r\nImageFormat=JPEG\r\nResolution=100\r\n' >"$run/DriverOptions.ini"
  # The control's record of every call and event: the folder's record.txt.
  local -a env=(KT_EMULATOR_MODEL=$model KT_EMULATOR_ANNOUNCE=1 "WINEDLLOVERRIDES=mscoree,mshtml=;sti,wnaspi32=n"
    "KT_VARROW_RECORD=$(winepath_of "$run/record.txt")")
  [ -n "$script" ] && env+=("KT_VARROW_SCRIPT=Z:${script//\//\\}")
  (cd "$run" && "$root/tools/wine-run.sh" "$prefix" regsvr32 /s KtVarrowControl.dll)
  (cd "$run" && env "${env[@]}" "$root/tools/wine-run.sh" "$prefix" BrenvikFlex.exe)
  echo "the control's record: $run/record.txt"
}

run_logprefs() {
  setup main
  build_run_folder logprefs "the log preference editor"
  [ -n "${DISPLAY:-}" ] || start_display
  trap cleanup EXIT
  make_prefix
  local data=$prefix/drive_c/ProgramData/Zor\ Labs/Logging
  if [ -z "$(ls -A "$data" 2>/dev/null)" ]; then
    mkdir -p "$data/Varrow"
    printf '[Logging]\r\nName=Varrow\r\nEnabled=true\r\nNumberOfRecords=10000\r\nLengthOfRecord=256\r\n' >"$data/Varrow/Varrow.ini"
  fi
  local run=$build/x64/logprefs-run
  fill_run_folder logprefs "$run"
  (cd "$run" && "$root/tools/wine-run.sh" "$prefix" ZorLogPreferenceEditor.exe)
}

run_bench() {
  setup bench
  build_all
  phase "build the benchmarks (build/x64)" build_tree x64 kt_benches
  trap cleanup EXIT
  # A desktop, as the driver's users have: the text-enhancing binarizer's companion keeps a window,
  # and without a display it ends at once and is started again for every call.
  [ -n "${DISPLAY:-}" ] || start_display
  local found=0 only=${1:-}
  [ $# -gt 0 ] && shift
  for b in "$build"/x64/bin/*_bench.exe; do
    [ -e "$b" ] || continue
    [ -z "$only" ] || [ "$(basename "$b" .exe)" = "$only" ] || continue
    found=1
    echo "== $(basename "$b" .exe)"
    "$root/tools/wine-run.sh" "$prefix" "$b" "$@"
  done
  [ "$found" = 1 ] || echo "no benchmark ${only:-is built yet}"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  setup) setup; echo "the log: $log" ;;
  build) build_all ;;
  test) run_tests "$@" ;;
  main) run_main "$@" ;;
  host) run_host "$@" ;;
  oldhost) run_oldhost "$@" ;;
  bench) run_bench "$@" ;;
  pages) run_pages "$@" ;;
  shots) run_shots "$@" ;;
  fuzz) phase "set-up (packages)" bash "$root/tools/setup-packages.sh"; bash "$root/fuzz/run.sh" "$build" "$@" ;;
  svc) run_svc "$@" ;;
  tool) run_tool "$@" ;;
  flex) run_flex "$@" ;;
  logprefs) run_logprefs "$@" ;;
  *) sed -n '2,56p' "$0"; exit 2 ;;
esac
