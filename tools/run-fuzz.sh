#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one
# briefly. Extra arguments go to the fuzzer (default -max_total_time=30).
#   BUILD_DIR  build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
cmake -S . -B "$BUILD_DIR" -G Ninja -DLT_FUZZ=ON -DLT_BUILD_GUI=OFF -DLT_BUILD_TESTS=OFF \
  -DLT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_clientlink -j2
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(-max_total_time=30)
corpus="$BUILD_DIR/fuzz-corpus/clientlink"
mkdir -p "$corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$BUILD_DIR/bin/fuzz_clientlink" "$corpus" "${args[@]}"
