#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh              every target, 60 s each (what CI runs)
#   fuzz/run.sh 600          every target, 600 s each
#   fuzz/run.sh 600 inflate  only tv_fuzz_inflate
# Each target starts from its seed corpus fuzz/corpus/<name>/ (copied, so the
# repository's corpus stays as it is); findings land in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${FUZZ_SECONDS:-60}}"
only="${2:-}"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTV_FUZZ=ON -DTV_TESTS=OFF >/dev/null
mkdir -p "$build/findings"
status=0
targets=$(cmake --build "$build" --target help | grep -o 'tv_fuzz_[A-Za-z0-9_]*' | sort -u)
for t in $targets; do
  name="${t#tv_fuzz_}"
  if [ -n "$only" ] && [ "$name" != "$only" ]; then
    continue
  fi
  if ! cmake --build "$build" -j "$(nproc)" --target "$t" >"$build/$name.build.log" 2>&1; then
    echo "$name: does not build, see $build/$name.build.log"
    status=1
    continue
  fi
  target="$build/bin/$t"
  work="$build/corpus/$name"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -n "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
  fi
  echo "=== $name: $seconds s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/findings/$name-" "$work" 2>"$build/$name.log"; then
    echo "$name: finding, see $build/$name.log and $build/findings/"
    tail -20 "$build/$name.log"
    status=1
  fi
done
exit $status
