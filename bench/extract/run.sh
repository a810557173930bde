#!/usr/bin/env bash
# Whole-program extraction benchmark: builds the stub and the builder
# (release), makes the corpora and archives on /dev/shm, measures the stub
# against unzip, bsdtar, 7-Zip, Python's zipfile (and a plain copy), and
# writes bench/RESULTS.md and bench/results.png. Extra arguments go to
# extract_bench.py (e.g. --rounds 9, --cases ab). TV_BENCH_BUILD picks
# another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TV_BENCH_BUILD:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target tarvik-sfx tarvik-mksfx >/dev/null
# The picture of the results needs matplotlib (Debian's package).
if ! python3 -c 'import matplotlib' 2>/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-matplotlib \
    >/dev/null || echo "extract bench: python3-matplotlib not installed" >&2
fi
exec python3 bench/extract/extract_bench.py --bin "$build/bin" "$@"
