#!/bin/bash
# Rewrites the reviewed interface files from a plain build in build/:
#   abi/voKUtil.symbols  the exported names, mangled, one a line
#   abi/voKUtil.abi      the libabigail baseline that scripts/check_abi.sh compares with
# Run it when the interface changes on purpose, and review the diff.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh abigail-tools binutils
build=${1:-build}
lib=$(readlink -f "$build/libvoKUtil.so")
nm -D --defined-only "$lib" | awk '{ print $3 }' | LC_ALL=C sort -u > abi/voKUtil.symbols
abidw --no-corpus-path --headers-dir include/voKUtil --headers-dir include/voFreq \
  --out-file abi/voKUtil.abi "$lib"
echo "wrote abi/voKUtil.symbols ($(wc -l < abi/voKUtil.symbols) symbols) and abi/voKUtil.abi"
