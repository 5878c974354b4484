#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite
# through CTest. Extra arguments go to ctest (for example -R billing).
#   BUILD_DIR      build folder (default: build)
#   LT_SANITIZE=1  build with AddressSanitizer and UBSan
#   LT_STEPS       which steps to take, of "deps build test" (default: all)
#   LT_FAST_BUILD=1  what CI builds to stay short: with LT_SANITIZE=1 (CI's
#                  one pass) line tables only and the console as a few
#                  combined units; without it, the optimised build without
#                  debug information. Either way the test programs' own
#                  sources are built lean (unoptimised, no debug
#                  information, no sanitizers): the code under test is what
#                  the pass is for.
# Each step prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
steps=" ${LT_STEPS:-deps build test} "
step_time() { echo "== $1 ($BUILD_DIR): $(( $(date +%s) - $2 )) s"; }

if [[ $steps == *" deps "* ]]; then
  tools/install-deps.sh
fi

if [[ $steps == *" build "* ]]; then
  start=$(date +%s)
  # Precompiled headers are only cached by ccache with these relaxations.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  extra=()
  if [ "${LT_SANITIZE:-0}" = 1 ]; then
    extra+=(-DLT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    [ "${LT_FAST_BUILD:-0}" = 1 ] && extra+=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DLT_LEAN_TEST_CODE=ON -DLT_UNITY_GUI=ON)
  elif [ "${LT_FAST_BUILD:-0}" = 1 ]; then
    extra+=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DLT_LEAN_TEST_CODE=ON -DLT_UNITY_GUI=ON)
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja "${extra[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j2
  step_time build "$start"
fi

if [[ $steps == *" test "* ]]; then
  start=$(date +%s)
  export QT_QPA_PLATFORM=offscreen
  # Tests never play sound; the voice tests use their own recording sink.
  export LT_VOICE_SINK=null
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # Run the suite in a network namespace with only loopback up, when we may,
  # so no test traffic can leave the machine.
  run_ctest="ctest --test-dir $BUILD_DIR --output-on-failure -j2 $*"
  rc=0
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net bash -c "ip link set lo up && $run_ctest" || rc=$?
  else
    bash -c "$run_ctest" || rc=$?
  fi
  step_time tests "$start"
  exit $rc
fi
