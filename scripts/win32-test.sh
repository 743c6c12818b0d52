#!/usr/bin/env bash
# Builds the 32-bit Windows launcher with mingw-w64 and runs its tests under
# Wine: the unit tests, and the whole-process tests whose executables the
# Linux build tool writes from zandrel-launcher.exe. One wineserver serves
# the whole run. Needs no display and no standard input.
#   scripts/win32-test.sh            (build dir: build-win32)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/win32-deps.sh
# The cross-built Windows perl (a no-op when built) and perl's own core tests
# with it under Wine.
scripts/win32-perl.sh
scripts/win32-perl-tests.sh

# The Linux build tool packs the Windows executables: the main build's when
# it is configured, else one of its own.
if [ -f build/CMakeCache.txt ]; then
  host_build=build
else
  host_build=build-win32-host
  cmake -S . -B "$host_build" -DZANDREL_BENCH=OFF >/dev/null
fi
cmake --build "$host_build" -j"$jobs" --target zandrel

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_BENCH=OFF \
  -DZANDREL_HOST_TOOL="$top/$host_build/zandrel" >/dev/null
cmake --build build-win32 -j"$jobs"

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
