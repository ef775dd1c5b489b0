#!/usr/bin/env bash
# Cross-builds the listing engine, list_tree and the engine's tests for
# Windows with MinGW-w64, runs the tests under Wine, and tests list_tree.exe
# there with real Windows paths on a drive letter of its own. Called by
# test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
build_dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DORVESSA_BUILD_APP=OFF -DORVESSA_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
# The Wine prefix lives in the build folder; a second run reuses it. Made
# (and its server started) once before the tests run side by side.
tests/windows/wine_run.sh "$PWD/$build_dir/wine" cmd /c exit
(cd "$build_dir" && ctest --output-on-failure -j 2)
python3 tests/windows/list_tree_test.py "$build_dir/bench/list_tree.exe" "$build_dir/wine"
