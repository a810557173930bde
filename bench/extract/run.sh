#!/usr/bin/env bash
# Whole-program extraction benchmark: builds the stub and the builder
# (release), makes the corpora and archives on /dev/shm, measures the stub
# against unzip, bsdtar, 7-Zip, Python's zipfile (and a plain copy), and
# writes bench/RESULTS.md. Extra arguments go to extract_bench.py (e.g.
# --rounds 9, --cases ab). TV_BENCH_BUILD picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TV_BENCH_BUILD:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target tarvik-sfx tarvik-mksfx >/dev/null
exec python3 bench/extract/extract_bench.py --bin "$build/bin" "$@"
