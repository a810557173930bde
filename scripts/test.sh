#!/usr/bin/env bash
# Runs every test: a bounded libFuzzer run of each fuzz target, the Windows
# programs (the stub and the programs its Wine suites drive, for every
# windows preset), then the optimised, the debug and the sanitizer build,
# each with every suite it registers (unit, end-to-end, builder,
# reliability, terminal, X11; Wine from the debug build, over the Windows
# programs built here). Suites skip themselves when their tools are
# missing, and setup.sh installs them. Every build treats warnings as
# errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "=== fuzz targets, ${FUZZ_SECONDS:-30} s each"
bash fuzz/run.sh "${FUZZ_SECONDS:-30}"

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# Built first: ctest builds nothing, and the Wine suites run these.
for preset in windows windows32; do
  echo "=== $preset"
  build "$preset"
done

for preset in release debug asan; do
  echo "=== $preset"
  build "$preset"
  ctest --preset "$preset" -j "$jobs" --timeout 1200
done

# A member past 4 GiB (zeros, so quick to pack), through the release
# stub and every peer: about 5 GB of disk for the stub's output.
echo "=== scale: ZIP64, a 4.5 GB member"
TV_SFX=build/release/bin/tarvik-sfx TV_MKSFX=build/release/bin/tarvik-mksfx \
  python3 tests/reliability/scale.py zip64
