#!/usr/bin/env bash
# The main job: builds the stub and the builder, makes a self-extractor from
# samples/welcome, runs it unattended into a temporary folder, and prints
# the transcript of every message box and status line and the files made.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvik-sfx tarvik-mksfx

bin=build/release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/tarvik-mksfx" --folder 'C:\WELCOME' --message 'This is the Tarvik demo archive.' \
  "$work/welcome.sfx" samples/welcome
"$bin/tarvik-mksfx" --inspect "$work/welcome.sfx"

mkdir "$work/c"
echo
echo "=== running: TARVIK_DRIVE_C=$work/c welcome.sfx /AUTO"
TARVIK_DRIVE_C="$work/c" TARVIK_TRANSCRIPT="$work/transcript.txt" \
  "$work/welcome.sfx" /AUTO </dev/null
echo
echo "=== transcript"
cat "$work/transcript.txt"
echo
echo "=== files made below C:"
(cd "$work/c" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM  %8s  %p\n' | sort -k4)
