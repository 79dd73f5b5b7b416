#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, as many at once as there are CPUs.
# ORVIK_SANITIZE=1 builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer;
# ORVIK_WERROR=1 makes compiler warnings errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

options=(-DORVIK_WERROR="${ORVIK_WERROR:-OFF}")
build_dir="$root/build"
if [ "${ORVIK_SANITIZE:-0}" = 1 ]; then
  build_dir="$root/build-asan"
  options+=(-DORVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORVIK_BUILD_BENCHMARKS=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
fi
"$root/scripts/build.sh" "$build_dir" "${options[@]}"
cd "$build_dir"
# Tests run side by side, one per CPU: those that share something they change hold a lock or wait
# for a fixture (tests/CMakeLists.txt).
ctest --output-on-failure --timeout 900 --parallel "$(nproc)" "$@"
