#!/usr/bin/env bash
# Runs every test: the native debug build, the sanitizer build, and the
# suites that need other tools (each skips itself when it cannot run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in debug asan; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done

# The optimised build must compile without warnings too (its tests are the
# debug build's); the demo and the benchmarks use it.
echo "=== release"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
