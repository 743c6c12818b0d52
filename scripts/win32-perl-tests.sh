#!/usr/bin/env bash
# win32-perl-tests.sh [OUTDIR]: runs a selection of perl's own core tests
# (the source tree's t/, kept by scripts/win32-perl.sh in OUTDIR/src) with
# the cross-built perl.exe under Wine, in parallel, each under a time limit.
# Prints "N passed, N failed, N skipped" last and exits non-zero when a test
# fails that scripts/win32-perl/known-failures.txt does not list.
#   WIN32_PERL_TESTS="op/*.t re/*.t" overrides the selection (paths under t/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/win32-perl}
out=$(cd "$out" && pwd)
version=$(perl -MConfig -e 'print $Config{version}')
tree="$out/src/perl-$version"
perlexe="$out/prefix/bin/perl.exe"
known="$top/scripts/win32-perl/known-failures.txt"
[ -x "$perlexe" ] && [ -d "$tree/t" ] || { echo "win32-perl-tests: build the perl first (scripts/win32-perl.sh)" >&2; exit 1; }

selection=${WIN32_PERL_TESTS:-"base/*.t comp/*.t cmd/*.t io/*.t mro/*.t re/*.t uni/*.t win32/*.t op/*.t"}

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p || true
trap 'wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1
# Wine's background services start with the session's first program and
# would hold that program's pipes open: a throwaway program starts them.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

results="$out/test-results"
rm -rf "$results"
mkdir -p "$results"
cd "$tree/t"
# The tests start "./perl" (and $^X) from t/, as in perl's own build tree;
# like perl's t/TEST, each runs with -I../lib.
cp "$perlexe" "$(dirname "$perlexe")"/perl5*.dll .
# Each test: its output through a pipe (Wine's GetFileInformationByHandle
# fails on standard handles redirected to Unix files), its status beside it.
# A test may start perl again (fork emulation, backticks): each runs under
# a process limit (8000: the limit counts every thread of the user, and
# each Wine process has several) and a time limit (three minutes: a test that takes 10 s
# on its own took over a minute on two processors kept busy besides).
# A -T or -t on a test's #! line goes on the command line too, as t/TEST does.
# Most of a test's time under Wine is waiting (start-up, sleeps), so four
# run beside each other on every processor, twelve at the most (more make
# tests that time themselves fail on a large machine).
jobs=$(( $(nproc) * 4 ))
[ "$jobs" -le 12 ] || jobs=12
run_one='t=$1; f=$2/$(echo "$t" | sed "s|/|__|g")
  sw=$(head -1 "$t" | sed -n "s/^#!.*perl[^ ]* *\(-[A-Za-z]*[tT][A-Za-z]*\).*/\1/p")
  ( ulimit -u 8000; timeout -k 5 180 wine ./perl.exe -I../lib $sw "$t" </dev/null 2>&1; echo $? >"$f.rc" ) | cat >"$f.out"'
# shellcheck disable=SC2086
# Left out for time: the generated Unicode property tests (re/uniprops*,
# some minutes each on Wine); re/anyof.t, re/regexp_qr_embed_thr.t,
# io/through.t and io/crlf_through.t outrun the limit; and, so that the
# selection takes about two minutes on two processors, the slowest tests
# under Wine (8-30 s each) whose ground the others cover: the regular
# expression tests again in threads (re/*_thr.t; op/threads.t stays), the
# pattern, speed and case-folding grinds, the long heredoc, UTF-8 source,
# tie, sprintf and package-alias tables.
slow='^re/uniprops|^re/anyof\.t$|^re/regexp_qr_embed_thr\.t$|^io/(crlf_)?through\.t$|^re/.*_thr\.t$'
slow="$slow|^re/(pat|pat_advanced|speed|regex_sets|recompile|charset|fold_grind.*)\.t$|^uni/fold\.t$"
slow="$slow|^op/(heredoc|tie|sprintf2)\.t$|^comp/utf\.t$|^mro/package_aliases(_utf8)?\.t$"
ls $selection | grep -Ev "$slow" | xargs -P "$jobs" -I{} bash -c "$run_one" bash {} "$results"

perl "$top/scripts/win32-perl/tap.pl" "$results" >"$results/summary"
passed=$(grep -c '^passed ' "$results/summary" || true)
failed=$(grep -c '^failed ' "$results/summary" || true)
skipped=$(grep -c '^skipped ' "$results/summary" || true)
unexpected=0
# A test that failed among twelve others on a busy machine runs once more
# alone (tests that start perl again or time themselves under Wine can
# outrun their own waits then); it counts as failed only when it fails
# again, and the first run's output is kept beside.
again="$results/again"
while read -r status name; do
  [ "$status" = failed ] || continue
  if grep -q "^$name[[:space:]]" "$known"; then
    echo "known failure: $name"
    continue
  fi
  first="$results/$(echo "$name" | sed 's|/|__|g').out"
  rm -rf "$again"
  mkdir -p "$again"
  bash -c "$run_one" bash "$name" "$again"
  if perl "$top/scripts/win32-perl/tap.pl" "$again" | grep -q "^passed $name\$"; then
    echo "passed when run again alone: $name (the first run's output: $first)"
  else
    echo "FAILED: $name (output: $first; alone: $again/$(basename "$first"))"
    unexpected=$((unexpected + 1))
  fi
done <"$results/summary"
for name in $(grep -v '^#' "$known" | awk 'NF { print $1 }'); do
  if grep -q "^passed $name\$" "$results/summary"; then
    echo "listed as failing but passed: $name"
  fi
done
echo "win32-perl-tests: of perl's core test files $passed passed, $skipped skipped, $failed failed ($unexpected of them not listed as known failures)"
[ "$unexpected" = 0 ]
