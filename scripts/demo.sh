#!/usr/bin/env bash
# Installs what is missing, builds Zandrel, turns examples/hello.pl into one
# executable with `zandrel build`, and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
build/zandrel build examples/hello.pl -o build/hello
echo "--- running build/hello"
build/hello "$@"
