#!/usr/bin/env bash
# Builds wxWidgets for MSW from Debian's own source package of wx (the version
# of the Linux build), cross-compiled with MinGW-w64, once into WX_CACHE
# (default /var/cache/orvessa-wxmsw, keyed by the configure line) and reused
# after that. Prints the path of its wx-config; everything else goes to
# standard error. Expects setup.sh --windows to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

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
    echo "Building wxWidgets for MSW (about ten minutes on two cores)..." >&2
    if ! (cd "$cache/build" && ../src/configure "${configure_line[@]}" --prefix="$prefix" &&
          make -j "$(nproc)" && make install) >"$cache/build.log" 2>&1; then
        tail -n 40 "$cache/build.log" >&2
        echo "wxWidgets for MSW did not build: $cache/build.log" >&2
        exit 1
    fi
    rm -rf "$cache/build"
    echo "wxWidgets for MSW built in $(( $(date +%s) - start )) s" >&2
fi
echo "$prefix/bin/wx-config"
