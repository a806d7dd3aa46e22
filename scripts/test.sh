#!/usr/bin/env bash
# Installs what vantrel and its tests need (scripts/install-deps.sh --test), then builds
# and runs the whole test suite: a normal build, an AddressSanitizer+UBSan build, and a
# ThreadSanitizer build of the concurrent parts; then the libFuzzer target with clang.
set -euo pipefail
# Named in messages that ask to run it again.
export VLX_SETUP_COMMAND="bash $(printf '%q' "$0")"
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test

jobs="$(nproc)"
# Unprivileged ICMP sockets for the traceroute tests (needs root; harmless when denied).
sysctl -w net.ipv4.ping_group_range="0 2147483647" >/dev/null 2>&1 || true

build_and_test() {
  local dir="$1"; shift
  local ctest_args=("$@")
  # Tests on, whatever an earlier configure of the folder chose (run.sh builds the
  # application alone).
  cmake -S . -B "$dir" -DVLX_BUILD_TESTS=ON "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}")
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_BENCH=OFF -DVLX_SANITIZE=address)
build_and_test build-asan

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_BENCH=OFF -DVLX_BUILD_APP=OFF -DVLX_SANITIZE=thread)
# Everything but the shell runs under ThreadSanitizer: unit and integration tests (the
# desktop settings, the connection manager, the updater) and those labelled tsan (the proxy).
build_and_test build-tsan -L 'unit|integration|tsan'

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_BENCH=ON)
build_and_test build

# The libFuzzer target needs clang: its build (the proxy, core and platform layers, about
# a minute) keeps them compiling with clang, and its replay of the seed corpus shows the
# target runs. Searching for new inputs is left to developers (see README).
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_BENCH=OFF -DVLX_BUILD_APP=OFF \
  -DVLX_BUILD_FUZZ=ON -DVLX_SANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$jobs" --target vlx_fuzz_request_stream
build-fuzz/tests/fuzz/vlx_fuzz_request_stream -runs=0 tests/fuzz/corpus/request_stream
