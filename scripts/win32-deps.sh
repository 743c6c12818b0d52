#!/usr/bin/env bash
# Installs what the 32-bit Windows build and its tests under Wine need, when
# missing: the mingw-w64 i686 cross compiler, zlib built for it, Wine with
# 32-bit support, and GoogleTest's source (built for mingw by the test tree).
# Idempotent: the i386 architecture is added once, and apt is asked nothing
# when every package is already present.
set -euo pipefail

SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "win32-deps: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi

packages=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 googletest cmake)
"$(dirname "$0")/install-missing.sh" win32-deps "${packages[@]}"
