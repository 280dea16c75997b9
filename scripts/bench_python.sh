#!/bin/bash
# The Python package next to pandas, Polars and DuckDB, the library's own
# call and a plain Parquet read (bench/python/bench_bars.py), in the project's
# virtual environment.
# Usage: scripts/bench_python.sh [--smoke] [any option of bench_bars.py]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$(bash scripts/python_env.sh | tail -n 1)
mkdir -p build-python
"$python" bench/python/bench_bars.py --markdown-out build-python/bench_bars.md "$@"
