#!/usr/bin/env bash
# Builds the Windows program and its installer from the same source:
# wxWidgets for MSW once (build-wxmsw.sh), then orvessa.exe cross-built with
# MinGW-w64 and orvessa-<version>-setup.exe made with NSIS, both in BUILD_DIR
# (default build-windows-app; ORVESSA_BUILD_TESTS=ON configures the tests
# too). With --test, the installer is then tried under Wine in a virtual X
# display: installed, started, uninstalled.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
wx_config=$(bash scripts/build-wxmsw.sh)

build_dir=${BUILD_DIR:-build-windows-app}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DORVESSA_BUILD_APP=ON -DORVESSA_BUILD_TESTS="${ORVESSA_BUILD_TESTS:-OFF}" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wx_config" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target orvessa list_tree >/dev/null
version=$(sed -n 's/^project(orvessa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The installer ships the program without its symbols (a third of its size).
x86_64-w64-mingw32-strip -o "$build_dir/orvessa-stripped.exe" "$build_dir/app/orvessa.exe"
makensis -V2 -DVERSION="$version" -DPROGRAM="$PWD/$build_dir/orvessa-stripped.exe" -DICON="$PWD/app/orvessa.ico" \
    -DOUTFILE="$PWD/$build_dir/orvessa-$version-setup.exe" packaging/orvessa.nsi >/dev/null
echo "$build_dir/app/orvessa.exe"
echo "$build_dir/orvessa-$version-setup.exe"
if [ "${1:-}" = "--test" ]; then
    python3 tests/windows/resources_test.py "$build_dir/app/orvessa.exe" "$build_dir/orvessa-$version-setup.exe" "$version"
    ORVESSA_WINDOW_TITLE="Orvessa - $version" timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        python3 tests/windows/installer_test.py "$build_dir/orvessa-$version-setup.exe" "$build_dir/wine"
fi
