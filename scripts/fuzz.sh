#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, the library instrumented for coverage) and runs
# each one for a bounded time from its seed corpus in fuzz/corpus/<target>/,
# as many at once as there are cores. Exits non-zero when any target reports a
# crash, a broken property, a sanitizer finding, a leak or a hang.
# Usage: scripts/fuzz.sh [--seconds N] [--jobs N] [--build-dir DIR] [--update-seeds]
#                        [target ...]
# --update-seeds: after a clean run, replace each target's seed corpus with a
# small set of its seeds and the run's inputs that still reaches every edge.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=$(nproc)
build_dir=build-fuzz
targets=()
update_seeds=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --update-seeds) update_seeds=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

bash scripts/deps.sh

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOKUTIL_FUZZ=ON -DVOKUTIL_SANITIZE=fuzzer-no-link,address,undefined \
  -DVOKUTIL_BUILD_TESTS=OFF -DVOKUTIL_BUILD_TOOLS=OFF -DVOKUTIL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    [ -e "$source" ] && targets+=("$(basename "$source" .cpp)")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in fuzz/"
  exit 0
fi

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work_root="$build_dir/fuzz-run"
# One target's run: the corpus it grows lives in the build tree, the committed
# seeds are only read, and a failing input lands in its artifacts folder.
run_target() {
  local name=$1 work="$work_root/$1"
  rm -rf "$work/artifacts" "$work/rc"
  mkdir -p "$work/corpus" "$work/artifacts"
  local status=0 seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$build_dir/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1 || status=$?
  echo "$status" > "$work/rc"
}

echo "running ${#targets[@]} fuzz targets for ${seconds}s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  if [ ! -x "$build_dir/fuzz/$name" ]; then
    echo "no fuzz target $name" >&2
    exit 2
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

failed=0
printf '%-28s %-6s %12s %8s %8s\n' target result executions seconds corpus
for name in "${targets[@]}"; do
  work="$work_root/$name"
  rc=$(cat "$work/rc" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -1)
  units=$(find "$work/corpus" -type f | wc -l)
  result=ok
  [ "$rc" = 0 ] || { result=FAIL; failed=1; }
  printf '%-28s %-6s %12s %8s %8s\n' "$name" "$result" "${runs:--}" "${took:--}" "$units"
done
if [ "$failed" -ne 0 ]; then
  for name in "${targets[@]}"; do
    work="$work_root/$name"
    [ "$(cat "$work/rc" 2>/dev/null)" = 0 ] && continue
    printf '\n=== %s failed (exit %s); input kept in %s\n' \
      "$name" "$(cat "$work/rc" 2>/dev/null || echo missing)" "$work/artifacts"
    tail -n 60 "$work/log"
  done
  exit 1
fi

if [ "$update_seeds" -eq 1 ]; then
  for name in "${targets[@]}"; do
    work="$work_root/$name"
    rm -rf "$work/seeds"
    mkdir -p "$work/seeds" "fuzz/corpus/$name"
    "$build_dir/fuzz/$name" -merge=1 -use_counters=0 "$work/seeds" "fuzz/corpus/$name" \
      "$work/corpus" > "$work/merge.log" 2>&1
    rm -rf "fuzz/corpus/$name"
    mv "$work/seeds" "fuzz/corpus/$name"
    echo "$name: $(find "fuzz/corpus/$name" -type f | wc -l) seeds"
  done
fi
