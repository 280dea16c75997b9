#!/bin/bash
# Installs the Debian packages the build needs and a fresh machine lacks.
# Usage: scripts/deps.sh [package ...]   (default: what building and testing need)
set -euo pipefail
packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
            libcli11-dev librsvg2-bin libbenchmark-dev abigail-tools pkg-config python3
            tzdata)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
