#!/usr/bin/env bash
# Installs what building, running and testing the program needs (Debian 12).
set -euo pipefail

packages=(
    build-essential cmake pkg-config file
    libwxgtk3.2-dev libgtk-3-dev libgtest-dev
    xvfb xauth xdotool imagemagick x11-utils libglib2.0-bin desktop-file-utils
    chromium
    locales python3 time
)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
