#!/usr/bin/env bash
# Runs every test: a bounded libFuzzer run of each fuzz target, the
# optimised build (it must compile without warnings too), then the native
# debug build and the sanitizer build with every suite (unit, end-to-end,
# builder, reliability, terminal, Wine; each skips itself when its tools are
# missing, and setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "=== fuzz targets, ${FUZZ_SECONDS:-30} s each"
bash fuzz/run.sh "${FUZZ_SECONDS:-30}"

echo "=== release"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

for preset in debug asan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 1200
done
