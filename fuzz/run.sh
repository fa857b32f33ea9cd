#!/usr/bin/env bash
# The fuzzing runs, called by tools/run.sh:
#   fuzz/run.sh BUILD_DIR --build-only           configure and build BUILD_DIR/native, make the seeds
#   fuzz/run.sh BUILD_DIR [TARGET...] [--time SECONDS] [--wine]
# The second form runs each harness (all when none is named) for SECONDS (default 600) over its
# seeds and kept inputs, as many at once as JOBS (default: the cores), growing its corpus in
# BUILD_DIR/native/corpus/TARGET and writing what it finds to BUILD_DIR/native/findings/TARGET;
# then prints a table of the run (findings: those of this run) and adds it to
# BUILD_DIR/native/totals.tsv. With --wine the targets are the Wine-side loops instead (wine_ini,
# wine_image: fuzz/wine/winefuzz.cpp, built in BUILD_DIR/x64, which must exist).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
native=$build/native
seconds=600
wine=0
build_only=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --wine) wine=1; shift ;;
    --build-only) build_only=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
jobs=${JOBS:-$(nproc)}

mkdir -p "$native"
CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE= >"$native/configure.log" 2>&1 \
  || { tail -n 30 "$native/configure.log"; exit 1; }
cmake --build "$native" -j "$jobs" >"$native/build.log" 2>&1 || { grep -A 20 -m 1 '^FAILED' "$native/build.log" || tail -n 30 "$native/build.log"; exit 1; }
bash "$here/make-seeds.sh" "$native/seeds"
[ "$build_only" = 1 ] && exit 0

if [ "$wine" = 1 ]; then
  all=(wine_ini wine_image wine_answers)
else
  mapfile -t all <"$native/harnesses.txt"
fi
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  printf '%s\n' "${all[@]}" | grep -qx "$t" || { echo "no harness $t (harnesses: ${all[*]})" >&2; exit 2; }
done

