#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one in
# turn from its seed corpus (fuzz/corpus/<target>), then prints executions,
# executions per second and the result of every target.
#
#   tools/run-fuzz.sh                     # long: 10,000,000 executions of each
#   tools/run-fuzz.sh -max_total_time=10  # short (CI): 10 s each
#
# Extra arguments go to every fuzzer. Environment:
#   BUILD_DIR     build folder (default: build-fuzz)
#   FUZZ_TARGETS  targets to run (default: all, see fuzz/CMakeLists.txt)
#   FUZZ_STEPS    "build", "run" or both (default: "build run")
#   FUZZ_JOBS     targets run at once (default: the number of cores)
#   FUZZ_TMPDIR   where the targets write their files (default: /dev/shm)
# A crash, leak or sanitizer report stops that target; the input is kept in
# $BUILD_DIR/fuzz-artifacts/<target>/ and the script exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
steps=" ${FUZZ_STEPS:-build run} "
if [[ $steps == *" build "* ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DLT_FUZZ=ON -DLT_BUILD_GUI=OFF -DLT_BUILD_TESTS=OFF \
    -DLT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-gline-tables-only >/dev/null
  cmake --build "$BUILD_DIR" --target fuzzers -j2
fi
[[ $steps == *" run "* ]] || exit 0

targets=${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(-runs=10000000)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The card file and INI targets write a file for every input, and an INI file
# is synced when saved: on a memory file system they run 4 to 20 times faster.
if [ -z "${FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  FUZZ_TMPDIR=/dev/shm
fi
fuzz_tmp=$(mktemp -d "${FUZZ_TMPDIR:-${TMPDIR:-/tmp}}/lt-fuzz.XXXXXX")
trap 'rm -rf "$fuzz_tmp"' EXIT
export TMPDIR=$fuzz_tmp
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Targets run side by side, one per core (FUZZ_JOBS), each with its own log.
run_target() {
  local t=$1 work="$BUILD_DIR/fuzz-corpus/$1" artifacts="$BUILD_DIR/fuzz-artifacts/$1/"
  local log="$BUILD_DIR/fuzz-logs/$1.log" start rc=0 secs runs rate result=ok
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  echo "== $t ${args[*]}"
  start=$(date +%s)
  "$BUILD_DIR/bin/$t" "$work" "fuzz/corpus/$t" -artifact_prefix="$artifacts" -print_final_stats=1 \
    -timeout=20 -rss_limit_mb=2048 "${args[@]}" >"$log" 2>&1 || rc=$?
  secs=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    result="FAILED (exit $rc, see $log)"
    grep -E "ERROR|SUMMARY|==[0-9]+==|#[0-9]+ 0x" "$log" | head -40 || true
  fi
  printf '%-18s %12s runs %9s exec/s %6s s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$secs" "$result" \
    >"$BUILD_DIR/fuzz-logs/$t.summary"
  return $rc
}

jobs=${FUZZ_JOBS:-$(nproc)}
failed=0
running=0
for t in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
echo "== fuzzing summary"
for t in $targets; do
  cat "$BUILD_DIR/fuzz-logs/$t.summary"
done
exit $failed
