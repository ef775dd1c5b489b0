#!/usr/bin/env bash
# Makes the README's pictures from the real programs, so that they can be
# made again when the window changes: the window on Linux (GTK, under a
# window manager), the window on Windows (under Wine) and the worked
# example's HTML report in Chromium. Writes docs/screenshots/*.png.
#
#   bash scripts/screenshots.sh
#
# Builds what it needs first (the Linux program and list_tree into build-app,
# the Windows program into build-windows-app); runs in a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${ORVESSA_SCREENSHOT_DISPLAY:-}" ]; then
    bash scripts/setup.sh --tests >/dev/null
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    dpkg -s openbox >/dev/null 2>&1 || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends openbox >/dev/null
    BUILD_DIR=build-app bash scripts/build.sh >/dev/null
    BUILD_DIR=build-windows-app bash scripts/build-windows.sh >/dev/null
    exec env ORVESSA_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0"
fi

out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; WINEPREFIX="$work/wine" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
title="Orvessa - $(sed -n 's/^project(orvessa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

# The id of the window titled exactly `title`, once it is shown.
window_of() {
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1 || true)
        [ -n "$window" ] && { echo "$window"; return; }
        sleep 0.2
    done
    echo "no window $1" >&2
    exit 1
}

# The window with the frame the window manager (or Wine) draws around it.
shoot() {
    sleep 1
    import -window "$1" -frame "$2"
}

# Linux, under a window manager, with two options ticked.
openbox >/dev/null 2>&1 &
manager=$!
sleep 1
HOME="$work" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 build-app/app/orvessa >/dev/null 2>&1 &
program=$!
linux=$(window_of "$title")
xdotool windowactivate --sync "$linux" >/dev/null 2>&1 || true
shoot "$linux" "$out/window-linux.png"
kill "$program" "$manager" 2>/dev/null || true

# Windows, under Wine, which draws its own frame.
tests/windows/wine_run.sh "$work/wine" cmd /c exit
WINEPREFIX="$work/wine" WINEDEBUG=-all LANG=C.UTF-8 wine build-windows-app/app/orvessa.exe >/dev/null 2>&1 &
windows=$(window_of "$title")
shoot "$windows" "$out/window-windows.png"
WINEPREFIX="$work/wine" wineserver -k

# The worked example as a web page, listed by the engine itself.
mkdir -p "$work/Dados/Fotos & Vídeos"
truncate -s 1024 "$work/Dados/notas.txt"
truncate -s 512 "$work/Dados/R&D.doc"
(cd "$work" && "$OLDPWD/build-app/bench/list_tree" --recurse --folders --files --short --html Dados relatorio.html 2>/dev/null)
chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --no-default-browser-check --user-data-dir="$work/profile" \
    --window-size=560,420 --screenshot="$out/report-html.png" "file://$work/relatorio.html" >/dev/null 2>&1
ls -l "$out"
