#!/usr/bin/env bash
# Start-up and build figures of `zandrel build` on the corpus's module-heavy
# program (examples/core_xs.pl), with the same program packed by pp for
# comparison:
#
#   bench/build-bench.sh [BUILD_DIR]        (default BUILD_DIR: build)
#
# Measures with hyperfine: the warm start of the built executable against
# `perl PROGRAM` (goal: at most 1.3 times), its first start on an empty
# cache, the build time and the output size; then the same for pp. Then the
# build times side by side with pp, for cloc, a DateTime program
# (bench/datetime.pl) and hello: a first build on an empty build cache
# (goal: 3 times faster than pp for cloc and DateTime), a rebuild of the
# unchanged program (goal: at most 1 s) and hello (goal: at most 0.5 s).
# Needs hyperfine, and pp and DateTime for the comparison
# (ZANDREL_BENCH_DEPS=1 scripts/deps.sh installs them); without pp that part
# is skipped. ZANDREL_BENCH_ONLY=build-times runs only the build-time table
# beside pp.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
zandrel=$build/zandrel
program=$here/examples/core_xs.pl
runs=${ZANDREL_BENCH_RUNS:-40}

command -v hyperfine >/dev/null || { echo "build-bench: hyperfine is not installed" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build-bench: no $zandrel (build first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/pptmp"
export TMPDIR=$work/tmp

# mean seconds of the first (or only) command in a hyperfine JSON export
mean() {
    perl -MJSON::PP -e 'my ($f, $i) = @ARGV; open my $h, "<", $f or die "$f: $!\n"; local $/;
        printf "%.4f", decode_json(<$h>)->{results}[$i // 0]{mean}' "$1" "${2:-0}"
}
ms() { perl -e 'printf "%.1f ms", $ARGV[0] * 1000' "$1"; }
ratio() { perl -e 'printf "%.2f", $ARGV[0] / $ARGV[1]' "$1" "$2"; }
size() { stat -c %s "$1"; }

# Build times, zandrel against pp: first build (empty build cache), rebuild
# (the cache that the first build filled), pp; one row per program.
build_times() {
    local cache=$work/xdg
    printf '%-22s %12s %12s %12s %14s %10s\n' "build time" "zandrel" "rebuild" "pp" "pp / zandrel" "entries"
    for p in /usr/bin/cloc "$here/bench/datetime.pl" "$here/examples/hello.pl"; do
        [ -f "$p" ] || continue
        name=$(basename "$p")
        XDG_CACHE_HOME=$cache hyperfine -N --runs 5 --prepare "rm -rf $cache" --export-json bf.json \
            "$zandrel build $p -o $work/bt-$name" >/dev/null
        XDG_CACHE_HOME=$cache hyperfine -N --warmup 1 --runs 5 --export-json br.json \
            "$zandrel build $p -o $work/bt-$name" >/dev/null
        hyperfine -N --warmup 1 --runs 3 --export-json bp.json "pp -o $work/bp-$name $p" >/dev/null
        first=$(mean bf.json); again=$(mean br.json); pp_time=$(mean bp.json)
        entries=$("$zandrel" list "$work/bt-$name" | tail -1 | sed 's/.*total: \([0-9]*\).*/\1/')
        printf '%-22s %12s %12s %12s %14s %10s\n' "$name" "$(ms "$first")" "$(ms "$again")" "$(ms "$pp_time")" \
            "$(ratio "$pp_time" "$first")" "$entries"
    done
}

cd "$work"
if [ "${ZANDREL_BENCH_ONLY:-}" = build-times ]; then
    command -v pp >/dev/null || { echo "build-bench: pp is not installed" >&2; exit 1; }
    build_times
    exit 0
fi

echo "program: examples/core_xs.pl ($runs runs per start figure)"

hyperfine -N --warmup 1 --runs 5 --export-json zb.json "$zandrel build $program -o $work/core_xs" >/dev/null
"$work/core_xs" >/dev/null
hyperfine -N --warmup 5 --runs "$runs" --export-json warm.json "perl $program" "$work/core_xs" >/dev/null
hyperfine --runs "$((runs / 2))" --prepare "rm -rf $work/tmp/zdr-*" --export-json first.json "$work/core_xs" >/dev/null

perl_mean=$(mean warm.json 0)
z_warm=$(mean warm.json 1)
z_first=$(mean first.json)
printf '%-34s %s\n' "perl PROGRAM:" "$(ms "$perl_mean")"
printf '%-34s %s (%s x perl)\n' "zandrel warm start:" "$(ms "$z_warm")" "$(ratio "$z_warm" "$perl_mean")"
printf '%-34s %s\n' "zandrel first start (empty cache):" "$(ms "$z_first")"
printf '%-34s %s\n' "zandrel build time:" "$(ms "$(mean zb.json)")"
printf '%-34s %s bytes\n' "zandrel executable size:" "$(size "$work/core_xs")"

if ! command -v pp >/dev/null; then
    echo "pp: not installed; comparison skipped"
    exit 0
fi
build_times
hyperfine -N --warmup 1 --runs 3 --export-json ppb.json "pp -o $work/core_xs_pp $program" >/dev/null
TMPDIR=$work/pptmp "$work/core_xs_pp" >/dev/null
TMPDIR=$work/pptmp hyperfine -N --warmup 5 --runs "$runs" --export-json ppwarm.json "$work/core_xs_pp" >/dev/null
TMPDIR=$work/pptmp hyperfine --runs "$((runs / 4))" --prepare "rm -rf $work/pptmp/par-*" \
    --export-json ppfirst.json "$work/core_xs_pp" >/dev/null
pp_warm=$(mean ppwarm.json)
pp_first=$(mean ppfirst.json)
printf '%-34s %s (%s x perl; zandrel %s x faster)\n' "pp warm start:" "$(ms "$pp_warm")" \
    "$(ratio "$pp_warm" "$perl_mean")" "$(ratio "$pp_warm" "$z_warm")"
printf '%-34s %s (zandrel %s x faster)\n' "pp first start (empty cache):" "$(ms "$pp_first")" \
    "$(ratio "$pp_first" "$z_first")"
printf '%-34s %s\n' "pp build time:" "$(ms "$(mean ppb.json)")"
printf '%-34s %s bytes\n' "pp executable size:" "$(size "$work/core_xs_pp")"
