#!/usr/bin/env bash
# Cross-builds the listing engine and list_tree for Windows with MinGW-w64
# and tests list_tree.exe under Wine, with real Windows paths on a drive
# letter of its own. Called by test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
build_dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DORVESSA_BUILD_APP=OFF -DORVESSA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
# The Wine prefix lives in the build folder; a second run reuses it.
python3 tests/windows/list_tree_test.py "$build_dir/bench/list_tree.exe" "$build_dir/wine"
