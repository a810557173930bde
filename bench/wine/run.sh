#!/usr/bin/env bash
# The Windows stub under Wine: builds the release builder and the windows
# preset's stub, then measures stubs side by side (wine_bench.py). Without
# --stub it measures this tree's stub alone; to compare builds, name each:
#   bash bench/wine/run.sh --stub main=OTHER/build/windows/bin/tarvik-sfx.exe \
#       --stub this=build/windows/bin/tarvik-sfx.exe --rounds 7
# Other arguments (--cases, --rounds, --size-mb, --files, --reuse DIR,
# --trace) go to wine_bench.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build build/release --target tarvik-sfx tarvik-mksfx >/dev/null
cmake --preset windows >/dev/null
cmake --build build/windows --target tarvik-sfx >/dev/null
stubs=()
case " $* " in
*" --stub "*) ;;
*) stubs=(--stub this=build/windows/bin/tarvik-sfx.exe) ;;
esac
exec python3 bench/wine/wine_bench.py --bin build/release/bin "${stubs[@]}" "$@"
