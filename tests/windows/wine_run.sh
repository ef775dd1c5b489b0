#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix PREFIX, quietly and without
# prompts: wine_run.sh PREFIX PROGRAM [ARGUMENTS...]. The first call makes
# the prefix and leaves a server running for the calls that follow.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine maps accented names through the locale.
export LANG=C.UTF-8
# A Windows process takes its time zone when it starts; the tests expect UTC.
export TZ=UTC0
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
    wineboot --init </dev/null >/dev/null 2>&1
    # Windows not managed by a window manager: without one, Wine waits for
    # it each time a window goes (seconds a window test).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    wineserver -w
fi
# Exit status 0: no server was running and one is started now. Wine's
# background services then start with a throwaway program holding no pipe
# of the caller's, or they would keep the caller's output open.
if wineserver -p </dev/null >/dev/null 2>&1; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
