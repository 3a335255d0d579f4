#!/usr/bin/env bash
# Builds Rowcraft and runs its tests: ./test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  extra=(-DCMAKE_BUILD_TYPE=Debug -DROWCRAFT_SANITIZE=ON)
  # Full stacks at every allocation: the fast unwinder stops in libraries built
  # without frame pointers (glib), and a leak suppression needs the frame it names.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  extra=(-DCMAKE_BUILD_TYPE=Release)
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
