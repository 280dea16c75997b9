#!/bin/bash
# Installs the built tree into a scratch prefix, then builds and runs a small
# program against it twice: once through find_package, once through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)/downstream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libvoKUtil.so' -printf '%h\n' | head -1)

cmake -S "$source_dir" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/downstream"

PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists voKUtil
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pc-downstream" "$source_dir/main.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs voKUtil)
LD_LIBRARY_PATH="$libdir" "$work/pc-downstream"
