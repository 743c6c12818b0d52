#!/usr/bin/env bash
# The start-up table: every program against `perl SCRIPT`, in every way an
# executable starts, as ratios of side-by-side medians:
#
#   bench/startup-table.sh [BUILD_DIR]     (default: build; needs bench/startup_pairs)
#
# rows      bare       print "hello\n" alone: the floor of a start-up
#           hello      examples/hello.pl (strict, warnings)
#           nine       bench/nine-modules.pl (nine core modules, XS and pure Perl)
#           datetime   bench/datetime.pl (DateTime with a time zone)
#           moose      bench/moose.pl (two Moose classes)
#           mojo       examples/mojo_lite.pl get / (Mojolicious::Lite)
#           cloc       cloc over perl's own library (steady state; warm only)
# columns   warm       the interpreter library and XS objects already cached
#           first      the first run on an empty temporary root (emptied
#           first-s    before each run, outside the timed interval); first-s
#                      built with --store-interpreter
#           clean      built with --clean: every run provides for itself
#                      (the interpreter library stored uncompressed)
#           clean-z    built with --clean --compress-interpreter
#
# A row whose modules this machine lacks is skipped and said so. Each cell
# alternates the executable and perl pair by pair (startup_pairs time) and
# gives the median of the pair ratios; the series themselves are printed as
# they run. ZANDREL_BENCH_PAIRS sets the pairs of a cell (default 20),
# ZANDREL_BENCH_STEADY_PAIRS those of the cloc row (default 5),
# ZANDREL_BENCH_COUNTS the counted pairs (default 0 here), ZANDREL_BENCH_ROWS
# the rows to run (default all, e.g. "bare nine").
set -euo pipefail
ZANDREL_BENCH_COUNTS=${ZANDREL_BENCH_COUNTS:-0}
export ZANDREL_BENCH_COUNTS
source "$(dirname "$0")/startup-common.sh"
pairs=${ZANDREL_BENCH_PAIRS:-20}
steady_pairs=${ZANDREL_BENCH_STEADY_PAIRS:-5}
rows=${ZANDREL_BENCH_ROWS:-bare hello nine datetime moose mojo cloc}
columns="warm first first-s clean clean-z"

printf 'print "hello\\n";\n' > "$work/bare.pl"
# cloc counts what it finds below a real directory (it follows no link).
perl_lib=$(realpath "$("$perl" -MConfig -e 'print $Config{privlib}')")

# row NAME: sets src (the script), args (its arguments), needs (a module the
# row needs) and only_warm; false for an unknown row.
row() {
    src= args=() needs= only_warm=
    case $1 in
    bare) src=$work/bare.pl ;;
    hello) src=$hello_src ;;
    nine) src=$nine_src ;;
    datetime) src=$top/bench/datetime.pl needs=DateTime::TimeZone ;;
    moose) src=$top/bench/moose.pl needs=Moose ;;
    mojo) src=$top/examples/mojo_lite.pl args=(get /) needs=Mojolicious::Lite ;;
    cloc) src=$(command -v cloc || true) args=(--quiet --hide-rate "$perl_lib") only_warm=1 ;;
    *) return 1 ;;
    esac
}

declare -A skipped
for r in $rows; do
    row "$r" || { echo "$(basename "$0"): unknown row '$r'" >&2; exit 2; }
    if [ -z "$src" ]; then
        skipped[$r]="cloc is not installed"
        continue
    fi
    if [ -n "$needs" ] && ! "$perl" -M"$needs" -e 1 2>/dev/null; then
        skipped[$r]="$needs is not installed"
        continue
    fi
    build_exe "$src" "$work/$r-shared"
    [ -n "$only_warm" ] || {
        build_exe "$src" "$work/$r-store" --store-interpreter
        build_exe "$src" "$work/$r-clean" --clean
        build_exe "$src" "$work/$r-clean-z" --clean --compress-interpreter
    }
    n=$pairs
    [ -n "$only_warm" ] && n=$steady_pairs
    for c in $columns; do
        [ -n "$only_warm" ] && [ "$c" != warm ] && continue
        case $c in
        warm) exe=$work/$r-shared extra=() ;;
        first) exe=$work/$r-shared extra=(--empty "$TMPDIR/zdr-$uid") ;;
        clean) exe=$work/$r-clean extra=() ;;
        first-s) exe=$work/$r-store extra=(--empty "$TMPDIR/zdr-$uid") ;;
        clean-z) exe=$work/$r-clean-z extra=() ;;
        esac
        echo "== $r/$c ($n pairs)"
        pairs=$n bench_pairs "$r/$c" "${extra[@]}" -- "$exe" "${args[@]}" -- "$perl" "$src" "${args[@]}"
    done
done

"$perl" - "$results" "$rows" "$columns" "$pairs" "$steady_pairs" \
    "$(for r in "${!skipped[@]}"; do printf '%s=%s\t' "$r" "${skipped[$r]}"; done)" <<'PERL'
use strict;
use warnings;
my ($results, $rows, $columns, $pairs, $steady, $skipped) = @ARGV;
my %skip = map { split /=/, $_, 2 } grep { length } split /\t/, $skipped;
my (%cell, %ms);
open my $f, '<', $results or die "$results: $!\n";
while (<$f>) {
    if (/^RESULT (\S+) (\S+) (\S+) (\S+)/) { $cell{$1} = sprintf '%.3fx', $4; $ms{$1} = $3 }
    elsif (/^FAIL (\S+)/) { $cell{$1} = 'fails' }
}
my @c = split ' ', $columns;
print "\nexecutable / perl, median of the pair ratios ($pairs pairs a cell, cloc $steady):\n";
printf "%-10s %10s", 'program', 'perl ms';
printf " %10s", $_ for @c;
print "\n";
for my $r (split ' ', $rows) {
    if ($skip{$r}) { printf "%-10s skipped: %s\n", $r, $skip{$r}; next }
    printf "%-10s %10s", $r, defined $ms{"$r/warm"} ? sprintf('%.2f', $ms{"$r/warm"}) : '-';
    printf " %10s", $cell{"$r/$_"} // '-' for @c;
    print "\n";
}
PERL
