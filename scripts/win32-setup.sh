#!/usr/bin/env bash
# Makes what `zandrel build --target win32` needs, when missing: the
# mingw-w64 cross compiler and Wine (scripts/win32-deps.sh), the 32-bit
# Windows Perl cross-built from Perl's own sources (scripts/win32-perl.sh,
# into build/win32-perl/prefix), the Linux build tool (build/), and the
# Windows launcher built against that Perl (build-win32/), which goes beside
# the tool as build/zandrel-launcher.exe. Safe to run again: what is made
# is made once.
#   scripts/win32-setup.sh && build/zandrel build --target win32 examples/hello.pl && wine hello.exe
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/win32-deps.sh
scripts/deps.sh
scripts/win32-perl.sh "$top/build/win32-perl"

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_WERROR="${ZANDREL_WERROR:-OFF}" >/dev/null
fi
cmake --build build -j"$jobs" --target zandrel zandrel-launcher

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_BENCH=OFF -DZANDREL_WERROR="${ZANDREL_WERROR:-OFF}" \
  -DZANDREL_WIN32_PERL="$top/build/win32-perl/prefix" \
  -DZANDREL_HOST_TOOL="$top/build/zandrel" >/dev/null
cmake --build build-win32 -j"$jobs"
echo "win32-setup: build/zandrel build --target win32 SCRIPT writes SCRIPT.exe"
