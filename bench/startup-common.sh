# Shared part of bench/hello-bench.sh and bench/clean-bench.sh; sourced, not run.
#
# Sets up a work directory whose tmp/ is the temporary root of every run
# (through TMPDIR), builds the benched programs with `zandrel build`, and
# offers:
#   bench_pairs LABEL [DRIVER OPTIONS] -- A... -- B...
#       one side-by-side series of startup_pairs (under pairs_prefix when
#       that is set); its RESULT or FAIL line is kept for the summary
#   in_noexec DIR CMD...
#       CMD in a private mount namespace where DIR is a fresh, empty tmpfs
#       mounted noexec, with TMPDIR=DIR
#   bench_summary GOALS_FILE
#       the table of every series, then each goal with met / not met
#
# Settings from the environment: ZANDREL_BENCH_PAIRS (timed pairs per
# series, default 30), ZANDREL_BENCH_COUNTS (counted pairs, default 10).

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
zandrel=$build/zandrel
driver=$build/bench/startup_pairs
pairs=${ZANDREL_BENCH_PAIRS:-30}
counts=${ZANDREL_BENCH_COUNTS:-10}
perl=$(command -v perl)
uid=$(id -u)

[ -x "$zandrel" ] || { echo "$(basename "$0"): no $zandrel (build first)" >&2; exit 1; }
[ -x "$driver" ] || { echo "$(basename "$0"): no $driver (build with ZANDREL_BENCH=ON)" >&2; exit 1; }

# perl would obey PERL5OPT, PERL5LIB and the like; the executables drop them.
while read -r v; do unset "$v"; done < <(env | sed -n 's/^\([Pp][Ee][Rr][Ll][^=]*\)=.*/\1/p')

