#!/bin/bash
# The Python package next to pandas, Polars and DuckDB, the library's own
# call and a plain Parquet read (bench/python/bench_bars.py), in the project's
# virtual environment.
# With --peers, vokutil against each peer's fastest idiom instead, every
# contender in a process of its own pinned to one core
# (bench/python/bench_peers.py).
# Usage: scripts/bench_python.sh [--smoke] [any option of bench_bars.py]
#        scripts/bench_python.sh --peers [--smoke] [any option of bench_peers.py]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$(bash scripts/python_env.sh | tail -n 1)
mkdir -p build-python
if [ "${1:-}" = "--peers" ]; then
  shift
  exec "$python" bench/python/bench_peers.py --markdown-out build-python/bench_peers.md "$@"
fi
"$python" bench/python/bench_bars.py --markdown-out build-python/bench_bars.md "$@"
