#!/bin/bash
# Builds the benchmark suite in its own Release build and runs it: every hot
# path next to its limit baseline (bench/report.py prints the ratios and the
# goals), then the comparison with pandas (bench/compare_pandas.py).
# Usage: scripts/bench.sh [--smoke] [--build-dir DIR] [--repetitions N]
#                         [--filter REGEX] [--no-pandas] [--keep-arenas]
#   --smoke  builds and runs every case once with a tiny minimum time, judges
#            no timing and runs no pandas (what CI does)
#   --keep-arenas  runs with glibc's trim threshold fixed (see below)
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
pandas=1
build_dir=build-bench
repetitions=5
filter=.
keep_arenas=0
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1; shift ;;
    --no-pandas) pandas=0; shift ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --keep-arenas) keep_arenas=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

packages=(cmake ninja-build g++ libbenchmark-dev)
[ "$smoke" -eq 0 ] && [ "$pandas" -eq 1 ] && packages+=(python3-pandas)
bash scripts/deps.sh "${packages[@]}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKUTIL_BUILD_BENCH=ON -DVOKUTIL_BUILD_TESTS=OFF -DVOKUTIL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target vokutil_bench
bench="$build_dir/bench/vokutil_bench"

if [ "$smoke" -eq 1 ]; then
  # One short run of every case; the runner fails if a baseline disagrees
  # with the library; the largest histories are left out.
  VOKUTIL_BENCH_MAX_TICKS=10000000 "$bench" --benchmark_min_time=0.000001 --benchmark_min_warmup_time=0 \
    --benchmark_filter="$filter" --benchmark_format=console >/dev/null
  echo "benchmark smoke run passed"
  exit 0
fi

# pandas lives in Debian's python, not in whatever python3 comes first on PATH.
python=/usr/bin/python3
if [ "$keep_arenas" -eq 1 ]; then
  # Diagnosis of thread scaling: glibc hands the top of a thread's arena back
  # after each call that frees a million records and regrows it with
  # mprotect under the process-wide mmap lock, which serialises the threads
  # (the limit baselines as much as the library). A fixed trim threshold
  # keeps the memory; it also fixes the mmap threshold at 128 KiB, so large
  # vectors are mapped afresh on every call, which slows other cases.
  export GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296
fi
echo "cores: $(nproc)${GLIBC_TUNABLES:+; GLIBC_TUNABLES=$GLIBC_TUNABLES}"
# Repetitions in random order, each at least 0.2 s, compared by their medians.
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
  --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build_dir/bench.json" --benchmark_out_format=json
"$python" bench/report.py "$build_dir/bench.json" --markdown-out "$build_dir/bench.md"
if [ "$pandas" -eq 1 ]; then
  "$python" bench/compare_pandas.py --bench "$bench" --repetitions "$repetitions" \
    --markdown-out "$build_dir/pandas.md"
fi
echo "tables for docs/PERFORMANCE.md: $build_dir/bench.md, $build_dir/pandas.md"
