#!/usr/bin/env bash
# Builds the 32-bit Windows launcher with mingw-w64 against the cross-built
# Windows Perl and runs the tests under Wine: Perl's own core tests with that
# Perl, the launcher's unit tests, the whole-process tests with the
# recording test double, and the Windows executables that
# `zandrel build --target win32` makes of real programs. One wineserver serves
# the whole run. Needs no display and no standard input.
#   scripts/win32-test.sh            (build dir: build-win32)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

# The Windows Perl, the Linux tool and the Windows launcher that binds that
# Perl (scripts/win32-setup.sh; what is built already is left as it is),
# then Perl's own core tests with that Perl under Wine.
scripts/win32-setup.sh
scripts/win32-perl-tests.sh "$top/build/win32-perl"

# A Wine prefix of the build's own, made once; no display, no dialogs.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$top/build-win32/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p || true   # persistent: every Wine process of the run uses it
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null
fi
# Start Wine's own background services now, with no pipe of ours open: the
# first Wine process of a session starts them, and they would otherwise
# inherit (and hold open) the output pipe of the first test.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

(cd build-win32 && ctest --output-on-failure --no-tests=error -j"$jobs") </dev/null
