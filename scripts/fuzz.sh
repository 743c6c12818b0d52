#!/usr/bin/env bash
# Builds the archive-reader fuzzer with clang, writes the seed corpus, and
# runs the fuzzer for a bounded time. Exits non-zero when it finds a crash.
#   scripts/fuzz.sh [BUILD_DIR (default build-fuzz)] [SECONDS (default 60)]
# BUILD_DIR is taken relative to the repository top. Crash inputs are kept
# in BUILD_DIR/fuzz-artifacts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
case $dir in /*) ;; *) dir=$top/$dir ;; esac
seconds=${2:-60}

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DZANDREL_FUZZ=ON -DZANDREL_BENCH=OFF \
  -DZANDREL_WERROR="${ZANDREL_WERROR:-OFF}" >/dev/null
cmake --build "$dir" --target fuzz_bfs fuzz_bfs_seeds -j"$(nproc)"

seeds=$dir/fuzz-seeds
corpus=$dir/fuzz-corpus
artifacts=$dir/fuzz-artifacts
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$dir/fuzz/fuzz_bfs_seeds" "$seeds"

# The corpus directory comes first, so new inputs go there, not among the
# seeds.
"$dir/fuzz/fuzz_bfs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds"
