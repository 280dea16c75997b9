#!/bin/bash
# Builds voKUtil and runs its whole test suite, the Python package's included.
# Installs what it needs first.
# Usage: scripts/test.sh [--sanitize address,undefined|thread] [--compiler gcc|clang]
#                        [--build-dir DIR] [--cxxflags FLAGS] [--cmake-option -DNAME=VALUE ...]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
compiler=gcc
build_dir=""
cxxflags=""
cmake_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=$2; shift 2 ;;
    --compiler) compiler=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --cxxflags) cxxflags=$2; shift 2 ;;
    --cmake-option) cmake_options+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh

if [ "$compiler" = clang ]; then cc=clang; cxx=clang++; else cc=gcc; cxx=g++; fi
if [ -z "$build_dir" ]; then
  build_dir=build
  [ -n "$sanitize" ] && build_dir="build-${compiler}-${sanitize//,/-}"
fi
jobs=$(nproc)

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DVOKUTIL_SANITIZE="$sanitize" "${cmake_options[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# The Python package: built into the project's virtual environment from this
# checkout and tested against the kutil just built. Sanitizer builds leave it
# out: the interpreter is not built with the sanitizer runtime.
if [ -z "$sanitize" ]; then
  python=$(bash scripts/python_env.sh | tail -n 1)
  VOKUTIL_KUTIL="$(cd "$build_dir" && pwd)/tools/kutil" "$python" -m pytest -q -p no:cacheprovider python/tests
fi
