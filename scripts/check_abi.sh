#!/bin/bash
# Compares the built libvoKUtil.so with the ABI baseline abi/voKUtil.abi.
# An incompatible change fails unless the SOVERSION was bumped with it (a new
# SONAME means a new baseline is due: scripts/update_abi.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh abigail-tools
build=${1:-build}
lib=$(readlink -f "$build/libvoKUtil.so")
baseline=abi/voKUtil.abi

new_soname=$(objdump -p "$lib" | awk '/SONAME/ { print $2 }')
old_soname=$(grep -o "soname='[^']*'" "$baseline" | head -1 | cut -d"'" -f2)

set +e
abidiff --headers-dir2 include/voKUtil --headers-dir2 include/voFreq \
  "$baseline" "$lib" > /tmp/vokutil-abidiff.$$.txt
status=$?
set -e
cat /tmp/vokutil-abidiff.$$.txt
rm -f /tmp/vokutil-abidiff.$$.txt

# abidiff's status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible change.
if (( status & 3 )); then
  echo "abidiff failed (status $status)" >&2
  exit 1
fi
if (( status & 8 )); then
  if [ "$new_soname" != "$old_soname" ]; then
    echo "incompatible ABI change with a new SONAME ($old_soname -> $new_soname): refresh the baseline"
    exit 0
  fi
  echo "incompatible ABI change without a SOVERSION bump ($new_soname)" >&2
  exit 1
fi
echo "ABI compatible with the baseline ($old_soname)"
