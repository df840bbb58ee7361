#!/usr/bin/env bash
# Runs every test: the whole suite on the CI build and again under the address and
# undefined-behaviour sanitizers, then the thread-sanitizer build of the tests labelled "tsan".
# Desktop tests get their display and session bus from scripts/with-display.sh. The end-to-end
# tests (label "e2e") run once, on the CI build, one at a time: each starts the agent with its
# own X server, bus and WebKit processes in private namespaces (as root; skipped otherwise), and
# claims two processors. They are left out of the sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

bash scripts/with-display.sh ctest --preset ci -j "$jobs" -LE e2e
bash scripts/with-display.sh ctest --preset ci -j 2 -L e2e

cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  bash scripts/with-display.sh ctest --preset asan-ubsan -j "$jobs" -LE e2e

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  bash scripts/with-display.sh ctest --preset tsan -j "$jobs"
