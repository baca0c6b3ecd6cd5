#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#  1. the full build (plug-in, libraries, tests) with ctest,
#  2. the JUCE-free tests (graph, nodes, convolution) under AddressSanitizer + UBSan,
#  3. the concurrency tests (suites named *Concurrency) under ThreadSanitizer,
#  4. the processor's concurrency tests (they need JUCE) under ThreadSanitizer in a JUCE build.
# Build folders: build/ (main), build-asan/, build-tsan/, build-tsan-juce/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${VORN_JOBS:-$(nproc)}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}

echo "== full build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_WITH_JUCE=OFF -DVORN_BUILD_BENCH=OFF \
  -DVORN_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WITH_JUCE=OFF -DVORN_BUILD_BENCH=OFF \
  -DVORN_SANITIZE=thread
cmake --build build-tsan -j "$jobs"
for t in build-tsan/tests/*_tests; do
  [ -x "$t" ] || continue
  echo "-- $t"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$t" --gtest_brief=1 --gtest_filter='*Concurrency*'
done

echo "== ThreadSanitizer with JUCE: the processor's concurrency tests"
configure build-tsan-juce -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_BENCH=OFF -DVORN_SANITIZE=thread
cmake --build build-tsan-juce -j "$jobs" --target plugin_tests
VORN_TEST_FIXTURES="$PWD/tests/fixtures" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-juce.supp" \
  build-tsan-juce/tests/plugin_tests --gtest_brief=1 --gtest_filter='*Concurrency*'

echo "== all tests passed"
