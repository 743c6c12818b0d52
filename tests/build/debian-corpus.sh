#!/usr/bin/env bash
# Runs every case of the Debian program corpus, every fixture of issue 11
# and both modes (plain and -x) of every case of the run-time loading
# corpus, those with a known fault too (ZT_CORPUS_ALL=1), and prints two
# tables: the first with the case, its package, the build options, its
# known faults, pass or fail and why; the second with each run-time loading
# case's package, its plain and -x results and why they failed, then the
# counts "plain: N of M, -x: K of M". This is how the pass counts are
# recorded before and after a fix.
#
#   tests/build/debian-corpus.sh [BUILD_DIR]    (default: build; JOBS=N cases at once, default: the cores)
#   ONLY=runtime tests/build/debian-corpus.sh   (the run-time loading corpus alone; ONLY=first: the first table)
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
# The scratch directories that failing cases keep go with the logs (the
# runs' own user passes through it to their work directories).
chmod 0755 "$logs"
mkdir -m 0755 "$logs/tmp"
export TMPDIR=$logs/tmp

case "${ONLY:-}" in
  runtime) filter='Runtime/RuntimeCorpus.*' ;;
  first) filter='Debian/DebianCorpus.*:Issue11/FaultFixtures.*' ;;
  *) filter='Debian/DebianCorpus.*:Issue11/FaultFixtures.*:Runtime/RuntimeCorpus.*' ;;
esac
mapfile -t cases < <("$bin" --gtest_list_tests --gtest_filter="$filter" |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
start=$(date +%s.%N)
printf '%s\n' "${cases[@]}" |
  ZT_CORPUS_ALL=1 xargs -P "$jobs" -I{} sh -c '"$0" --gtest_filter="$1" >"$2/$(echo "$1" | tr / _).log" 2>&1 || true' \
    "$bin" {} "$logs"
end=$(date +%s.%N)

passed=0 failed=0 regressions=0 cleared=() runtime=()
first_table=0
for c in "${cases[@]}"; do
  case "$c" in Runtime/*) runtime+=("$c"); continue ;; esac
  if [ "$first_table" = 0 ]; then
    printf '%-34s %-22s %-26s %-6s %-4s %s\n' case package "build options" faults run "reason"
    first_table=1
  fi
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

# The run-time loading corpus: one line per case, its two modes side by side.
# A mode's result is pass or fail; "known" marks a failure of a mode with a
# known fault, whose reason follows.
declare -A result reason package fault
names=()
for c in "${runtime[@]}"; do
  log=$logs/$(echo "$c" | tr / _).log
  full=${c##*/}
  base=${full%_plain}
  base=${base%_x}
  mode=${full#"$base"_}
  [ "$mode" = plain ] && names+=("$base")
  line=$(grep -m1 '^corpus-result' "$log" || true)
  if [ -z "$line" ]; then
    result[$base.$mode]=fail
    reason[$base.$mode]=$(grep -m1 -E 'Skipped|Failure|cannot hide' "$log" || echo "no result line")
    fault[$base.$mode]=-
    continue
  fi
  IFS=$'\t' read -r _ _ pkg _ flt res why <<<"$line"
  # The test checks more than the comparison (what perl's run shows, its
  # status): a failure there fails the mode too.
  if [ "$res" = pass ] && grep -q '^\[  FAILED  \]' "$log"; then
    res=fail
    why="the test failed: $(grep -m1 -A1 ': Failure$' "$log" | tail -1)"
  fi
  package[$base]=$pkg
  result[$base.$mode]=$res
  reason[$base.$mode]=$why
  fault[$base.$mode]=$flt
done
plain_passed=0 x_passed=0
if [ ${#names[@]} -gt 0 ]; then
  [ "$first_table" = 0 ] || echo
  printf '%-26s %-24s %-11s %-11s %s\n' "case" package plain "-x" "reason"
  for n in "${names[@]}"; do
    cells=() why=""
    for mode in plain x; do
      res=${result[$n.$mode]:-fail} flt=${fault[$n.$mode]:--}
      if [ "$res" = pass ]; then
        [ "$mode" = plain ] && plain_passed=$((plain_passed + 1)) || x_passed=$((x_passed + 1))
        [ "$flt" = - ] || cleared+=("${n}_$mode")
        cells+=(pass)
      else
        if [ "$flt" = - ]; then
          regressions=$((regressions + 1))
          cells+=(fail)
        else
          cells+=("fail(known)")
        fi
        why+="${why:+; }$mode: ${reason[$n.$mode]}"
      fi
    done
    printf '%-26s %-24s %-11s %-11s %s\n' "$n" "${package[$n]:-?}" "${cells[0]}" "${cells[1]}" "${why:--}"
  done
fi
end_first=$((passed + failed))
echo
[ "$end_first" = 0 ] ||
printf 'corpus: %d passed, %d failed (%d cases at once, %.0f s for builds and runs)\n' "$passed" "$failed" "$jobs" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
if [ ${#names[@]} -gt 0 ]; then
  printf 'run-time loading corpus: plain: %d of %d, -x: %d of %d (%d cases at once, %.0f s for both tables)\n' \
    "$plain_passed" "${#names[@]}" "$x_passed" "${#names[@]}" "$jobs" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
fi
if [ ${#cleared[@]} -gt 0 ]; then
  echo "passing despite a known fault (clear its fault field): ${cleared[*]}"
fi
if [ "$regressions" -gt 0 ]; then
  echo "debian-corpus: $regressions case(s) without a known fault failed" >&2
  exit 1
fi
