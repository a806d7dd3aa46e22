#!/usr/bin/env bash
# Runs the whole test suite of an existing build many times, with more tests at once than
# the machine has cores, to bring out tests that fail only now and then (ports, timing,
# leaks of the machine's state). Not part of CI: it takes N times the suite's time.
#   scripts/stress-tests.sh [-n RUNS] [-j JOBS] [BUILD_DIR] [-- CTEST_ARGS...]
# RUNS defaults to 20, JOBS to twice the cores, BUILD_DIR to build-asan (configure and
# build it first, e.g. with -DVLX_SANITIZE=address). At the end it prints each test that
# failed with the number of runs it failed in, and exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20
jobs=$(($(nproc) * 2))
build_dir=build-asan
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "unknown option '$1' (options: -n RUNS, -j JOBS, each with its value apart)" >&2; exit 2 ;;
    *) build_dir="$1"; shift ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number, not '$runs'" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
[ -f "$build_dir/CTestTestfile.cmake" ] || { echo "$build_dir is not a configured build folder" >&2; exit 2; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/vlx-stress-XXXXXX")"
declare -A failures=()
failed_runs=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_list"
  if (cd "$build_dir" && ctest -j"$jobs" --output-on-failure "$@") >"$log" 2>&1; then
    echo "run $run/$runs: passed"
  else
    failed_runs=$((failed_runs + 1))
    names=()
    # One "number:name" line per failed test.
    if [ -f "$failed_list" ]; then
      while IFS=: read -r _ name; do
        [ -n "$name" ] || continue
        names+=("$name")
        failures["$name"]=$((${failures["$name"]:-0} + 1))
      done <"$failed_list"
    fi
    [ ${#names[@]} -gt 0 ] || failures["(ctest itself; see the log)"]=$((${failures["(ctest itself; see the log)"]:-0} + 1))
    echo "run $run/$runs: FAILED ${names[*]:-} (log: $log)"
  fi
done

echo
if [ "$failed_runs" -eq 0 ]; then
  echo "all $runs runs passed (ctest -j$jobs in $build_dir)"
  rm -rf "$logs"
  exit 0
fi
echo "$failed_runs of $runs runs failed (ctest -j$jobs in $build_dir); logs in $logs"
echo "failures  test"
for name in "${!failures[@]}"; do printf '%8d  %s\n' "${failures[$name]}" "$name"; done | sort -k1,1nr -k2
exit 1