# The Wine-side loops run in a Wine prefix of their own: a test run of the same tree stops its
# Wine server when it ends, and a loop's server, started without a display, would give the
# tests' windows no desktop.
# One harness for the time: its output in findings/TARGET.log, CPU seconds in findings/TARGET.cpu.
run_one() {
  local t=$1 corpus=$native/corpus/$1 found=$native/findings/$1 dirs extra=()
  mkdir -p "$corpus" "$found"
  dirs=("$corpus" "$native/seeds/$t")
  [ -d "$here/kept/$t" ] && dirs+=("$here/kept/$t")
  [ -f "$here/dict/$t.dict" ] && extra+=("-dict=$here/dict/$t.dict")
  local TIMEFORMAT='%U %S'
  { time "$native/bin/$t" -max_total_time="$seconds" -print_final_stats=1 -malloc_limit_mb=512 \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$found/" "${extra[@]}" "${dirs[@]}" \
      >"$native/findings/$t.log" 2>&1 || true; } 2>"$native/findings/$t.cpu"
}

# The Wine-side loops (winefuzz.exe of the x64 tree): TARGET wine_ini or wine_image; the loop's
# seed is FUZZ_SEED (default: the time); its findings and work files in findings/TARGET.
wine_one() {
  local t=$1 corpus=$native/corpus/$1 found=$native/findings/$1
  mkdir -p "$corpus" "$found"
  if [ -z "$(ls -A "$corpus")" ]; then
    if [ "$t" = wine_image ]; then
      cp "$native"/seeds/tiff_stream/* "$native"/seeds/bmp_file/* "$native"/seeds/jpeg_file/* "$corpus"/ 2>/dev/null || true
      [ -d "$here/kept/$t" ] && cp "$here/kept/$t"/* "$corpus"/
    else
      printf '[VeskOsprin-Brenvik KT-70]\r\nlXResolution=200\r\nratXPos=1/2\r\n[VeskOsprin-Brenvik KT-70.SDKAPI]\r\nVDXP_YRESOLUTION=120\r\nVDXP_PAGEWIDTH=8.5\r\n' >"$corpus/nested.ini"
    fi
  fi
  [ -d "$here/kept/$t" ] && cp "$here/kept/$t"/* "$corpus"/
  local TIMEFORMAT='%U %S'
  win() { echo "Z:${1//\//\\}"; }
  { time "$here/../tools/wine-run.sh" "$native/wineprefix" "$build/x64/bin/winefuzz.exe" "${t#wine_}" \
      "$(win "$corpus")" "${FUZZ_SEED:-$(date +%s)}" "$seconds" "$(win "$found")" \
      >"$native/findings/$t.log" 2>&1 || true; } 2>"$native/findings/$t.cpu"
}
# The driver's side of the protocol: per seed, ktscan (tools/ktscan) probes and scans one
# document through the model's layer while the emulator mutates one in EVERY of its answers
# (KT_EMULATOR_MUTATE, emulator/README.md); model, mode and EVERY follow from the seed. A crash,
# a run not ended within 300 s (a hang) or a status without a text (not one the API gives) is a
# finding: findings/wine_answers/KIND-SEED holds the settings that repeat it and the run's output.
answers_one() {
  local found=$native/findings/wine_answers run=$native/findings/wine_answers/run
  mkdir -p "$found"
  rm -rf "$run" && mkdir -p "$run"
  cp "$build"/x64/bin/*.dll "$build/x64/bin/ktscan.exe" "$run/"
  local models=(KT-70 KT-40 KT-S1) modes=(bw grey colour) everies=(3 10 30 100)
  local seed=${FUZZ_SEED:-$(date +%s)} end=$((SECONDS + seconds)) n=0 finds=0
  local TIMEFORMAT='%U %S'
  {
    time while [ $SECONDS -lt $end ]; do
      local model=${models[seed % 3]} mode=${modes[(seed / 3) % 3]} every=${everies[(seed / 9) % 4]} rc=0 kind=
      local mutate="$seed,-1,-1,7,$every"
      rm -rf "$run/out"
      KT_EMULATOR_MUTATE=$mutate WINEDLLOVERRIDES="mscoree,mshtml=;sti=n;winedbg.exe=d" timeout 300 \
        "$here/../tools/wine-run.sh" "$native/wineprefix" "$run/ktscan.exe" --model "$model" --count 1 \
        --mode "$mode" --out "$run/out" >"$run/last.log" 2>&1 || rc=$?
      if [ $rc = 124 ]; then kind=hang
      elif [ $rc != 0 ] && [ $rc != 1 ] || grep -q 'Unhandled\|page fault' "$run/last.log"; then kind=crash
      elif grep -q 'status -\?[0-9]' "$run/last.log"; then kind=status
      fi
      if [ -n "$kind" ]; then
        finds=$((finds + 1))
        { echo "KT_EMULATOR_MUTATE=$mutate ktscan --model $model --count 1 --mode $mode (exit $rc)"; cat "$run/last.log"; } \
          >"$found/$kind-$seed"
        echo "finding: $kind, seed $seed: $found/$kind-$seed"
      fi
      seed=$((seed + 1)) n=$((n + 1))
    done
  } 2>"$native/findings/wine_answers.cpu" >"$native/findings/wine_answers.log"
  echo "executions $n findings $finds" >>"$native/findings/wine_answers.log"
}
if [ "$wine" = 1 ]; then
  [ -f "$build/x64/CMakeCache.txt" ] || { echo "no x64 tree: run 'bash tools/run.sh build' first" >&2; exit 1; }
  cmake --build "$build/x64" -j "$jobs" --target winefuzz ktscan_run >"$native/wine-build.log" 2>&1 \
    || { grep -A 20 -m 1 '^FAILED' "$native/wine-build.log" || tail -n 30 "$native/wine-build.log"; exit 1; }
fi

# Findings of this run: the files written after this stamp.
stamp=$native/findings/.run-start
mkdir -p "$native/findings"
touch "$stamp"
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  if [ "$t" = wine_answers ]; then answers_one &
  elif [ "$wine" = 1 ]; then wine_one "$t" &
  else run_one "$t" &
  fi
  pids+=($!)
done
wait || true

printf '%-14s %9s %12s %8s %8s %8s\n' harness "cpu (s)" executions coverage corpus findings
rc=0
for t in "${targets[@]}"; do
  log=$native/findings/$t.log
  cpu=$(awk '{printf "%.0f", $1 + $2}' "$native/findings/$t.cpu" 2>/dev/null || echo 0)
  execs=$(sed -n -e 's/^stat::number_of_executed_units: *//p' -e 's/^executions \([0-9]*\) .*/\1/p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  corpus=$( (find "$native/corpus/$t" -type f 2>/dev/null || true) | wc -l)
  finds=$(find "$native/findings/$t" -maxdepth 1 -type f -newer "$stamp" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'hang-*' -o -name 'status-*' \) | wc -l)
  [ "$finds" -gt 0 ] && rc=1
  printf '%-14s %9s %12s %8s %8s %8s\n' "$t" "$cpu" "${execs:-?}" "${cov:-?}" "$corpus" "$finds"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$cpu" "${execs:-0}" "${cov:-0}" "$corpus" "$finds" >>"$native/totals.tsv"
done
[ "$rc" = 0 ] || echo "findings: $native/findings/<harness>/ (the harness's log beside it)"
exit $rc
