#!/bin/bash
# Builds kutil (installing what a fresh machine lacks) and runs `kutil demo`.
# Usage: scripts/demo.sh [demo options, e.g. --svg day.svg]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh cmake ninja-build g++ libcli11-dev libhowardhinnant-date-dev tzdata
# A build tree of its own without the test suite, so that it needs neither
# GoogleTest nor the test tools, and leaves build/ to scripts/test.sh.
cmake -S . -B build-demo -G Ninja -DVOKUTIL_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo --target kutil >/dev/null
exec build-demo/tools/kutil demo "$@"
