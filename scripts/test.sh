#!/usr/bin/env bash
# Builds every configuration and runs every test: the plain build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, a bounded fuzz run of
# the archive reader, the Win32 launcher under Wine, and the release build
# and tests on Debian 11, 12 and 13 (ZANDREL_RELEASES=0 leaves that out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/deps.sh

step() { printf '\n=== %s\n' "$*"; }

step "build (release)"
# The tests and benchmarks on, whatever an earlier demo.sh left in the cache.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_TESTS=ON -DZANDREL_BENCH=ON -DZANDREL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
step "tests (release)"
(cd build && ctest --output-on-failure --no-tests=error -j"$jobs")

step "build (sanitizers)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZANDREL_SANITIZE=ON -DZANDREL_BENCH=OFF -DZANDREL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
step "tests (sanitizers)"
(cd build-asan && ctest --output-on-failure --no-tests=error -j"$jobs")

if [ -x scripts/fuzz.sh ]; then
  step "fuzz (bounded)"
  scripts/fuzz.sh build-fuzz "${ZANDREL_FUZZ_SECONDS:-60}"
fi

if [ -x scripts/win32-test.sh ]; then
  step "Win32 launcher under Wine"
  scripts/win32-test.sh
fi

step "Debian 11, 12 and 13: release roots and the cross-release table"
scripts/releases.sh

step "all tests passed"
