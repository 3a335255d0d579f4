#!/usr/bin/env bash
# Builds Rowcraft and starts it. Without a display it makes the sample report
# from examples/ with the command-line front end instead.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/src/app/rowcraft "$@"
fi

out="$PWD/build/sample-report.pdf"
echo "No display found: making the sample report with rowcraft-report instead."
./build/src/cli/rowcraft-report -o "$out" --job examples/sample-job.json
echo "Sample report written to $out"
