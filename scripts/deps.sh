#!/usr/bin/env bash
# Installs what building and testing Zandrel needs on Debian 12, when missing.
# Idempotent: packages already present are left alone and apt is not asked.
set -euo pipefail

packages=(
  cmake g++ make pkg-config zlib1g-dev libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev perl libperl5.36 util-linux
  libxml-libxml-perl
)
if [ "${ZANDREL_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(hyperfine libpar-packer-perl)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
