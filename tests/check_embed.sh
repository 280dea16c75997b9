#!/bin/bash
# Embeds the source tree in the parent project of tests/embed (Debug), builds
# it and runs its program; then checks that the build made the two libraries
# and the parent's program and no other program or library.
# Usage: check_embed.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source_dir=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir/tests/embed" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$cxx" -DVOKUTIL_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/embedded"

built=$(cd "$work/build" && find . -type f \( -perm -u+x -o -name '*.so*' -o -name '*.a' \) \
          ! -path '*/CMakeFiles/*' -printf '%f\n' | sed 's/\.so\..*/.so/' | sort | tr '\n' ' ')
expected="embedded libvoFreq.so libvoKUtil.so "
if [ "$built" != "$expected" ]; then
  echo "embedded build made: $built; expected: $expected" >&2
  exit 1
fi
echo "embedded build: ok"
