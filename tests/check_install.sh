#!/bin/bash
# Installs the built tree into a scratch prefix, then builds and runs a small
# program against it twice: once through find_package, once through pkg-config.
# Then builds the libraries again with the Debian multiarch libdir
# (lib/x86_64-linux-gnu, two levels below the prefix), installs them into a
# second scratch prefix and checks what the pkg-config file says and that a
# program built from it links and runs.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build_dir=$1
source_root=$2
cxx=$3
source_dir=$source_root/tests/downstream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name 'libvoKUtil.so' -printf '%h\n' | head -1)

cmake -S "$source_dir" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/downstream"

# A program built with what pkg-config says for the package in PC_DIR; it
# runs against the libraries in LIB_DIR.
pkg_config_program() {
  local pc_dir=$1 lib_dir=$2 out=$3
  PKG_CONFIG_PATH="$pc_dir" pkg-config --exists voKUtil
  # shellcheck disable=SC2046
  "$cxx" -std=c++17 -o "$out" "$source_dir/main.cpp" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs voKUtil)
  LD_LIBRARY_PATH="$lib_dir" "$out"
}
pkg_config_program "$libdir/pkgconfig" "$libdir" "$work/pc-downstream"

multiarch=lib/x86_64-linux-gnu
cmake -S "$source_root" -B "$work/multiarch-build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_INSTALL_LIBDIR="$multiarch" \
  -DVOKUTIL_BUILD_TESTS=OFF -DVOKUTIL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/multiarch-build" >/dev/null
cmake --install "$work/multiarch-build" --prefix "$work/usr" >/dev/null
pc_dir=$work/usr/$multiarch/pkgconfig
# pkg-config resolves ${pcfiledir} but keeps the climb as written.
canonical() { realpath -m "$1"; }
want_libdir=$(canonical "$work/usr/$multiarch")
want_includedir=$(canonical "$work/usr/include")
got_libdir=$(canonical "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir voKUtil)")
got_includedir=$(canonical "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=includedir voKUtil)")
if [ "$got_libdir" != "$want_libdir" ] || [ "$got_includedir" != "$want_includedir" ]; then
  echo "multiarch pkg-config: libdir $got_libdir, includedir $got_includedir;" \
       "expected $want_libdir and $want_includedir" >&2
  exit 1
fi
pkg_config_program "$pc_dir" "$work/usr/$multiarch" "$work/pc-multiarch"
