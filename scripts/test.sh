#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite: once as built for
# users (with the end-to-end, browser, install and package tests), the
# Windows program, its tests and its installer under Wine, once under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the unit, window
# and end-to-end tests, where the worker threads run, once more under
# ThreadSanitizer. Everything with a window runs in a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
phase() { echo "=== $1 ($(( $(date +%s) - start )) s so far)"; }
bash scripts/setup.sh --tests
phase "set up"

# -noreset: by default the X server resets when its last client leaves, and a
# test program that connects during the reset fails to open the display.
display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

BUILD_DIR=build bash scripts/build.sh -DORVESSA_BUILD_TESTS=ON
(cd build && "${display[@]}" ctest --output-on-failure -j 2)
phase "Linux build and its tests passed"

# The Windows program, cross-built, under Wine (wx for MSW is built once,
# about ten minutes on two cores, and kept for the next run).
bash scripts/test-windows.sh
phase "Windows build and its tests passed"

BUILD_DIR=build-asan bash scripts/build.sh -DORVESSA_BUILD_TESTS=ON -DORVESSA_SANITIZE=address,undefined
# GTK keeps caches to the end of the process, so leaks are looked for only in
# programs without a window. The package is made from the build for users.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 2 -L 'unit|browser')
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 "${display[@]}" ctest --output-on-failure -L 'gui|e2e')
# Random trees, options, workers, delays and failing folders, each run
# against the same run one by one.
ASAN_OPTIONS=detect_leaks=1 python3 bench/soak.py --seconds 120 build-asan/bench/list_tree
phase "AddressSanitizer and UndefinedBehaviorSanitizer run passed"

BUILD_DIR=build-tsan bash scripts/build.sh -DORVESSA_BUILD_TESTS=ON -DORVESSA_SANITIZE=thread
suppressions="$PWD/tests/sanitizers/tsan.supp"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$suppressions" "${display[@]}" ctest --output-on-failure -L 'unit|gui|e2e')
phase "ThreadSanitizer run passed"
