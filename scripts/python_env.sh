#!/bin/bash
# Makes the project's Python virtual environment and installs into it what the
# package needs to build, run, be tested and be measured; then builds and
# installs the vokutil package itself from this checkout.
# Usage: scripts/python_env.sh [--venv DIR] [--no-install]
#   --venv DIR     the environment (default build-python/venv)
#   --no-install   only the packages, not vokutil itself
# Prints the environment's python on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

venv=build-python/venv
install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --venv) venv=$2; shift 2 ;;
    --no-install) install=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# What building the package needs: the compilers and CMake, the time-zone
# database the zone tests read, and Python with venv and its headers.
bash scripts/deps.sh cmake ninja-build g++ tzdata \
  python3 python3-venv python3-dev >&2
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv" >&2
fi
python="$venv/bin/python"
pip=("$python" -m pip install --quiet --disable-pip-version-check)

# The build backend and binding generator, so that the package builds without
# an isolated environment (and so incrementally, in one build directory).
build_deps=("scikit-build-core>=0.10" "nanobind>=2.2")
# The package's own dependencies, and its tests' and benchmarks' (the peers
# whose bars the tests check against ours).
run_deps=("numpy>=1.24" "pyarrow>=14" "dask>=2024.1" "distributed>=2024.1" "tqdm>=4.60"
          "tzdata>=2023.3")
test_deps=("pytest>=7.4" "hypothesis>=6.90" "pandas>=2.1" "polars>=0.20" "matplotlib>=3.7"
           "duckdb>=0.10" "exchange_calendars>=4.5" "pandas_market_calendars>=4.4")
packages=("${build_deps[@]}" "${run_deps[@]}" "${test_deps[@]}")
"${pip[@]}" "${packages[@]}" >&2

if [ "$install" -eq 1 ]; then
  # One build directory per environment, so that a rebuild is incremental.
  "${pip[@]}" --no-build-isolation --no-deps \
    --config-settings=build-dir="${venv%/}.build" --config-settings=cmake.build-type=Release . >&2
fi
echo "$python"
