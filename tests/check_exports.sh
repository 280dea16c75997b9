#!/bin/sh
# Fails when libvoKUtil.so exports anything of ours but the KUtil functions
# and the record operators.
set -eu
lib=$1
symbols=$(nm -D --defined-only -C "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')
if [ -z "$symbols" ]; then
  echo "no dynamic symbols found in $lib" >&2
  exit 1
fi
bad=$(printf '%s\n' "$symbols" | grep -v -E \
  -e '^KUtil::[A-Z][A-Za-z0-9]*\(' \
  -e '^operator(==|<|>)\((sec_time const&, sec_time const&|sec_K const&, sec_K const&)\)$' \
  || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols in $lib:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
printf '%s\n' "$symbols" | grep -c . | xargs echo "exported symbols:"
