#!/usr/bin/env bash
# Builds the Windows program and its installer from the same source:
# wxWidgets for MSW from Debian's own source package of wx (the version of
# the Linux build), built once into WX_CACHE and reused, then orvessa.exe
# cross-built with MinGW-w64 and orvessa-<version>-setup.exe made with NSIS,
# both in BUILD_DIR (default build-windows-app). With --test, the installer
# is then tried under Wine in a virtual X display: installed, started,
# uninstalled.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
packages=(libz-mingw-w64-dev dpkg-dev xz-utils nsis xvfb xauth xdotool)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
    $sudo apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

cache=${WX_CACHE:-/var/cache/orvessa-wxmsw}
# The +dfsg source has no bundled png, jpeg, tiff or expat: zlib comes from
# Debian's MinGW package, the rest is switched off (svg needs png).
configure_line=(--host=x86_64-w64-mingw32 --build=x86_64-pc-linux-gnu CC=x86_64-w64-mingw32-gcc-posix
    CXX=x86_64-w64-mingw32-g++-posix --with-msw --disable-shared --disable-debug_info --with-zlib=sys
    --without-libpng --without-libjpeg --without-libtiff --without-libxpm --without-expat --without-liblzma
    --with-regex=builtin --without-opengl --disable-svg --disable-xrc --disable-html --disable-htmlhelp
    --disable-aui --disable-propgrid --disable-ribbon --disable-stc --disable-richtext --disable-webview
    --disable-mediactrl)
key=$(echo "${configure_line[*]}" | sha256sum | cut -c1-12)
prefix="$cache/prefix-$key"
if [ ! -x "$prefix/bin/wx-config" ]; then
    $sudo mkdir -p "$cache" && $sudo chown "$(id -u)" "$cache"
    # deb-src is not configured on the system, and its apt configuration is
    # left alone: a private one fetches the source package.
    apt_dir="$cache/apt"
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        > "$apt_dir/sources/src.sources"
    apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
                 -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
    (cd "$cache" && apt-get "${apt_options[@]}" update >/dev/null &&
        apt-get "${apt_options[@]}" source --download-only wxwidgets3.2 >/dev/null)
    rm -rf "$cache/src" "$cache/build" && mkdir -p "$cache/src" "$cache/build"
    tar -xf "$cache"/wxwidgets3.2_*.orig.tar.xz -C "$cache/src" --strip-components=1
    start=$(date +%s)
    (cd "$cache/build" && ../src/configure "${configure_line[@]}" --prefix="$prefix" >/dev/null &&
        make -j "$(nproc)" >/dev/null && make install >/dev/null)
    echo "wxWidgets for MSW built in $(( $(date +%s) - start )) s"
fi

build_dir=${BUILD_DIR:-build-windows-app}
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DORVESSA_BUILD_TESTS=OFF -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target orvessa list_tree >/dev/null
version=$(sed -n 's/^project(orvessa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
makensis -V2 -DVERSION="$version" -DPROGRAM="$PWD/$build_dir/app/orvessa.exe" \
    -DOUTFILE="$PWD/$build_dir/orvessa-$version-setup.exe" packaging/orvessa.nsi >/dev/null
echo "$build_dir/app/orvessa.exe"
echo "$build_dir/orvessa-$version-setup.exe"
if [ "${1:-}" = "--test" ]; then
    ORVESSA_WINDOW_TITLE="Orvessa - $version" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        python3 tests/windows/installer_test.py "$build_dir/orvessa-$version-setup.exe" "$build_dir/wine"
fi
