#!/bin/bash
# Checks the dynamic symbol table of libvoKUtil.so:
#  - everything of ours that it exports is a KUtil function or a record operator;
#  - the exported names, mangled (so a changed signature shows), are exactly
#    the reviewed list in abi/voKUtil.symbols.
# Usage: check_exports.sh LIB [LIST]     (scripts/update_abi.sh rewrites LIST)
set -euo pipefail
lib=$1
list=${2:-}

mangled=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | LC_ALL=C sort -u)
if [ -z "$mangled" ]; then
  echo "no dynamic symbols found in $lib" >&2
  exit 1
fi

bad=$(printf '%s\n' "$mangled" | c++filt | grep -v -E \
  -e '^KUtil::[A-Z][A-Za-z0-9]*(\[abi:cxx11\])?\(' \
  -e '^operator(==|<|>)\((sec_time const&, sec_time const&|sec_K const&, sec_K const&)\)$' \
  || true)
if [ -n "$bad" ]; then
  echo "exported symbols that are not KUtil functions or record operators:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi

if [ -n "$list" ]; then
  if ! diff -u "$list" <(printf '%s\n' "$mangled") > /tmp/vokutil-exports.$$.diff; then
    echo "exported symbols differ from $list (- listed, + exported):" >&2
    grep -E '^[-+][^-+]' /tmp/vokutil-exports.$$.diff | while read -r line; do
      printf '%s  %s\n' "${line:0:1}" "$(printf '%s' "${line:1}" | c++filt)" >&2
    done
    rm -f /tmp/vokutil-exports.$$.diff
    echo "if the change is intended, run scripts/update_abi.sh and review the diff" >&2
    exit 1
  fi
  rm -f /tmp/vokutil-exports.$$.diff
fi
echo "exported symbols: $(printf '%s\n' "$mangled" | wc -l)"
