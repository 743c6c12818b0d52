#!/usr/bin/env bash
# Installs what building and installing Zandrel needs on Debian (11, 12 or
# 13), when missing: a compiler, CMake, zlib, libdeflate, the Perl
# interpreter library's headers, Module::ScanDeps and the JSON library's
# headers (nlohmann-json3-dev). The tests' own needs
# (GoogleTest, sanitizers, fixtures, Wine) are in scripts/deps.sh.
set -euo pipefail
"$(dirname "$0")/install-missing.sh" deps-build \
  cmake g++ make zlib1g-dev perl libperl-dev libdeflate-dev libmodule-scandeps-perl nlohmann-json3-dev
