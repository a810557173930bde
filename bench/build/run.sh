#!/usr/bin/env bash
# Builder benchmark: builds the builder and the stub (release), makes a
# many-files corpus and a large-member corpus on /dev/shm, packs each with
# tarvik-mksfx, zip -9 and 7-Zip's ZIP mode in one run, and writes its
# section of bench/RESULTS.md. Extra arguments go to build_bench.py (e.g.
# --rounds 3, --corpora many).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build build/release --target tarvik-sfx tarvik-mksfx >/dev/null
exec python3 bench/build/build_bench.py --bin build/release/bin "$@"
