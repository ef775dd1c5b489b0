#!/usr/bin/env bash
# Builds the Windows program, its tests and its installer from the same
# source (build-windows.sh, wx for MSW built once), and tests them under
# Wine in a virtual display: the installer installed, started and
# uninstalled, the engine's and the window's tests through CTest,
# list_tree.exe with real Windows paths on a drive letter of its own, and
# whole runs through the real Wine dialogs driven with xdotool, and the
# window on a 144 DPI screen. Called by test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-windows}
display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
phase() { echo "== $1 ($(( $(date +%s) - start )) s so far)"; }
start=$(date +%s)
# The Python tests leave no bytecode in the source tree.
export PYTHONDONTWRITEBYTECODE=1
# Whatever happens, no Wine process of the tests outlives them.
trap 'WINEPREFIX="$PWD/$build_dir/wine" wineserver -k 2>/dev/null || true' EXIT
# A script that hangs (a dialog nobody answers) fails instead.
limit=(timeout --kill-after=10 600)

# The Wine prefix lives in the build folder; a second run reuses it. Made
# first, so that every test finds it set up as wine_run.sh sets it up.
bash scripts/setup.sh --windows
mkdir -p "$build_dir"
tests/windows/wine_run.sh "$PWD/$build_dir/wine" cmd /c exit
# The program, list_tree.exe and the installer, which is tried at once.
ORVESSA_BUILD_TESTS=ON BUILD_DIR="$build_dir" bash scripts/build-windows.sh --test >/dev/null
phase "Windows program and list_tree built, installer under Wine passed"
cmake --build "$build_dir" -j "$(nproc)" >/dev/null
phase "Windows tests built"

# A server started once, before the tests run side by side.
tests/windows/wine_run.sh "$PWD/$build_dir/wine" cmd /c exit
(cd "$build_dir" && "${display[@]}" ctest --output-on-failure -j 2)
phase "engine and window tests under Wine passed"
"${limit[@]}" python3 tests/windows/list_tree_test.py "$build_dir/bench/list_tree.exe" "$build_dir/wine"
phase "list_tree.exe under Wine passed"
version=$(sed -n 's/^project(orvessa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ORVESSA_WINDOW_TITLE="Orvessa - $version" "${limit[@]}" "${display[@]}" \
    python3 tests/windows/end_to_end_test.py "$build_dir/app/orvessa.exe" "$build_dir/wine"
phase "whole runs through the Wine dialogs passed"
ORVESSA_WINDOW_TITLE="Orvessa - $version" "${limit[@]}" "${display[@]}" \
    python3 tests/windows/window_dpi_test.py "$build_dir/app/orvessa.exe" "$build_dir/wine"
phase "the window at 144 DPI passed"
