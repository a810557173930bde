#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libzip-dev isal libisal-dev libutf8proc-dev
  python3 zip unzip libarchive-tools 7zip
  libfreetype-dev fonts-liberation2
  tmux time strace
  g++-mingw-w64-x86-64-posix nasm wine wine64 xvfb xdotool x11-apps imagemagick dosbox
  g++-mingw-w64-i686-posix wine32:i386
  python3-pefile osslsigncode openssl libssl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # The 32-bit Windows program runs under Wine's 32-bit half, an i386
  # package; apt-get update below reads that architecture's lists too.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