work=$(mktemp -d "${TMPDIR:-/tmp}/zd-startup-bench.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMPDIR=$work/tmp
results=$work/results
: > "$results"

hello_src=$top/examples/hello.pl
nine_src=$top/bench/nine-modules.pl

# build_exe SCRIPT OUT [OPTIONS]: the executable that `zandrel build` makes.
build_exe() {
    local src=$1 out=$2
    shift 2
    "$zandrel" build "$src" -o "$out" "$@" >/dev/null
}

pairs_prefix=() # a command that bench_pairs runs the driver under (in_noexec DIR)
bench_pairs() {
    local label=$1 out
    shift
    out=$("${pairs_prefix[@]}" "$driver" time --pairs "$pairs" --counts "$counts" --label "$label" "$@") || true
    printf '%s\n' "$out" | grep -v -E '^(RESULT|FAIL) '
    printf '%s\n' "$out" | grep -E '^(RESULT|FAIL) ' >> "$results" ||
        echo "FAIL $label A startup_pairs gave no result" >> "$results"
}

# 0 when this user can make a private mount namespace with a noexec tmpfs.
noexec_possible() {
    mkdir -p "$work/noexec-probe"
    unshare -m --propagation private sh -c \
        'mount -t tmpfs -o noexec,nosuid,nodev,mode=0700,size=1m zandrel-noexec "$0"' \
        "$work/noexec-probe" 2>/dev/null
}

in_noexec() {
    local dir=$1
    shift
    mkdir -p "$dir"
    unshare -m --propagation private sh -c \
        'mount -t tmpfs -o noexec,nosuid,nodev,mode=0700,size=256m zandrel-noexec "$0" && TMPDIR="$0" exec "$@"' \
        "$dir" "$@"
}

# The goals file has one goal a line:
#   ratio   LABEL MAX TEXT...    the pair ratio of LABEL is at most MAX
#   after   LABEL BASE MS TEXT...  LABEL's median is at most BASE's + MS
#   diff    LABEL MS TEXT...     LABEL's median of A is at most its B's + MS
#   works   LABEL TEXT...        LABEL ran (no FAIL line)
#   watch   FILE TEXT...         the watch output in FILE saw nothing created
#   skipped TEXT...              could not be checked here (why is in TEXT)
bench_summary() {
    "$perl" - "$results" "$1" "$work" <<'PERL'
use strict;
use warnings;
my ($results, $goals, $work) = @ARGV;
my (%r, @order);
open my $rf, '<', $results or die "$results: $!\n";
while (<$rf>) {
    chomp;
    if (/^RESULT (\S+) (.*)/) {
        my @f = split ' ', $2;
        $r{$1} = { a => $f[0], b => $f[1], ratio => $f[2], q1 => $f[3], q3 => $f[4],
                   ia => $f[5], ib => $f[6], iratio => $f[7] };
        push @order, $1;
    } elsif (/^FAIL (\S+) \S+ (.*)/) {
        my ($l, $why) = ($1, $2);
        $why =~ s/\Q$work\E/WORK/g;
        $r{$l} = { fail => $why };
        push @order, $l;
    }
}
my $counted = grep { defined $_->{ia} && $_->{ia} ne '-' } values %r;
print "\nside by side, medians (WORK is $work, removed at the end;\n"
    . "  A = the executable or first command, B = perl SCRIPT or second command):\n";
printf "%-24s %10s %10s %9s %12s %12s %9s\n", 'series', 'A ms', 'B ms', 'A/B', 'A Minstr:u', 'B Minstr:u', 'A/B';
for my $l (@order) {
    my $x = $r{$l};
    if ($x->{fail}) { printf "%-24s fails: %s\n", $l, $x->{fail}; next }
    printf "%-24s %10.2f %10.2f %9.3f %12s %12s %9s\n", $l, @$x{qw(a b ratio)},
        map { $_ eq '-' ? '-' : sprintf '%.3f', $_ } @$x{qw(ia ib iratio)};
}
print "instructions:u: not available here (see the series above for the reason)\n" unless $counted;
print "\ngoals:\n";
open my $gf, '<', $goals or die "$goals: $!\n";
while (<$gf>) {
    chomp;
    my ($kind, @w) = split ' ';
    next unless $kind;
    my ($state, $text, $seen);
    if ($kind eq 'ratio') {
        my ($l, $max) = splice @w, 0, 2;
        $text = "@w";
        my $x = $r{$l};
        if (!$x) { $state = 'not measured'; $seen = '' }
        elsif ($x->{fail}) { $state = 'not met'; $seen = "fails" }
        else {
            $seen = sprintf '%.3fx (pair quartiles %.3f-%.3f%s)', @$x{qw(ratio q1 q3)},
                $x->{iratio} eq '-' ? '' : sprintf '; instr:u %.3fx', $x->{iratio};
            $state = $x->{ratio} <= $max ? 'met' : 'not met';
        }
    } elsif ($kind eq 'after') {
        my ($l, $base, $ms) = splice @w, 0, 3;
        $text = "@w";
        my ($x, $y) = @r{$l, $base};
        if (!$x || !$y || $x->{fail} || $y->{fail}) { $state = 'not met'; $seen = 'fails or not measured' }
        else {
            my $d = $x->{a} - $y->{a};
            $seen = sprintf 'warm + %.2f ms', $d;
            $seen .= sprintf ' (instr:u %+.1f M)', $x->{ia} - $y->{ia} if $x->{ia} ne '-' && $y->{ia} ne '-';
            $state = $d <= $ms ? 'met' : 'not met';
        }
    } elsif ($kind eq 'diff') {
        my ($l, $ms) = splice @w, 0, 2;
        $text = "@w";
        my $x = $r{$l};
        if (!$x || $x->{fail}) { $state = 'not met'; $seen = 'fails or not measured' }
        else {
            my $d = $x->{a} - $x->{b};
            $seen = sprintf '%+.2f ms', $d;
            $state = $d <= $ms ? 'met' : 'not met';
        }
    } elsif ($kind eq 'works') {
        my $l = shift @w;
        $text = "@w";
        my $x = $r{$l};
        $state = !$x ? 'not measured' : $x->{fail} ? 'not met' : 'met';
        $seen = !$x ? '' : $x->{fail} ? "fails: $x->{fail}" : 'runs';
    } elsif ($kind eq 'watch') {
        my $f = shift @w;
        $text = "@w";
        my $line = '';
        if (open my $wf, '<', $f) { ($line) = grep { /^WATCH / } <$wf> }
        if ($line =~ /^WATCH (\d+) (\d+) (\w+)/) {
            $seen = $3 ne 'ran' ? 'the program failed' : $1 ? "written: $1 entries seen, $2 left" : "nothing written, $2 left";
            $state = $1 == 0 && $2 == 0 && $3 eq 'ran' ? 'met' : 'not met';
        } else { $state = 'not measured'; $seen = '' }
    } else {
        $text = "@w";
        $state = 'not checked';
        $seen = '';
    }
    printf "  %-9s %-64s %s\n", "[$state]", $text, $seen;
}
PERL
}
