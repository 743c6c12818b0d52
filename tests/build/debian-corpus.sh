#!/usr/bin/env bash
# Runs every case of the Debian program corpus and every fixture of issue 11,
# those with a known fault too (ZT_CORPUS_ALL=1), and prints a table: the
# case, its package, the build options, its known faults, pass or fail and
# why, then the counts and the time taken. This is how the pass count is
# recorded before and after a fix.
#
#   tests/build/debian-corpus.sh [BUILD_DIR]    (default: build; JOBS=N cases at once, default: the cores)
#
# Exits 1 when a case without a known fault fails; a case with a known fault
# that passes is pointed out, so that its fault field can be cleared.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
bin=$build/tests/build/build_tests
if [ ! -x "$bin" ]; then
  echo "debian-corpus: $bin is missing: build first (cmake -S . -B build && cmake --build build)" >&2
  exit 1
fi
jobs=${JOBS:-$(nproc)}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

mapfile -t cases < <("$bin" --gtest_list_tests --gtest_filter='Debian/DebianCorpus.*:Issue11/FaultFixtures.*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
start=$(date +%s.%N)
printf '%s\n' "${cases[@]}" |
  ZT_CORPUS_ALL=1 xargs -P "$jobs" -I{} sh -c '"$0" --gtest_filter="$1" >"$2/$(echo "$1" | tr / _).log" 2>&1 || true' \
    "$bin" {} "$logs"
end=$(date +%s.%N)

printf '%-34s %-22s %-26s %-6s %-4s %s\n' case package "build options" faults run "reason"
passed=0 failed=0 regressions=0 cleared=()
for c in "${cases[@]}"; do
  log=$logs/$(echo "$c" | tr / _).log
  line=$(grep -m1 '^corpus-result' "$log" || true)
  if [ -z "$line" ]; then
    why=$(grep -m1 -E 'Skipped|Failure|cannot hide' "$log" || echo "no result line")
    printf '%-34s %-22s %-26s %-6s %-4s %s\n' "${c##*/}" "?" "?" "?" "fail" "$why"
    failed=$((failed + 1))
    continue
  fi
  IFS=$'\t' read -r _ name package options faults result reason <<<"$line"
  printf '%-34s %-22s %-26s %-6s %-4s %s\n' "$name" "$package" "$options" "$faults" "$result" "$reason"
  if [ "$result" = pass ]; then
    passed=$((passed + 1))
    [ "$faults" = - ] || cleared+=("$name")
  else
    failed=$((failed + 1))
    [ "$faults" != - ] || regressions=$((regressions + 1))
  fi
done
echo
printf 'corpus: %d passed, %d failed (%d cases at once, %.0f s for builds and runs)\n' "$passed" "$failed" "$jobs" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
if [ ${#cleared[@]} -gt 0 ]; then
  echo "passing despite a known fault (clear its fault field): ${cleared[*]}"
fi
if [ "$regressions" -gt 0 ]; then
  echo "debian-corpus: $regressions case(s) without a known fault failed" >&2
  exit 1
fi
