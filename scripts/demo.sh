#!/usr/bin/env bash
# Installs what is missing, builds Zandrel, installs it into ~/.local (the
# tool on the user's PATH, with its manual page), turns examples/hello.pl into
# one executable with `zandrel build`, and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps-build.sh
# The tool, its launcher and the manual page only: the tests and benchmarks
# are built by scripts/test.sh.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_TESTS=OFF -DZANDREL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target zandrel zandrel-launcher zandrel_manual_page
cmake --install build --prefix "$HOME/.local" >/dev/null
case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "zandrel is installed in $HOME/.local/bin: add it to PATH (export PATH=\"\$HOME/.local/bin:\$PATH\")" ;;
esac
"$HOME/.local/bin/zandrel" build examples/hello.pl -o build/hello
echo "--- running build/hello"
build/hello "$@"
