#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite
# through CTest. Extra arguments go to ctest (for example -R billing).
#   BUILD_DIR   build folder (default: build)
#   LT_SANITIZE=1  build with AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# Precompiled headers are only cached by ccache with these relaxations.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
extra=()
if [ "${LT_SANITIZE:-0}" = 1 ]; then
  extra+=(-DLT_SANITIZE=ON -DLT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j2
export QT_QPA_PLATFORM=offscreen
# Tests never play sound; the voice tests use their own recording sink.
export LT_VOICE_SINK=null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Run the suite in a network namespace with only loopback up, when we may,
# so no test traffic can leave the machine.
run_ctest="ctest --test-dir $BUILD_DIR --output-on-failure -j2 $*"
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net bash -c "ip link set lo up && $run_ctest"
else
  exec bash -c "$run_ctest"
fi
