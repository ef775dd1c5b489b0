#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite: once as built for
# users, once under AddressSanitizer with UndefinedBehaviorSanitizer. The
# window tests run in a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

display=(xvfb-run -a -s "-screen 0 1280x1024x24")

BUILD_DIR=build bash scripts/build.sh
(cd build && "${display[@]}" ctest --output-on-failure -j 2)

BUILD_DIR=build-asan bash scripts/build.sh -DORVESSA_SANITIZE=address,undefined
# GTK keeps caches to the end of the process, so leaks are looked for in the
# tests without a window only.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 2 -L unit)
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 "${display[@]}" ctest --output-on-failure -L gui)
