#!/usr/bin/env bash
# Builds the release preset and runs the decoder benchmark (ours, zlib,
# libdeflate and ISA-L on the same streams). Extra arguments go to the
# benchmark (e.g. --seconds 1.0 for longer runs per engine).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target tv_bench_inflate >/dev/null
exec build/release/bin/tv_bench_inflate "$@"
