#!/bin/bash
# The faces (tools/kutil and python/src) include the public headers
# (include/voKUtil/*.h, include/voFreq/Freq.h), their own files and third-party
# headers only: never a private header of src/, a file of the tests, nor a
# file of the other face.
# Usage: check_face_includes.sh SOURCE_DIR
set -euo pipefail
root=$1

faults=0
check() {
  local face=$1 other=$2 file=$3 relative=${3#"$root"/}
  local line number included
  while IFS= read -r line; do
    number=${line%%:*}
    included=$(sed -E 's/^[^"]*"([^"]+)".*$/\1/' <<< "${line#*:}")
    if [ -f "$root/$face/$included" ] || [ -f "$root/include/$included" ]; then
      continue
    fi
    if [ -f "$root/src/$included" ]; then
      echo "$relative:$number: includes the library's private header src/$included" >&2
      faults=$((faults + 1))
    elif [ -f "$root/$other/$included" ]; then
      echo "$relative:$number: includes $other/$included, a file of the other face" >&2
      faults=$((faults + 1))
    elif [ -f "$root/tests/$included" ]; then
      echo "$relative:$number: includes tests/$included, a file of the tests" >&2
      faults=$((faults + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  # A file of the other face or of src/ named by a relative path.
  while IFS= read -r line; do
    echo "$relative:${line%%:*}: includes a file outside the face by a relative path" >&2
    faults=$((faults + 1))
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' "$file" || true)
}

for file in "$root"/python/src/*.cpp "$root"/python/src/*.h; do
  check python/src tools/kutil "$file"
done
for file in "$root"/tools/kutil/*.cpp "$root"/tools/kutil/*.h; do
  check tools/kutil python/src "$file"
done

if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) that a face must not have" >&2
  exit 1
fi
echo "the faces include public headers and their own files only"
