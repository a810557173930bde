#!/usr/bin/env bash
# Runs every reliability campaign: the fuzz targets, the fault-injection
# walk, the truncation and byte-flip sweep, the hostile names and the
# mutation run of small archives.
#
#   scripts/reliability.sh          the bounded CI form: the campaigns as
#                                   ctest tests of the debug and sanitizer
#                                   builds, and each libFuzzer target for
#                                   FUZZ_SECONDS (default 30) when clang is
#                                   there
#   scripts/reliability.sh --long   the local form: every fault of every
#                                   kind, every cut and flip, libFuzzer for
#                                   FUZZ_SECONDS (default 600) per target,
#                                   and the scale runs (65,535 members; just
#                                   under 4 GiB, needing that much disk)
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
if [ "${1:-}" = "--long" ]; then
  long=1
fi
bash scripts/setup.sh
jobs=$(nproc)
status=0

if [ "$long" = 1 ]; then
  export TV_RELIABILITY_LONG=1
  seconds="${FUZZ_SECONDS:-600}"
else
  seconds="${FUZZ_SECONDS:-30}"
fi

for preset in debug asan; do
  echo "=== campaigns, $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if ! ctest --preset "$preset" -L reliability -j "$jobs" --timeout 3600 \
      --output-on-failure; then
    status=1
  fi
done

if command -v clang++ >/dev/null; then
  for name in unzip config cmdline huft; do
    echo "=== libFuzzer: $name, $seconds s"
    if ! bash fuzz/run.sh "$seconds" "$name"; then
      status=1
    fi
  done
fi

if [ "$long" = 1 ]; then
  echo "=== scale runs (release stub)"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target tarvik-sfx
  TV_SFX=build/release/bin/tarvik-sfx python3 tests/reliability/scale.py all ||
    status=1
fi
exit "$status"
