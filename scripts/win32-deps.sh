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
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "win32-deps: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
