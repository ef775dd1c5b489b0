#!/usr/bin/env bash
# Installs what building and running the program needs (Debian 12); with
# --tests, also what the test suite needs (the Windows part included); with
# --windows, what cross-building for Windows and testing under Wine needs;
# with --bench, what the benchmarks need (the slow share is a FUSE file system).
set -euo pipefail

# file: the Debian packaging reads the program's dependencies with it.
packages=(build-essential cmake pkg-config libwxgtk3.2-dev file)
if [ "${1:-}" = "--tests" ]; then
    packages+=(
        libgtk-3-dev libgtest-dev python3 locales time
        xvfb xauth xdotool x11-xserver-utils imagemagick x11-utils libglib2.0-bin desktop-file-utils lintian appstream
        man-db
        chromium
        fuse3 libfuse3-dev
        samba smbnetfs openssh-server openssh-client sshfs
    )
fi
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--windows" ]; then
    # MinGW-w64 with POSIX threads: the default thread model has no std::thread.
    # wx for MSW is built from Debian's source package (dpkg-dev, xz-utils)
    # with Debian's MinGW zlib; NSIS makes the installer; the window tests
    # and the installer's run under Wine in a virtual display; icoutils reads
    # the built programs' resources back.
    packages+=(python3 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest
               libz-mingw-w64-dev dpkg-dev xz-utils nsis xvfb xauth xdotool icoutils)
fi
if [ "${1:-}" = "--bench" ]; then
    packages+=(python3 time fuse3 libfuse3-dev xvfb xauth)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing ${missing[*]}..." >&2
    # Another install on the machine may hold the package lock for a while:
    # wait for it rather than fail.
    apt=($sudo apt-get -o DPkg::Lock::Timeout=900)
    for try in 1 2 3 4 5 6 7 8 9 10; do
        "${apt[@]}" update && break
        [ "$try" -lt 10 ] || exit 1
        echo "The package lists are locked or out of reach; trying again in 30 s..." >&2
        sleep 30
    done
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi
# One end-to-end run is made on a Brazilian Portuguese desktop.
if [ "${1:-}" = "--tests" ] && ! locale -a | grep -qix 'pt_BR\.utf-\?8'; then
    $sudo localedef -i pt_BR -c -f UTF-8 pt_BR.UTF-8
fi
